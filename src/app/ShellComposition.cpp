/*
 * Builds the hot keys, status item, main menu and toolbar, and joins them to the coordinator and
 * the capture side. makeHostShell gathers the inputs, starting from headless facilities and
 * replacing those the display offers, and then calls ShellComposition::make, which creates one
 * capture port for the parts to share. Capture requests leave through that port and look the
 * orchestrator up when they run. In the other direction, coordinatorServices wraps the
 * coordinator's hooks so that the shell's own ones reach these objects.
 */
#include "app/ShellComposition.h"

#include "platform/FolderChooser.h"
#include "capture/CaptureOrchestrator.h"

#include "app/BuildFacts.h"
#include "app/BuildInfo.h"
#include "capture/CaptureClipboard.h"
#include "capture/CaptureService.h"
#include "capture/ScreenCapturePermission.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "foundation/SettingsService.h"
#include "platform/FolderChooser.h"
#include "platform/headless/HeadlessHotKeys.h"
#include "platform/headless/HeadlessMainMenuHost.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessMenuTracking.h"
#include "platform/headless/HeadlessStatusItem.h"
#include "platform/headless/HeadlessToolbarSurface.h"
#include "platform/headless/HeadlessWindow.h"
#include "shell/GlobalHotkeyManager.h"
#include "shell/MainMenuBuilder.h"
#include "shell/StatusBarController.h"
#include "shell/ToolbarWindowController.h"
#include "shell/ToolbarWindowControllerLegacy.h"
#include "web/WebPlatform.h"

#include <stdexcept>

namespace qiro {
namespace {

// Forwards every hook to `inner` except the shell's own.
class ShellCoordinatorServices final : public CoordinatorServices {
public:
    // `inner` is called without a check and must not be null. The shell is held weakly, so this
    // wrapper does not keep it alive; once it is gone, the shell's part of the hooks does nothing.
    ShellCoordinatorServices(std::shared_ptr<CoordinatorServices> inner, std::weak_ptr<ShellComposition> shell)
        : inner_(std::move(inner)), shell_(std::move(shell)) {}

    void restoreSavedLocations() override { inner_->restoreSavedLocations(); }
    void ensureCaptureAccess() override { inner_->ensureCaptureAccess(); }
    void startUsagePing() override { inner_->startUsagePing(); }
    void startUpdater() override { inner_->startUpdater(); }
    void seedBuiltinPresets() override { inner_->seedBuiltinPresets(); }
    void startMaintenance() override { inner_->startMaintenance(); }
    void stopUsagePing() override { inner_->stopUsagePing(); }
    void stopMaintenance() override { inner_->stopMaintenance(); }
    void stopAccessingAll() override { inner_->stopAccessingAll(); }
    std::shared_ptr<OCRWindowController> makeOcrWindow() override { return inner_->makeOcrWindow(); }
    void openFileAsTask(const std::string& path, OpenFileCompletion completion) override {
        inner_->openFileAsTask(path, std::move(completion));
    }
    bool waitForPendingExports(Duration limit, std::function<void()> completion) override {
        return inner_->waitForPendingExports(limit, std::move(completion));
    }
    DataFolderMove recordedDataMove(const std::string& dataDir) override { return inner_->recordedDataMove(dataDir); }
    bool resumeDataMove(const std::string& dataDir, std::function<void()> whenOver) override {
        return inner_->resumeDataMove(dataDir, std::move(whenOver));
    }

