/*
 * Picks the set of platform objects the host runs on and settles where its resources come from.
 * chooseDisplayPlatform tries to start the desktop toolkit; on success it builds the desktop
 * objects around a few shared ones (screens, event dispatcher, menu tracking), otherwise it
 * returns in-memory ones. The resulting DisplayPlatform is later passed to
 * handleStopSignalsOnDisplay and finishDisplay, which do nothing for a headless run. The resource
 * functions turn the environment setting into an absolute folder, and qiroFileFailureStatus
 * translates read errors into HTTP statuses for the web views.
 */
#include "app/DesktopComposition.h"

#include "app/InstalledResources.h"
#include "core/Dispatch.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/Logger.h"
#include "platform/Environment.h"
#include "platform/headless/HeadlessAppearance.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessDesktopTools.h"
#include "platform/headless/HeadlessEventMonitor.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessOCRResultView.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/PollDescriptorWatcher.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebViewRoute.h"

#if QIRO_HAVE_DESKTOP
#include "platform/desktop/DesktopClipboard.h"
#include "platform/desktop/DesktopColorSampler.h"
#include "platform/desktop/DesktopDialogs.h"
#include "platform/desktop/DesktopEventDispatcher.h"
#include "platform/desktop/DesktopEventMonitor.h"
#include "platform/desktop/DesktopFileRevealer.h"
#include "platform/desktop/DesktopLocalKeyMonitor.h"
#include "platform/desktop/DesktopMainMenu.h"
#include "platform/desktop/DesktopMenuPopUp.h"
#include "platform/desktop/DesktopMenuTracking.h"
#include "platform/desktop/DesktopOCRResultView.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopStatusItem.h"
#include "platform/desktop/DesktopToolbarSurface.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/desktop/DesktopWebView.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/GlibDescriptorWatcher.h"
#include "platform/desktop/GlibMainLoopDriver.h"
#include "platform/desktop/X11HotKeys.h"
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>

#ifndef QIRO_DEFAULT_RESOURCE_DIR
// Used when the build defines no folder; being relative, it is resolved against the working folder
// in resourceDirOf.
#define QIRO_DEFAULT_RESOURCE_DIR "resources"
#endif

