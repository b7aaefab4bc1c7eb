#pragma once
// What capture needs of the capture library (presets, wallpapers, history), as one port. Until the library
// exists the null library stands in: no presets, no records.
#include "core/Json.h"

#include <cstdint>
#include <filesystem>
#include <memory>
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
    // The task's folder, <data folder>/captures/<taskId>. Throws ErrorException for an id that is not a single
    // path component.
    virtual std::filesystem::path taskDirectory(const std::string& taskId) = 0;
    // The task's meta.json / data.json; nothing when missing, unreadable, not JSON, or the id is invalid.
    virtual std::optional<Json> readMeta(const std::string& taskId) = 0;
    virtual std::optional<Json> readData(const std::string& taskId) = 0;
    // Stores the editor document as the task's data.json (atomically). Throws ErrorException.
    virtual void saveEditorData(const std::string& taskId, const Json& document) = 0;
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
    std::filesystem::path taskDirectory(const std::string&) override;
    std::optional<Json> readMeta(const std::string&) override { return std::nullopt; }
    std::optional<Json> readData(const std::string&) override { return std::nullopt; }
    void saveEditorData(const std::string&, const Json&) override;
};

class PathService;

// Stands in for the library's task access until it lands: plain reads and writes of the files in the task folder
// of the current data folder, and the null library's answers otherwise.
class TaskFolderCaptureLibrary final : public CaptureLibrary {
public:
    explicit TaskFolderCaptureLibrary(std::shared_ptr<const PathService> paths);
    std::optional<std::string> defaultPresetName() override { return std::nullopt; }
    Json applyPreset(const std::string&, const Json& document, const std::string&,
                     const std::filesystem::path&) override {
        return document;
    }
    void recordUsage(const std::string&, const std::string&, const std::filesystem::path&) override {}
    std::vector<HistoryRecord> loadRecords() override { return {}; }
    std::filesystem::path taskDirectory(const std::string& taskId) override;
    std::optional<Json> readMeta(const std::string& taskId) override;
    std::optional<Json> readData(const std::string& taskId) override;
    void saveEditorData(const std::string& taskId, const Json& document) override;

private:
    std::optional<Json> readJson(const std::string& taskId, const char* name);
    std::shared_ptr<const PathService> paths_;
};

}  // namespace qiro
