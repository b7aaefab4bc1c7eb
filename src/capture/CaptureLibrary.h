#pragma once
// What capture needs of the capture library (presets, wallpapers, history), as one port. Until the library
// exists the null library stands in: no presets, no records.
#include "core/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

// One task as the history lists it.
struct HistoryRecord {
    std::string taskId;
    int64_t createdAt = 0;
    std::string baseImageFilename;
    std::string previewImageFilename;
    int width = 0;
    int height = 0;
    double scaleFactor = 1;
    std::optional<int> exportWidth, exportHeight;
};

class CaptureLibrary {
public:
    virtual ~CaptureLibrary() = default;
    // The default preset's name, or nothing.
    virtual std::optional<std::string> defaultPresetName() = 0;
    // The document with the named preset applied to the new task in `dataDir` (images copied into the task's
    // "images" folder); the document unchanged when the preset does not exist. Throws when applying fails.
    virtual Json applyPreset(const std::string& taskId, const Json& document, const std::string& presetName,
                             const std::filesystem::path& dataDir) = 0;
    // Records that the task uses the wallpaper. Never throws.
    virtual void recordUsage(const std::string& wallpaperId, const std::string& taskId,
                             const std::filesystem::path& dataDir) = 0;
    // Every task, newest first.
    virtual std::vector<HistoryRecord> loadRecords() = 0;
};

class NullCaptureLibrary final : public CaptureLibrary {
public:
    std::optional<std::string> defaultPresetName() override { return std::nullopt; }
    Json applyPreset(const std::string&, const Json& document, const std::string&,
                     const std::filesystem::path&) override {
        return document;
    }
    void recordUsage(const std::string&, const std::string&, const std::filesystem::path&) override {}
    std::vector<HistoryRecord> loadRecords() override { return {}; }
};

}  // namespace qiro
