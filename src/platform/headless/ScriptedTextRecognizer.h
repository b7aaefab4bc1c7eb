#pragma once
// A recognizer that answers what a test scripts: languages, automatic detection, compute stages, and one result
// (lines or an error) per run, in order. It honours cancellation and the deadline like a real one, and records
// every request and image it was given.
#include "core/Error.h"
#include "platform/TextRecognizer.h"

#include <deque>
#include <mutex>
#include <optional>

namespace qiro {

class ScriptedTextRecognizer final : public TextRecognizer {
public:
    struct Run {
        std::vector<RecognizedLine> lines;
        std::optional<Error> error;
        // Runs inside the recognition before it answers (a test advances a clock or cancels here).
        std::function<void()> during;
    };
    static Run lines(std::vector<RecognizedLine> lines) { return Run{std::move(lines), std::nullopt, {}}; }
    static Run failure(Error error) { return Run{{}, std::move(error), {}}; }
    // A recognizer error of VNErrorDomain, optionally over another one.
    static Error error(int code, std::shared_ptr<const Error> underlying = nullptr);

    std::vector<std::string> supportedLanguages() override;
    bool supportsAutomaticDetection() override;
    std::map<std::string, std::vector<ComputeDevice>> supportedComputeDevices(
        const RecognitionRequest& request) override;
    std::vector<RecognizedLine> perform(const Image& image, const RecognitionRequest& request,
                                        const RecognitionControl& control) override;

    // Script (any thread, before or between runs).
    void setLanguages(std::vector<std::string> languages);
    void setLanguagesError(std::optional<Error> error);
    void setSupportsAutomaticDetection(bool supported);
    void setComputeStages(std::map<std::string, std::vector<ComputeDevice>> stages);
    void setComputeStagesError(std::optional<Error> error);
    void enqueue(Run run);

    // Record.
    std::vector<RecognitionRequest> requests() const;
    std::vector<Image> images() const;
    int languageQueries() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> languages_{"en-US"};
    std::optional<Error> languagesError_;
    bool supportsAuto_ = true;
    std::map<std::string, std::vector<ComputeDevice>> stages_{{"text_recognition", {ComputeDevice::cpu}}};
    std::optional<Error> stagesError_;
    std::deque<Run> runs_;
    std::vector<RecognitionRequest> requests_;
    std::vector<Image> images_;
    int languageQueries_ = 0;
};

}  // namespace qiro