    // The lock gives a strong pointer for the length of the call, so the shell cannot be destroyed
    // while its menu is being built. The shell hooks below work the same way.
    void buildMainMenu() override {
        if (auto s = shell_.lock()) s->mainMenu()->build();
    }
    void installStatusItem() override {
        if (auto s = shell_.lock()) s->statusBar()->install();
    }
    void reloadHotkeys() override {
        if (auto s = shell_.lock()) s->hotkeys()->reloadFromSettings();
    }
    void unregisterHotkeys() override {
        if (auto s = shell_.lock()) s->hotkeys()->unregisterAll();
    }
    void settingsWindowClosed() override {
        inner_->settingsWindowClosed();
        // A settings page closed while recording an accelerator must not leave every hot key dead.
        if (auto s = shell_.lock()) s->hotkeys()->setRecording(false);
    }
    // A null result means that the shell no longer exists.
    std::shared_ptr<ToolbarWindowHosting> makeToolbarWindow(bool native) override {
        auto s = shell_.lock();
        return s ? s->makeToolbarWindow(native) : nullptr;
    }

private:
    std::shared_ptr<CoordinatorServices> inner_;
    std::weak_ptr<ShellComposition> shell_;
};

}  // namespace

// Fills each slot that makeHostShell may later replace with a display's facility. The clipboard
// and the appearance are passed through as given.
ShellPlatform headlessShellPlatform(MainLoop& loop, std::shared_ptr<HeadlessInputState> input,
                                    std::shared_ptr<Appearance> appearance,
                                    std::shared_ptr<const Clipboard> clipboard) {
    ShellPlatform p;
    auto registrar = std::make_shared<HeadlessHotKeyRegistrar>();
    auto menus = std::make_shared<HeadlessMenuTracking>(loop, std::move(input));
    // The registrar holds key presses back while any menu is tracking, and the callback on the
    // next line delivers them when tracking has ended. Both callbacks use plain pointers, because
    // shared ones in both directions would form a cycle that is never freed.
    registrar->setHoldPresses([m = menus.get()] { return m->anyTracking(); });
    menus->onAllEnded = [r = registrar.get()] { r->deliverHeld(); };
    p.registrar = registrar;
    p.menuTracking = menus;
    p.keyMonitor = std::make_shared<HeadlessLocalKeyMonitor>();
    p.keyboard = std::make_shared<HeadlessKeyboardState>();
    p.statusBar = std::make_shared<HeadlessStatusBar>();
    p.images = std::make_shared<HeadlessImageCatalog>();
    p.mainMenuHost = std::make_shared<HeadlessMainMenuHost>();
    p.toolbarSurfaces = std::make_shared<HeadlessToolbarSurfaceFactory>();
    p.popUpMenus = std::make_shared<HeadlessMenuPopUp>();
    p.clipboard = std::move(clipboard);
    p.appearance = std::move(appearance);
    return p;
}

// Throws before anything is built when a required input is missing. The platform's facilities and
// the optional functions in the collaborators are not checked.
std::shared_ptr<ShellComposition> ShellComposition::make(Inputs in) {
    if (!in.services || !in.capture || !in.web || !in.notifications || !in.events || !in.input || !in.loop) {
        throw std::invalid_argument("ShellComposition needs every input");
    }
    std::shared_ptr<ShellComposition> shell(new ShellComposition(std::move(in)));
    const CaptureServices& capture = *shell->in_.capture;
    FunctionShellCapturePort::Functions f = shell->in_.collaborators.capture;
    // A function given by the caller wins; the capture services fill a slot only when it is empty.
    // makeHostShell leaves these four empty, so there the snapshot, the permission check and both
    // clipboard calls come from the capture services. With neither source the slot stays empty.
    if (!f.capturePreFreezeSnapshot && capture.service) {
        f.capturePreFreezeSnapshot = [s = capture.service] { return s->capturePreFreezeSnapshot(); };
    }
    if (!f.screenCaptureAccessGranted && capture.permission) {
        f.screenCaptureAccessGranted = [p = capture.permission] { return p->preflight(); };
    }
    if (!f.clipboardHasImage && capture.clipboard) {
        f.clipboardHasImage = [c = capture.clipboard] { return c->clipboardHasImage(); };
    }
    if (!f.saveClipboardImageToTempFile && capture.clipboard) {
        f.saveClipboardImageToTempFile = [c = capture.clipboard] { return c->saveClipboardImageToTempFile(); };
    }
    // Made before the managers, because the hot keys and the status item both take it;
    // makeToolbarWindow hands the same port to the native toolbar.
    shell->capturePort_ = std::make_shared<FunctionShellCapturePort>(std::move(f));

    const HostServices& services = *shell->in_.services;
    const ShellPlatform& p = shell->in_.platform;
    GlobalHotkeyManager::Collaborators h;
    h.registrar = p.registrar;
    h.keyMonitor = p.keyMonitor;
    h.menuTracking = p.menuTracking;
    h.keyboard = p.keyboard;
    h.capture = shell->capturePort_;
    h.settings = services.settings;
    h.events = shell->in_.events;
    h.loop = shell->in_.loop;
    // The toolbar takes the capture keys' events; there is none until a data folder is chosen.
    h.capturesTaken = [] { return AppCoordinatorAccess::shared().toolbarWindow() != nullptr; };
    // The status item takes the hot key manager as a collaborator, so the manager has to exist
    // first.
    shell->hotkeys_ = GlobalHotkeyManager::make(h);

    StatusBarController::Collaborators s;
    s.statusBar = p.statusBar;
    s.images = p.images;
    s.settings = services.settings;
    s.strings = services.localization;
    s.events = shell->in_.events;
    s.hotkeys = shell->hotkeys_;
    s.capture = shell->capturePort_;
    s.input = shell->in_.input;
    shell->statusBar_ = StatusBarController::make(s);

    MainMenuBuilder::Collaborators m;
    m.host = p.mainMenuHost;
    m.strings = services.localization;
    m.events = shell->in_.events;
    m.urlOpener = shell->in_.web->urlOpener;
    m.checkForUpdates = shell->in_.collaborators.checkForUpdates;
    m.websiteBase = shell->in_.collaborators.websiteBase;
    m.loop = shell->in_.loop;
    shell->mainMenu_ = std::make_shared<MainMenuBuilder>(m);
    return shell;
}

// These hooks hold strong pointers to the three objects, unlike the coordinator's wrapper, which
// holds the shell weakly. They keep working even after the shell itself is destroyed.
void ShellComposition::fillActionHooks(ShellActionHooks& hooks) {
    auto statusBar = statusBar_;
    auto mainMenu = mainMenu_;
    auto hotkeys = hotkeys_;
    hooks.installStatusBar = [statusBar] { statusBar->install(); };
    hooks.buildMainMenu = [mainMenu] { mainMenu->build(); };
    hooks.isRecordingHotkeys = [hotkeys] { return hotkeys->isRecording(); };
    hooks.setRecordingHotkeys = [hotkeys](bool recording) { hotkeys->setRecording(recording); };
    hooks.reloadGlobalShortcuts = [hotkeys] { return hotkeys->reloadFromSettings(); };
    hooks.currentShortcutFailures = [hotkeys] { return hotkeys->currentFailures(); };
}

// weak_from_this needs an object that a shared pointer already owns, which `make` sees to.
// Otherwise it would give an empty pointer and the shell's hooks would silently do nothing.
std::shared_ptr<CoordinatorServices> ShellComposition::coordinatorServices(std::shared_ptr<CoordinatorServices> inner) {
    return std::make_shared<ShellCoordinatorServices>(std::move(inner), weak_from_this());
}

// The shell stores no pointer to the controller it returns, so the caller decides how long the
// toolbar lives.
std::shared_ptr<ToolbarWindowHosting> ShellComposition::makeToolbarWindow(bool native) {
    const HostServices& services = *in_.services;
    // This variant gets the web platform whole; the collaborators below are gathered for the
    // native toolbar only.
    if (!native) return BaseWindowController::make<ToolbarWindowControllerLegacy>(services.settings, in_.web);
    ToolbarWindowController::Collaborators c;
    c.windows = in_.web->windows;
    c.surfaces = in_.platform.toolbarSurfaces;
    c.screens = in_.web->screens;
    c.userDefaults = in_.web->userDefaults;
    c.application = in_.web->application;
    c.events = in_.events;
    c.view.images = in_.platform.images;
    c.view.appearance = in_.platform.appearance;
    c.view.settings = services.settings;
    c.view.strings = services.localization;
    c.view.clipboard = in_.platform.clipboard;
    c.view.capture = capturePort_;
    c.view.notifications = in_.notifications;
    c.view.popUpMenus = in_.platform.popUpMenus;
    c.view.applyAppearance = in_.collaborators.applyAppearance;
    c.view.chooseImageFile = in_.collaborators.chooseImageFile;
    c.view.loop = in_.loop;
    return ToolbarWindowController::make(c);
}

// Returns a function that shows an open panel and gives `done` the picked path, or nullopt when
// nothing was picked. The chooser and the settings must not be null; without `strings` the title
// is left as it was.
std::function<void(std::function<void(std::optional<std::string>)>)> imageFileChooser(
    std::shared_ptr<FolderChooser> chooser, std::shared_ptr<SettingsService> settings,
    std::shared_ptr<LocalizationService> strings) {
    return [chooser = std::move(chooser), settings = std::move(settings), strings = std::move(strings)](
               std::function<void(std::optional<std::string>)> done) {
        OpenPanelOptions options;
        if (strings) options.title = strings->t("open_from_file");
        options.canChooseFiles = true;
        options.canChooseDirectories = false;
        // What the image codec decodes (no SVG).
        options.allowedExtensions = {"png", "jpg", "jpeg", "gif", "bmp", "webp"};
        // A missing, empty or non-string setting leaves the starting folder unset.
        if (auto last = settings->get("last_dir_path"); last && last->is_string() && !last->get<std::string>().empty()) {
            options.directory = std::filesystem::path(last->get<std::string>());
        }
        // The panel may answer after this function has returned, so the callback owns its copy of
        // the settings pointer and `done`.
        chooser->choose(options, [settings, done = std::move(done)](std::vector<std::filesystem::path> chosen) {
            if (chosen.empty() || chosen.front().empty()) return done(std::nullopt);
            // Only the first path counts. Picking /pictures/trip/a.png stores /pictures/trip for
            // the next panel and then hands /pictures/trip/a.png to `done`. A cancelled panel has
            // returned already, so it leaves the remembered folder alone.
            settings->set("last_dir_path", Json(chosen.front().parent_path().string()));
            done(chosen.front().string());
        });
    };
}

// The shell keeps the addresses of `services`, `capture` and `loop`, so these must outlive it. A
// null web platform, notification center, event sink or input makes the final call throw, while a
// null chooser just leaves the image file function empty.
std::shared_ptr<ShellComposition> makeHostShell(const HostServices& services, const CaptureServices& capture,
                                                std::shared_ptr<WebPlatform> web,
                                                std::shared_ptr<NotificationCenter> notifications,
                                                std::shared_ptr<EventSink> events,
                                                std::shared_ptr<const InputState> input,
                                                std::shared_ptr<Appearance> appearance, MainLoop& loop,
                                                std::function<bool()> hasAnyCapture,
                                                std::function<void()> checkForUpdates,
                                                const ShellPlatform& display,
                                                std::shared_ptr<FolderChooser> chooser) {
    ShellComposition::Inputs in;
    // The orchestrator is installed after the shell is built; each entry finds it when it runs.
    auto& f = in.collaborators.capture;
    // A capture asked for before the orchestrator is installed is dropped without an error; the
    // four functions below behave the same way.
    f.runCapture = [](CaptureType type, bool hide, std::optional<PreFreezeSnapshot> preFreeze) {
        if (auto o = CaptureOrchestrator::sharedIfInstalled()) o->runCapture(type, hide, std::move(preFreeze));
    };
    f.runOCRCapture = [](bool hide) {
        if (auto o = CaptureOrchestrator::sharedIfInstalled()) o->runOCRCapture(hide);
    };
    f.captureDuringMenuTracking = [] {
        if (auto o = CaptureOrchestrator::sharedIfInstalled()) o->captureDuringMenuTracking();
    };
    f.openLocalImage = [](const std::string& path) {
        if (auto o = CaptureOrchestrator::sharedIfInstalled()) o->openLocalImage(path);
    };
    f.reopenClosedCapture = [] {
        if (auto o = CaptureOrchestrator::sharedIfInstalled()) o->reopenClosedCapture();
    };
    f.hasAnyCapture = std::move(hasAnyCapture);
    in.collaborators.checkForUpdates = std::move(checkForUpdates);
    if (chooser) in.collaborators.chooseImageFile = imageFileChooser(std::move(chooser), services.settings, services.localization);
    in.services = &services;
    in.capture = &capture;
    // The headless menu tracking gets an input state of its own and not `input`, which goes into
    // the shell's inputs further down. The full set must be in place before the replacements,
    // since this assignment would overwrite them.
    in.platform = headlessShellPlatform(loop, std::make_shared<HeadlessInputState>(), appearance, capture.systemClipboard);
    // Each facility the display has replaces its stand-in.
    auto take = [](auto& slot, const auto& given) {
        if (given) slot = given;
    };
    // A display with a status bar but no image catalog, for example, ends up with its own status
    // bar and the headless images, because a null facility never clears a slot.
    take(in.platform.registrar, display.registrar);
    take(in.platform.keyMonitor, display.keyMonitor);
    take(in.platform.menuTracking, display.menuTracking);
    take(in.platform.keyboard, display.keyboard);
    take(in.platform.statusBar, display.statusBar);
    take(in.platform.images, display.images);
    take(in.platform.mainMenuHost, display.mainMenuHost);
    take(in.platform.toolbarSurfaces, display.toolbarSurfaces);
    take(in.platform.popUpMenus, display.popUpMenus);
    take(in.platform.clipboard, display.clipboard);
    take(in.platform.appearance, display.appearance);
    in.collaborators.websiteBase = QIRO_WEBSITE_URL;
    // The closure keeps its own pointer to the appearance, which is why that was copied and not
    // moved into the platform above. It must not be null when a theme is applied.
    in.collaborators.applyAppearance = [appearance](const std::string& theme) { applyAppearance(*appearance, theme); };
    in.web = std::move(web);
    in.notifications = std::move(notifications);
    in.events = std::move(events);
    in.input = std::move(input);
    in.loop = &loop;
    return ShellComposition::make(std::move(in));
}

}  // namespace qiro
