/*
 * Builds the capture library's services as one graph and hands out closures over it.
 * installLibrary goes in dependency order: the shared context first, then history, which presets
 * need, then the other stores and wallpapers, and last the scheduler and the capture port that use
 * them. Seeding and the timers wait for separate calls on the result.
 */
#include "app/LibraryComposition.h"

#include "app/InstalledResources.h"
#include "bridge/CommonActionRegistry.h"
#include "core/Dispatch.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/LocalizationService.h"
#include "foundation/PathService.h"
#include "imaging/ImageEncoder.h"
#include "library/BackgroundScheduler.h"
#include "library/BuiltinPresets.h"
#include "library/CanvasStores.h"
#include "library/HistoryService.h"
#include "library/LibraryActions.h"
#include "library/LibraryCaptureAdapter.h"
#include "library/LibraryMaintenance.h"
#include "library/PresetService.h"
#include "library/WallpaperService.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/PosixFileOperations.h"

#include <map>

namespace qiro {

namespace {

// Hands reports to whichever reporter is installed when they happen.
class SharedReporter final : public DataDirAccessReporter {
public:
    // Looks the shared reporter up at each report, so one installed after installLibrary still
    // receives the library's failures. This object must not become the shared reporter itself, or
    // the call would recurse without end.
    void reportAccessFailure(DataDirAccessOperation operation, const std::filesystem::path& file,
                             const Error& error) override {
        DataDirAccessReporter::shared().reportAccessFailure(operation, file, error);
    }
};

}  // namespace

std::filesystem::path builtinPresetsFolder() { return installedResourceFolder("builtin_presets"); }

LibraryServices installLibrary(const HostServices& services, std::shared_ptr<FolderChooser> chooser,
                               std::shared_ptr<BookmarkService> bookmarks, MainLoop& loop,
                               const std::filesystem::path& presetResources) {
    const LibraryContext context(services.paths, std::make_shared<PosixFileOperations>(),
                                 std::make_shared<SharedReporter>(), services.events);
    // The clock belongs to SystemWallClock, so the shared pointer gets a deleter that does
    // nothing.
    auto clock = std::shared_ptr<const WallClock>(&SystemWallClock::instance(), [](const WallClock*) {});
    auto codec = std::make_shared<LinuxImageCodec>();

    LibraryServices out;
    out.localization = services.localization;
    out.history = std::make_shared<HistoryService>(context);
    out.presets = std::make_shared<PresetService>(context, services.localKv, out.history);
    out.seeder = std::make_shared<BuiltinPresetSeeder>(out.presets, presetResources);
    out.backgrounds = std::make_shared<BackgroundService>(context);
    out.gradients = std::make_shared<GradientService>(context);
    out.solidColors = std::make_shared<SolidColorService>(context);
    out.ratios = std::make_shared<RatioService>(services.localKv);

    WallpaperService::Collaborators w;
    w.settings = services.settings;
    w.chooser = std::move(chooser);
    // Only the address is kept, so the loop must outlive the wallpaper service.
    w.loop = &loop;
    w.worker = &TaskPool::shared();
    w.encoder = std::make_shared<ImageEncoder>(codec);
    w.codec = codec;
    w.bookmarks = std::move(bookmarks);
    w.clock = clock;
    out.wallpapers = std::make_shared<WallpaperService>(context, std::move(w));

    out.scheduler = std::make_shared<BackgroundScheduler>(
        loop, std::make_shared<LibraryMaintenance>(context, services.settings, out.wallpapers, clock));
    out.captureLibrary = std::make_shared<LibraryCaptureAdapter>(out.history, out.presets, out.wallpapers);
    return out;
}

// Collects the folder names first and then moves the whole map to the seeder, so the asynchronous
// work starts with names already looked up.
void LibraryServices::seedBuiltinPresets() const {
    std::map<std::string, std::string> folders;
    for (const auto& name : builtinPresetNames()) {
        // A preset named "demo" is looked up as "builtin_presets_demo"; without a localization
        // service the text is empty.
        const std::string text = localization ? localization->t("builtin_presets_" + name) : std::string();
        folders[name] = BuiltinPresetSeeder::localizedBuiltinPresetName(name, text);
    }
    seeder->seedBuiltinPresetsAsync(std::move(folders));
}

void LibraryServices::startMaintenance() const { scheduler->start(); }

void LibraryServices::stopMaintenance() const { scheduler->stop(); }

// Copies the history pointer and not `this`, so the function stays usable after the
// LibraryServices value it came from is gone. The registrars below do the same with their
// services.
std::function<bool()> LibraryServices::hasAnyCapture() const {
    return [history = history] { return history->hasAnyCapture(); };
}

ActionRegistrar LibraryServices::assetActions() const {
    return [b = backgrounds, g = gradients, s = solidColors](ActionRouter& router) {
        registerAssetActions(router, b, g, s);
    };
}

ActionRegistrar LibraryServices::wallpaperActions() const {
    return [w = wallpapers](ActionRouter& router) { registerWallpaperActions(router, w); };
}

ActionRegistrar LibraryServices::ratioActions() const {
    return [r = ratios](ActionRouter& router) { registerRatioActions(router, r); };
}

// The closures copy the pointers they need and not the `library` reference, which may be gone by
// the time a router is filled.
void fillLibrarySlots(CommonActionServices& common, const LibraryServices& library) {
    common.historyActions = [history = library.history](ActionRouter& router) {
        registerHistoryActions(router, history);
    };
    common.presetActions = [presets = library.presets, history = library.history](ActionRouter& router) {
        registerPresetActions(router, presets, history);
    };
}

}  // namespace qiro
