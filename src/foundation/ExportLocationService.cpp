/*
 * Resolves the export folder from the setting, with the Downloads folder as the fallback, and lets
 * the user replace it through a folder panel. The panel's answer goes into the same setting that
 * the lookup reads on each call, so the service holds no copy of the path. Each collaborator may
 * be null, and its step is then skipped.
 */
#include "foundation/ExportLocationService.h"

#include "foundation/BookmarkService.h"
#include "foundation/SettingsService.h"

namespace qiro {

ExportLocationService::ExportLocationService(std::shared_ptr<SettingsService> settings,
                                             std::shared_ptr<const UserFolders> folders,
                                             std::shared_ptr<FolderChooser> chooser,
                                             std::shared_ptr<BookmarkService> bookmarks)
    : settings_(std::move(settings)),
      folders_(std::move(folders)),
      chooser_(std::move(chooser)),
      bookmarks_(std::move(bookmarks)) {}

std::optional<std::string> ExportLocationService::currentExportLocation() const {
    if (settings_) {
        auto value = settings_->get("export_location");
        // A value of another type or an empty text counts as unset and falls through to Downloads.
        if (value && value->is_string() && !value->get<std::string>().empty()) return value->get<std::string>();
    }
    if (folders_) {
        if (auto downloads = folders_->downloads()) return downloads->string();
    }
    return std::nullopt;
}

void ExportLocationService::chooseExportLocation(std::function<void(std::optional<std::string>)> completion) {
    if (!chooser_) {
        // Without a chooser the completion still runs, at once, with the same answer as a
        // cancelled panel.
        if (completion) completion(std::nullopt);
        return;
    }
    OpenPanelOptions options;
    options.canChooseFiles = false;
    options.canChooseDirectories = true;
    options.allowsMultipleSelection = false;
    options.canCreateDirectories = true;
    options.prompt = "Choose";
    // The callback captures the shared pointers, not `this`, so it does not depend on the service
    // outliving the panel.
    chooser_->choose(options, [settings = settings_, bookmarks = bookmarks_,
                               completion = std::move(completion)](std::vector<std::filesystem::path> chosen) {
        if (chosen.empty()) {
            if (completion) completion(std::nullopt);
            return;
        }
        const std::string path = chosen.front().string();
        if (settings) settings->set("export_location", path);
        if (bookmarks) bookmarks->saveBookmark(chosen.front());
        if (completion) completion(path);
    });
}

}  // namespace qiro
