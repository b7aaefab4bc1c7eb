#pragma once
// The capture library as capture sees it: the port served by the history, presets and wallpapers.
#include "capture/CaptureLibrary.h"

#include <memory>

namespace qiro {

class HistoryService;
class PresetService;
class WallpaperService;

class LibraryCaptureAdapter final : public CaptureLibrary {
public:
    LibraryCaptureAdapter(std::shared_ptr<HistoryService> history, std::shared_ptr<PresetService> presets,
                          std::shared_ptr<WallpaperService> wallpapers);

    // Preset calls wait for the presets' queue; never call them from that queue.
    std::optional<std::string> defaultPresetName() override;
    Json applyPreset(const std::string& taskId, const Json& document, const std::string& presetName,
                     const std::filesystem::path& dataDir) override;
    void recordUsage(const std::string& wallpaperId, const std::string& taskId,
                     const std::filesystem::path& dataDir) override;
    std::vector<HistoryRecord> loadRecords() override;
    std::optional<std::filesystem::path> taskDirectory(const std::string& taskId) override;
    std::optional<Json> readMeta(const std::string& taskId) override;
    std::optional<Json> readData(const std::string& taskId) override;
    void saveEditorData(const std::string& taskId, const Json& document) override;
    size_t maxTaskDocumentBytes() override;

private:
    std::shared_ptr<HistoryService> history_;
    std::shared_ptr<PresetService> presets_;
    std::shared_ptr<WallpaperService> wallpapers_;
};

}  // namespace qiro
