/*
 * Builds the file scheme handler, the bookmarks, the export location and the access alert, and
 * makes each one the shared instance. The order follows their needs: bookmarks report allowed
 * roots to the handler, and the export location is built over the bookmarks.
 */
#include "app/FolderAccessComposition.h"

#include "foundation/BookmarkService.h"
#include "foundation/DataDirAccessAlertPresenter.h"
#include "foundation/ExportLocationService.h"
#include "foundation/LocalizationService.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "platform/UserFolders.h"
#include "platform/linux/SignedPathBookmarks.h"
#include "platform/linux/SystemMimeTypes.h"
#include "web/QiroFileSchemeHandler.h"

namespace qiro {

FolderAccessServices installFolderAccess(const HostServices& s, std::shared_ptr<const UserFolders> folders,
                                         std::optional<std::filesystem::path> webFolder,
                                         std::shared_ptr<AlertPresenter> alerts,
                                         std::shared_ptr<FolderChooser> chooser) {
    FolderAccessServices out;
    out.fileScheme = std::make_shared<QiroFileSchemeHandler>(QiroFileSchemeHandler::contextFor(s.paths, webFolder),
                                                             std::make_shared<SystemMimeTypes>(),
                                                             QiroFileSchemeHandler::defaultReadQueue());
    QiroFileSchemeHandler::setShared(out.fileScheme);
    // The secret lies in the base folder itself, outside the served temporary and data folders.
    auto signer = std::make_shared<SignedPathBookmarks>(s.userDataDir / kBookmarkSecretFileName,
                                                        [](const std::string& why) { logWarn("Bookmark", why); });
    // A weak pointer keeps the bookmark service from prolonging the handler's life. Once the
    // handler is gone, a reported root is dropped without an error.
    std::weak_ptr<QiroFileSchemeHandler> scheme = out.fileScheme;
    out.bookmarks = std::make_shared<BookmarkService>(
        s.localKv, s.settings, signer,
        [scheme](const std::string& root) {
            if (auto handler = scheme.lock()) handler->addAllowedRoot(root);
        },
        folders ? folders->home() : std::filesystem::path());
    BookmarkService::setShared(out.bookmarks);
    // Uses the same bookmark service as the one published above, so it has to be built after it.
    out.exportLocation = std::make_shared<ExportLocationService>(s.settings, folders, chooser, out.bookmarks);
    ExportLocationService::setShared(out.exportLocation);
    // Folder and texts are fetched through callbacks when the alert asks for them, not fixed at
    // start-up, so a later change of data folder or language is picked up.
    out.accessAlert = std::make_shared<DataDirAccessAlertPresenter>(
        [paths = s.paths] { return paths->baseDataDir(); }, std::move(alerts),
        [localization = s.localization](std::string_view key) { return localization->t(key); });
    DataDirAccessReporter::setShared(out.accessAlert);
    return out;
}

}  // namespace qiro
