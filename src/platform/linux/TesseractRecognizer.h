#pragma once
// Text recognition with libtesseract over the models installed in one tessdata folder. Only pixels reach the
// library: images are composited over white, scaled down past its size limits and handed over in memory.
#include "platform/TextRecognizer.h"

#include <filesystem>
#include <list>
#include <memory>
#include <mutex>

namespace qiro {

class Environment;

class TesseractRecognizer final : public TextRecognizer {
public:
    explicit TesseractRecognizer(std::filesystem::path tessdata);
    ~TesseractRecognizer() override;

    // TESSDATA_PREFIX when set, else Debian's folder.
    static std::filesystem::path defaultDataFolder(const Environment& environment);
    // The identifier of a model ("chi_sim" -> "zh-Hans", others by code with "_" as "-").
    static std::string identifierOfModel(const std::string& model);
    // Model codes in listing order; throws code 15 when there is none.
    std::vector<std::string> installedModels() const;

    std::vector<std::string> supportedLanguages() override;
    bool supportsAutomaticDetection() override;
    std::map<std::string, std::vector<ComputeDevice>> supportedComputeDevices(const RecognitionRequest&) override;
    std::vector<RecognizedLine> perform(const Image& image, const RecognitionRequest& request,
                                        const RecognitionControl& control) override;

    static constexpr size_t maxCachedEngines = 4;
    static constexpr uint64_t maxPixels = 40'000'000;
    static constexpr int maxSide = 32767;

private:
    struct Engine;
    std::shared_ptr<Engine> engine(const std::string& languages, bool correction);
    void dropEngine(const std::shared_ptr<Engine>& engine);
    std::string modelsFor(const RecognitionRequest& request, const std::vector<std::string>& installed,
                          const std::vector<uint8_t>& rgb, int width, int height);

    std::filesystem::path tessdata_;
    std::mutex mutex_;
    std::list<std::shared_ptr<Engine>> engines_;  // most recently used first
};

}  // namespace qiro
