/*
 * Serves the capture side's library port by forwarding to the history, preset and wallpaper
 * services. Preset calls run on the presets' queue while the caller waits, so they never overlap
 * the page's preset actions; the rest run on the calling thread. Task ids that become paths here
 * are checked first.
 */
#include "library/LibraryCaptureAdapter.h"

#include "core/Error.h"
#include "core/PathComponent.h"
#include "library/HistoryService.h"
#include "library/PresetService.h"
#include "library/WallpaperService.h"

#include <stdexcept>

namespace qiro {

LibraryCaptureAdapter::LibraryCaptureAdapter(std::shared_ptr<HistoryService> history,
                                             std::shared_ptr<PresetService> presets,
                                             std::shared_ptr<WallpaperService> wallpapers)
    : history_(std::move(history)), presets_(std::move(presets)), wallpapers_(std::move(wallpapers)) {
    if (!history_ || !presets_ || !wallpapers_) throw std::invalid_argument("the capture library needs its services");
}

std::optional<std::string> LibraryCaptureAdapter::defaultPresetName() {
    // The lambda may capture by reference because syncResult returns only once it has run.
    return presets_->queue().syncResult([&] { return presets_->defaultPresetName(); });
}

Json LibraryCaptureAdapter::applyPreset(const std::string& taskId, const Json& document, const std::string& presetName,
                                        const std::filesystem::path& dataDir) {
    // The id is joined into a path below, so "a/b" must stop here.
    if (!isSinglePathComponent(taskId)) throwError("Preset", -1, "not a task id: " + toScriptString(taskId));
    // An invalid preset name returns the document unchanged, without waiting for the queue.
    if (!PresetService::isValidName(presetName)) return document;
    // The folder is built from the caller's data folder, not looked up through the history.
    return presets_->queue().syncResult(
        [&] { return presets_->applyPreset(dataDir / "captures" / taskId, document, presetName); });
}

void LibraryCaptureAdapter::recordUsage(const std::string& wallpaperId, const std::string& taskId,
                                        const std::filesystem::path& dataDir) {
    if (!isSinglePathComponent(taskId)) return;
    // An empty path is passed on as no folder at all.
    wallpapers_->recordUsage(wallpaperId, taskId, dataDir.empty() ? std::nullopt : std::optional(dataDir));
}

std::vector<HistoryRecord> LibraryCaptureAdapter::loadRecords() { return history_->loadRecords(); }

std::optional<std::filesystem::path> LibraryCaptureAdapter::taskDirectory(const std::string& taskId) {
    return history_->taskDirectory(taskId);
}

std::optional<Json> LibraryCaptureAdapter::readMeta(const std::string& taskId) { return history_->readMeta(taskId); }

std::optional<Json> LibraryCaptureAdapter::readData(const std::string& taskId) { return history_->readData(taskId); }

void LibraryCaptureAdapter::saveEditorData(const std::string& taskId, const Json& document) {
    history_->saveEditorData(taskId, document);
}

// The same limit that saveEditorData enforces and readData reads up to.
size_t LibraryCaptureAdapter::maxTaskDocumentBytes() { return history_->context().maxDocumentBytes(); }

}  // namespace qiro
