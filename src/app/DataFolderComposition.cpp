/*
 * Connects the data-folder and desktop-tool services to the page actions. installDataFolder
 * creates the migration service and shares it, hands it to the data-folder actions together with
 * the bookmarks and file operations, and then stores registrars in `common`. Those registrars run
 * later, when a router is supplied, so the objects they need are kept alive by the shared pointers
 * they capture; the main loop is only borrowed and has to outlive them.
 */
#include "app/DataFolderComposition.h"

#include "bridge/DataDirectoryActions.h"
#include "bridge/DesktopToolActions.h"
#include "bridge/UpdateActions.h"
#include "core/Dispatch.h"
#include "core/Error.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataMigrationService.h"
#include "imaging/ImageEncoder.h"
#include "platform/Environment.h"
#include "platform/linux/FontconfigFontCatalog.h"
#include "platform/linux/LinuxImageCodec.h"

namespace qiro {

namespace {

// The user's language as the locale variables give it, most specific first.
std::string userLanguage(const Environment& env) {
    // An empty variable counts as unset: LC_ALL="" with LC_MESSAGES missing and LANG="de_DE.UTF-8"
    // gives "de_DE.UTF-8".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = env.get(name); value && !value->empty()) return *value;
    }
    return "";
}

}  // namespace

DataFolderServices installDataFolder(const HostServices& services, std::shared_ptr<BookmarkService> bookmarks,
                                     std::shared_ptr<FileOperations> files, std::shared_ptr<Clipboard> clipboard,
                                     std::shared_ptr<FileRevealer> revealer, std::shared_ptr<ColorSampler> sampler,
                                     const Environment& env, MainLoop& loop, CommonActionServices& common) {
    DataFolderServices out;
    // The migration callbacks hold the bookmarks weakly, so the migration service does not keep
    // them alive; this must be taken before `bookmarks` is moved away below.
    std::weak_ptr<BookmarkService> weakBookmarks = bookmarks;
    out.migration = std::make_shared<DataMigrationService>(
        files, services.userDataDir, services.events,
        [weakBookmarks](const std::string& path) {
            if (auto b = weakBookmarks.lock()) b->forget(path);
        },
        std::make_shared<SerialQueue>(DataMigrationService::kQueueLabel),
        [weakBookmarks](std::string_view text) {
            const auto b = weakBookmarks.lock();
            // Forgetting a path can be skipped when the bookmarks are gone, but signing has to
            // return a signature, so this case throws EPERM instead.
            if (!b) throw ErrorException(Error::fromErrno(EPERM, "sign move record"));
            return b->signRecord(text);
        });
    DataMigrationService::setShared(out.migration);

    DataDirectoryServices dataDir;
    dataDir.settings = services.settings;
    dataDir.paths = services.paths;
    dataDir.bookmarks = std::move(bookmarks);
    dataDir.migration = out.migration;
    dataDir.files = std::move(files);
    common.dataFolderActions = dataDirectoryActionsRegistrar(std::make_shared<DataDirectoryActions>(dataDir));

    auto tools = std::make_shared<DesktopToolServices>();
    tools->clipboard = std::move(clipboard);
    tools->revealer = std::move(revealer);
    tools->sampler = std::move(sampler);
    tools->fonts = std::make_shared<FontconfigFontCatalog>(userLanguage(env));
    auto encoder = std::make_shared<ImageEncoder>(std::make_shared<LinuxImageCodec>(), dataDirReadFailureHook());
    // The closure owns the encoder, which therefore lives as long as the tools do.
    tools->imageInfo = [encoder](const std::string& path) { return encoder->imageInfo(path); };
    tools->loop = &loop;

    out.moduleGroups = std::make_shared<ModuleActionGroups>();
    out.moduleGroups->desktopToolActions = [tools](ActionRouter& router) { registerDesktopToolActions(router, tools); };
    // The updater is wired by the desktop shell; until then the update actions answer without one.
    out.moduleGroups->updateActions = [&loop](ActionRouter& router) { registerUpdateActions(router, {}, loop); };
    // Captures the shared pointer, not the groups' contents, so a slot filled through
    // `out.moduleGroups` after this function returns is still registered if it is set before the
    // router is built.
    common.moduleActions = [groups = out.moduleGroups](ActionRouter& router) { registerAll(router, *groups); };
    return out;
}

}  // namespace qiro
