#pragma once
// Wires the host's folder access: the "qiro-file" scheme handler, the bookmarks of chosen folders, the export
// location and the data-folder access alert, over the services already built.
#include "app/HostProcess.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qiro {

class AlertPresenter;
class FolderChooser;

struct FolderAccessServices {
    std::shared_ptr<class QiroFileSchemeHandler> fileScheme;
    std::shared_ptr<class BookmarkService> bookmarks;
    std::shared_ptr<class ExportLocationService> exportLocation;
    std::shared_ptr<class DataDirAccessAlertPresenter> accessAlert;
};

// Builds the four services and makes them the shared instances. Without an alert presenter failures are only
// logged; without a folder chooser choosing an export folder answers nothing.
FolderAccessServices installFolderAccess(const HostServices& services, std::shared_ptr<const UserFolders> folders,
                                         std::optional<std::filesystem::path> webFolder,
                                         std::shared_ptr<AlertPresenter> alerts,
                                         std::shared_ptr<FolderChooser> chooser);

}  // namespace qiro
