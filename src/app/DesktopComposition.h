#pragma once
// Choosing the platform the host runs on: the desktop (GTK, WebKitGTK, X11) when an X11 display is reachable,
// else headless. The desktop and headless pieces are named here only; the rest of the composition root takes them
// through the platform interfaces.
#include "app/ShellComposition.h"
#include "core/Error.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qiro {

class AlertPresenter;
class Clipboard;
class ColorSampler;
class DescriptorWatcher;
class FileRevealer;
class Appearance;
class Application;
class Environment;
class EventMonitor;
class FolderChooser;
class InputState;
class MainLoop;
class MainLoopDriver;
class MenuPopUpService;
class OCRResultViewFactory;
class ScreenList;
class UrlOpener;
class WebViewFactory;
class WindowFactory;

// The pieces that differ between a run on the desktop and a headless one. Headless, alerts and the chooser are
// null (their actions answer at once) and nothing is shown.
struct DisplayPlatform {
    bool desktop = false;
    std::shared_ptr<WindowFactory> windows;
    std::shared_ptr<WebViewFactory> webViews;
    std::shared_ptr<const ScreenList> screens;
    std::shared_ptr<InputState> input;
    std::shared_ptr<Application> application;
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<Appearance> appearance;
    std::shared_ptr<AlertPresenter> alerts;
    std::shared_ptr<FolderChooser> chooser;
    std::shared_ptr<MenuPopUpService> menuPopUp;
    // The general clipboard (GTK's on the desktop, in memory headless).
    std::shared_ptr<Clipboard> clipboard;
    // The file manager's reveal and the screen colour picker (in memory headless: nothing shown, no colour).
    std::shared_ptr<FileRevealer> revealer;
    std::shared_ptr<ColorSampler> colorSampler;
    // The OCR result window's controls (GTK on the desktop, in memory headless).
    std::shared_ptr<OCRResultViewFactory> ocrViews;
    // The local monitor of key presses and pointer movement in the host's windows (in memory headless).
    std::shared_ptr<EventMonitor> eventMonitor;
    // Desktop: serves the main loop from GLib's main context.
    std::shared_ptr<MainLoopDriver> driver;
    // Wakes a waiter when a descriptor has something to read: a GLib source on the desktop, a blocked pool thread
    // headless.
    std::shared_ptr<DescriptorWatcher> descriptors;
    // The shell's display facilities the desktop has: global hot keys (`XGrabKey`), the live key state, the local
    // key monitor, menu tracking, the status item, the menu bar, the application's images,
    // the native toolbar's surface and its pop-up menus. Empty headless; whatever is null, the shell's in-memory
    // stand-in serves.
    ShellPlatform shell;
};

// Main thread, before any other thread touches the loop: starts GTK on X11 (forced before it starts) and lets
// GLib serve `loop` when a display is reachable, else stays headless and says so at info level. `webDataDir`
// holds the pages' web storage; the status item, the native toolbar and the menus draw the installation's images
// (installedIconsFolder).
DisplayPlatform chooseDisplayPlatform(MainLoop& loop, const std::filesystem::path& webDataDir);

// As the process stops, after the main loop: on the desktop, what the web engine left in the runtime folder goes.
void finishDisplay(const DisplayPlatform& display);

// The installation's application images: "resources/icons" beside the executable, else the source tree's.
// QIRO_RESOURCE_DIR does not move them.
std::filesystem::path installedIconsFolder();

// On the desktop, SIGINT and SIGTERM run `onSignal` on the main loop through GLib; false headless, where the caller
// waits for the signals itself.
bool handleStopSignalsOnDisplay(DisplayPlatform& display, std::function<void(int signal)> onSignal);

// The application's resource folder, absolute: $QIRO_RESOURCE_DIR (a relative one taken from the working folder),
// else the one the build names.
std::filesystem::path resourceDirOf(const Environment& env);

// The application's resource folder (resourceDirOf). When the front-end page (web/index.html) is missing there,
// logs one error naming the folder and the variable; the page windows then show nothing.
std::filesystem::path resolveResourceDir(const Environment& env);

// The HTTP status a "qiro-file" request answers when the handler refuses or cannot read it before responding:
// 400 for a malformed request, 403 for a path outside the served folders (or unreadable), 404 for a missing
// file, 413 for a file over the limit of one response, 500 otherwise.
std::optional<int> qiroFileFailureStatus(const Error& error);

}  // namespace qiro
