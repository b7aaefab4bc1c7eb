#pragma once
// Wires the capture library: its stores over the data folder and the Linux file operations, the port capture uses,
// the built-in presets' seeding, the maintenance timers, and the registrars of its page actions.
#include "app/HostProcess.h"
#include "bridge/ActionRouter.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace qiro {

class BackgroundScheduler;
class BackgroundService;
class BookmarkService;
class BuiltinPresetSeeder;
class CaptureLibrary;
struct CommonActionServices;
class FolderChooser;
class GradientService;
class HistoryService;
class MainLoop;
class PresetService;
class RatioService;
class SolidColorService;
class WallpaperService;

struct LibraryServices {
    std::shared_ptr<HistoryService> history;
    std::shared_ptr<PresetService> presets;
    std::shared_ptr<BuiltinPresetSeeder> seeder;
    std::shared_ptr<BackgroundService> backgrounds;
    std::shared_ptr<GradientService> gradients;
    std::shared_ptr<SolidColorService> solidColors;
    std::shared_ptr<RatioService> ratios;
    std::shared_ptr<WallpaperService> wallpapers;
    std::shared_ptr<BackgroundScheduler> scheduler;
    // The port handed to capture.
    std::shared_ptr<CaptureLibrary> captureLibrary;
    std::shared_ptr<const LocalizationService> localization;

    // The coordinator's hooks: seeding (localized folder names taken here, on the main loop), then the timers.
    void seedBuiltinPresets() const;
    void startMaintenance() const;
    void stopMaintenance() const;
    // For the status-bar menu's reopen item.
    std::function<bool()> hasAnyCapture() const;

    // Registrars for the module registry's groups 1 (assets), 2 (wallpapers) and 3 (ratios).
    ActionRegistrar assetActions() const;
    ActionRegistrar wallpaperActions() const;
    ActionRegistrar ratioActions() const;
};

// "builtin_presets" of the resources beside the executable ("resources/" next to it), else of the source tree.
std::filesystem::path builtinPresetsFolder();

// Builds the library over the host's services. `chooser` shows the wallpaper import's open panel (null: cancelled);
// `bookmarks` may be null.
LibraryServices installLibrary(const HostServices& services, std::shared_ptr<FolderChooser> chooser,
                               std::shared_ptr<BookmarkService> bookmarks, MainLoop& loop,
                               const std::filesystem::path& presetResources);

// Fills the common registry's history and preset slots.
void fillLibrarySlots(CommonActionServices& common, const LibraryServices& library);

}  // namespace qiro