namespace qiro {

namespace {

constexpr const char* kCategory = "App";

// Alerts, chooser, driver and shell are left unset, and `desktop` stays false, which is what the
// later display functions test.
DisplayPlatform headlessPlatform() {
    DisplayPlatform p;
    p.windows = std::make_shared<HeadlessWindowFactory>();
    p.webViews = std::make_shared<HeadlessWebViewFactory>();
    p.screens = std::make_shared<HeadlessScreens>();
    p.input = std::make_shared<HeadlessInputState>();
    p.application = std::make_shared<HeadlessApplication>();
    p.urlOpener = std::make_shared<RecordingUrlOpener>();
    p.appearance = std::make_shared<HeadlessAppearance>();
    p.menuPopUp = std::make_shared<HeadlessMenuPopUp>();
    p.clipboard = std::make_shared<HeadlessClipboard>();
    // No file manager or colour sampler: reveal does nothing, picking answers null.
    p.revealer = std::make_shared<RecordingFileRevealer>();
    auto sampler = std::make_shared<ScriptedColorSampler>();
    sampler->setRefuseStart(true);
    p.colorSampler = sampler;
    p.ocrViews = std::make_shared<HeadlessOCRResultViewFactory>();
    p.eventMonitor = std::make_shared<HeadlessEventMonitor>();
    p.descriptors = std::make_shared<PollDescriptorWatcher>();
    return p;
}

}  // namespace

std::filesystem::path installedIconsFolder() { return installedResourceFolder("icons"); }

DisplayPlatform chooseDisplayPlatform(MainLoop& loop, const std::filesystem::path& webDataDir) {
#if QIRO_HAVE_DESKTOP
    std::string whyNot;
    // On failure the toolkit's reason is left in `whyNot` and control falls through to the
    // headless log line after this block.
    if (DesktopToolkit::start(whyNot)) {
        // The icon is the installation's, whatever folder the pages come from.
        const std::filesystem::path icon = installedIconsFolder() / "AppIcon.svg";
        // An unreadable icon is only logged; the desktop start goes on without it.
        if (!DesktopToolkit::setApplicationIdentity("Qiro", icon)) {
            logWarn(kCategory, "application icon unreadable: " + icon.string());
        }
        DisplayPlatform p;
        p.desktop = true;
        auto driver = std::make_shared<GlibMainLoopDriver>(loop);
        // The loop and `p` share one driver: the loop is served by it, and
        // handleStopSignalsOnDisplay later finds it in `p` to watch signals.
        loop.setDriver(driver);
        p.driver = driver;
        p.descriptors = std::make_shared<GlibDescriptorWatcher>();
        // One screen list serves the windows, pointer state, pop-up menus and process count, so
        // they all work from the same display layout.
        auto screens = std::make_shared<DesktopScreens>();
        p.screens = screens;
        // The coordinator is looked up when the user quits, not here, so it may be installed after
        // the platform is chosen.
        auto mainMenu = std::make_shared<DesktopMainMenuHost>([] { AppCoordinatorAccess::shared().quit(); });
        p.shell.mainMenuHost = mainMenu;
        p.windows = std::make_shared<DesktopWindowFactory>(screens, mainMenu);
        // The status function goes in with the storage folder so that failed "qiro-file" reads can
        // be answered with an HTTP status.
        auto webViews = std::make_shared<DesktopWebViewFactory>(webDataDir.string(), &qiroFileFailureStatus);
        p.webViews = webViews;
        // Content processes for the pages made after a key press (an overlay per display, the hidden preview),
        // started once the first windows are up.
        loop.after(seconds(2), [weak = std::weak_ptr<DesktopWebViewFactory>(webViews), screens] {
            // The timer holds the factory weakly: if the platform is released within the two
            // seconds, nothing is started.
            if (auto factory = weak.lock()) {
                factory->setReadyListener([](std::size_t ready) {
                    logDebug(kCategory, "content processes ready=" + std::to_string(ready));
                });
                // The count is worked out on each call, so it follows displays being added or
                // removed: three displays give 3, and an empty list still gives 1.
                factory->keepProcessesReady([screens] { return std::max<std::size_t>(1, screens->screens().size()); });
            }
        });
        p.input = std::make_shared<DesktopInputState>(screens);
        p.application = std::make_shared<DesktopApplication>();
        p.urlOpener = std::make_shared<DesktopUrlOpener>();
        p.appearance = std::make_shared<DesktopAppearance>();
        p.alerts = std::make_shared<DesktopAlertPresenter>();
        p.chooser = std::make_shared<DesktopFolderChooser>();
        auto popUps = std::make_shared<DesktopMenuPopUp>(screens);
        p.menuPopUp = popUps;
        p.shell.popUpMenus = popUps;  // the toolbar's settings menu
        p.clipboard = std::make_shared<DesktopClipboard>(std::make_shared<LinuxImageCodec>());
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // True only when WAYLAND_DISPLAY is set and not empty; the pointer is tested first because
        // getenv returns null for an unset variable.
        auto hotKeys = std::make_shared<X11HotKeyRegistrar>(wayland && *wayland);
        p.shell.registrar = hotKeys;
        p.shell.keyboard = std::make_shared<X11KeyboardState>();
        p.revealer = std::make_shared<DesktopFileRevealer>(p.urlOpener);
        p.colorSampler = std::make_shared<DesktopColorSampler>();
        // One GDK event handler for the desktop pieces that see input before the windows do.
        auto events = std::make_shared<DesktopEventDispatcher>();
        auto menus = std::make_shared<DesktopMenuTracking>(loop);
        // The registrar was made before the dispatcher and menu tracking existed, so it is joined
        // to them here. The key monitor below gets the same two objects, which keeps both in
        // agreement on whether a menu is open.
        hotKeys->holdPressesWhileMenusOpen(events, menus);
        p.shell.menuTracking = menus;
        p.eventMonitor = std::make_shared<DesktopEventMonitor>(events);
        p.shell.keyMonitor = std::make_shared<DesktopLocalKeyMonitor>(events, menus);
        p.ocrViews = std::make_shared<DesktopOCRResultViewFactory>();
        // The application's images are the installation's, wherever QIRO_RESOURCE_DIR points the pages.
        const std::filesystem::path iconFolder = installedIconsFolder();
        p.shell.statusBar =
            std::make_shared<DesktopStatusBar>(iconFolder, [](const std::string& line) { logInfo("Tray", line); });
        // The shell and the native toolbar draw from this one catalogue.
        auto icons = std::make_shared<DesktopImageCatalog>(iconFolder);
        p.shell.images = icons;
        p.shell.toolbarSurfaces = std::make_shared<DesktopToolbarSurfaceFactory>(icons);
        logInfo(kCategory, "desktop: GTK on X11 display " + std::string(std::getenv("DISPLAY")));
        logDebug(kCategory, "desktop: application images from " + iconFolder.string());
        return p;
    }
    logInfo(kCategory, "headless: " + whyNot + "; no windows are shown");
#else
    (void)webDataDir;
    logInfo(kCategory, "headless: built without the desktop libraries; no windows are shown");
#endif
    (void)loop;
    return headlessPlatform();
}

void finishDisplay(const DisplayPlatform& display) {
#if QIRO_HAVE_DESKTOP
    if (display.desktop) DesktopWebViewFactory::removeSandboxFolders();
#else
    (void)display;
#endif
}

bool handleStopSignalsOnDisplay(DisplayPlatform& display, std::function<void(int)> onSignal) {
#if QIRO_HAVE_DESKTOP
    // The cast gives null for a missing driver as well as for one of another kind, so the test
    // below covers both before anything is dereferenced.
    auto driver = std::dynamic_pointer_cast<GlibMainLoopDriver>(display.driver);
    if (!display.desktop || !driver) return false;
    // GLib's handler replaces the host's own and hands each signal to the main context.
    driver->watchSignals({SIGINT, SIGTERM}, std::move(onSignal));
    return true;
#else
    (void)display;
    (void)onSignal;
    return false;
#endif
}

std::filesystem::path resourceDirOf(const Environment& env) {
    std::filesystem::path dir = QIRO_DEFAULT_RESOURCE_DIR;
    // An empty variable counts as unset and leaves the build's folder in place.
    if (auto set = env.get("QIRO_RESOURCE_DIR"); set && !set->empty()) dir = *set;
    // Page addresses are built from this folder: a relative one would give "qiro-file://<folder>/...", a host
    // name rather than a path, and every page would be sent to the web browser.
    std::error_code ec;
    if (dir.is_relative()) {
        // With the working folder /opt/app, "resources" becomes /opt/app/resources and "../res"
        // becomes /opt/res. The ".." is removed by text alone, without following symbolic links.
        // If the working folder cannot be determined, `dir` stays as it was.
        if (auto absolute = std::filesystem::absolute(dir, ec); !ec) dir = absolute.lexically_normal();
    }
    return dir;
}

std::filesystem::path resolveResourceDir(const Environment& env) {
    const std::filesystem::path dir = resourceDirOf(env);
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be examined is reported like
    // a missing page. The path is returned either way, and start-up continues.
    if (!std::filesystem::is_regular_file(webIndexFile(dir), ec)) {
        logError(kCategory, "front-end pages not installed: " + webIndexFile(dir).string() +
                                " is missing; the page windows stay empty. Set QIRO_RESOURCE_DIR to the folder "
                                "holding web/index.html");
    }
    return dir;
}

std::optional<int> qiroFileFailureStatus(const Error& error) {
    // Compares domain and code but not the message, so an error with different text still matches.
    const auto is = [&error](const Error& known) { return error.domain == known.domain && error.code == known.code; };
    if (is(QiroFileSchemeHandler::badRequestError())) return 400;
    if (is(QiroFileSchemeHandler::notAllowedError())) return 403;
    if (is(QiroFileSchemeHandler::tooLargeError())) return 413;
    // The errno error is built only to learn its domain; without this check, an equal number from
    // another domain could be mistaken for ENOENT or EACCES.
    if (error.domain == Error::fromErrno(ENOENT, "").domain) {
        // ENOTDIR means that a parent in the path is a file, as in "a.png/b", so the requested
        // file cannot exist either.
        if (error.code == ENOENT || error.code == ENOTDIR) return 404;
        if (error.code == EACCES || error.code == EPERM || error.code == ELOOP) return 403;
    }
    // Whatever matched nothing above, such as EIO, ends here, so this function gives a status for
    // every error despite its optional return type.
    return 500;
}

}  // namespace qiro
