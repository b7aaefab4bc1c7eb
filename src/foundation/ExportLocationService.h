#pragma once
// Where saved images go: the chosen export folder, else the user's Downloads folder; and the chooser for another.
#include "core/SharedInstance.h"
#include "platform/FolderChooser.h"
#include "platform/UserFolders.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class BookmarkService;
class SettingsService;

class ExportLocationService : public SharedInstance<ExportLocationService> {
public:
    ExportLocationService(std::shared_ptr<SettingsService> settings, std::shared_ptr<const UserFolders> folders,
                          std::shared_ptr<FolderChooser> chooser, std::shared_ptr<BookmarkService> bookmarks);

    // The setting "export_location" when it is a non-empty text, else the Downloads folder, else nothing. Any
    // thread; whether the folder exists is the caller's concern.
    std::optional<std::string> currentExportLocation() const;

    // Main thread: asks for a folder; a chosen one becomes "export_location" (announced) and is bookmarked.
    // The completion gets the chosen path, or nothing when cancelled.
    void chooseExportLocation(std::function<void(std::optional<std::string>)> completion);

private:
    std::shared_ptr<SettingsService> settings_;
    std::shared_ptr<const UserFolders> folders_;
    std::shared_ptr<FolderChooser> chooser_;
    std::shared_ptr<BookmarkService> bookmarks_;
};

}  // namespace qiro
