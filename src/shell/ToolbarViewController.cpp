/*
 * Connects the button row to settings, strings, clipboard, menus and the capture port. make builds
 * the view, then the dispatcher, then fills in the buttons, and registers for broadcasts last,
 * when everything a notice can reach exists. Button clicks and broadcast events end in the same
 * methods for opening images, and captures go straight to the port. Closures that outlive a call
 * hold the controller weakly or hold only the service they need. Clipboard state is cached in
 * hasClipboardImage_ and refreshed by a timer that the window's owner starts and stops.
 */
#include "shell/ToolbarViewController.h"

#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "foundation/SettingsService.h"
#include "platform/Clipboard.h"
#include "platform/ImageCatalog.h"
#include "platform/Menu.h"
#include "platform/NotificationCenter.h"
#include "shell/ShellCapturePort.h"

#include <stdexcept>

namespace qiro {
namespace {

using K = ToolbarButtonKind;

// One row per button, read by applyIcons and applyLabels. The clipboard icon is the exception: it
// depends on state and comes from updateClipboardButton.
struct ButtonText {
    K kind;
    const char* icon;
    const char* labelKey;  // null: no label
};
constexpr ButtonText kButtons[] = {
    {K::close, "xTemplate", nullptr},
    {K::screen, "device-ipad-horizontalTemplate", "screen"},
    {K::window, "app-windowTemplate", "window"},
    {K::area, "screenshotTemplate", "area"},
    {K::ocr, "text.viewfinder", "ocr_button"},
    {K::clipboard, "clipboardTemplate", "clipboard"},
    {K::openFile, "photo-editTemplate", "open"},
    {K::history, "historyTemplate", "history"},
    {K::settings, "settingsTemplate", "settings"},
};

}  // namespace

std::shared_ptr<ToolbarViewController> ToolbarViewController::make(Collaborators c, WindowHooks hooks) {
    // applyAppearance and chooseImageFile are not checked, because both may stay empty and are
    // tested where they are called.
    if (!c.surface || !c.images || !c.appearance || !c.settings || !c.strings || !c.clipboard || !c.capture ||
        !c.notifications || !c.popUpMenus || !c.loop) {
        throw std::invalid_argument("ToolbarViewController needs every collaborator");
    }
    std::shared_ptr<ToolbarViewController> vc(new ToolbarViewController(std::move(c), std::move(hooks)));
    // Must be set before wireButtonActions, which copies it into the click handlers; with an empty
    // self_ the handlers would do nothing. The constructor cannot do it, since no shared pointer
    // owns the object yet.
    vc->self_ = vc;
    std::weak_ptr<ToolbarViewController> weak = vc;
    // The controller owns the view, so a strong pointer here would form a cycle and neither would
    // ever be freed.
    vc->root_->onFilesDropped = [weak](const std::vector<std::string>& paths) {
        if (auto self = weak.lock()) self->rootViewDidReceiveFiles(paths);
    };
    ToolbarEventDispatcher::Hooks d;
    d.showToolbar = vc->hooks_.showToolbar;
    d.applySize = vc->hooks_.applySize;
    d.reloadLocalization = [strings = vc->c_.strings] { strings->reload(); };
    d.applyLabels = [weak] {
        if (auto self = weak.lock()) self->applyLabels();
    };
    d.openImageFromFile = [weak] {
        if (auto self = weak.lock()) self->openImageFromFile();
    };
    d.openImageFromClipboard = [weak] {
        if (auto self = weak.lock()) self->openImageFromClipboard();
    };
    // Needs c_ and the finished hooks, and has to exist before the observer below, which
    // dereferences it.
    vc->dispatcher_ = std::make_unique<ToolbarEventDispatcher>(*vc->c_.loop, vc->c_.capture, std::move(d));
    // viewDidLoad
    vc->wireButtonActions();
    vc->applySmallFromSettings();
    vc->applyIcons();
    vc->applyLabels();
    vc->broadcastObserver_ =
        vc->c_.notifications->addObserver("QiroBroadcastNative", [weak](const std::string&, const Json& info) {
            if (auto self = weak.lock()) self->dispatcher_->handleNotice(info);
        });
    return vc;
}

ToolbarViewController::ToolbarViewController(Collaborators c, WindowHooks hooks)
    : c_(std::move(c)),
      hooks_(std::move(hooks)),
      root_(std::make_unique<ToolbarRootView>(*c_.loop, c_.surface, c_.images, c_.appearance)) {}

// The notification center and the loop are shared with others and can outlive the controller, so
// the observer and the timer are taken back explicitly.
ToolbarViewController::~ToolbarViewController() {
    c_.notifications->removeObserver(broadcastObserver_);
    stopClipboardWatch();
}

// A missing key or a value of another type counts as false: the text "true" or the number 1 does
// not switch anything on.
bool ToolbarViewController::boolSetting(const char* key) const {
    auto v = c_.settings->get(key);
    return v && v->is_boolean() && v->get<bool>();
}

void ToolbarViewController::wireButtonActions() {
    std::weak_ptr<ToolbarViewController> weak = self_;
    auto capture = c_.capture;
    MainLoop* loop = c_.loop;
    // The strong pointer taken for the click keeps the controller alive until the body returns,
    // even if the action releases its last other owner.
    auto on = [&](K kind, std::function<void(ToolbarViewController&)> body) {
        root_->button(kind).onClick = [weak, body] {
            if (auto self = weak.lock()) body(*self);
        };
    };
    // Captures and the open sequences start on a later turn and do not keep the controller alive.
    auto captureTask = [capture, loop](CaptureType type) {
        // The queued closure holds the port and the type, not the controller, so a capture already
        // clicked still runs if the toolbar goes away. The true argument matches the
        // "to_capture_..." events.
        return [capture, loop, type](ToolbarViewController&) {
            loop->async([capture, type] { capture->runCapture(type, true, std::nullopt); });
        };
    };
    on(K::close, [](ToolbarViewController& self) {
        if (self.hooks_.hideWindow) self.hooks_.hideWindow();
    });
    on(K::screen, captureTask(CaptureType::screen));
    on(K::window, captureTask(CaptureType::window));
    on(K::area, captureTask(CaptureType::area));
    on(K::ocr, [capture, loop](ToolbarViewController&) { loop->async([capture] { capture->runOCRCapture(true); }); });
    // Unlike the captures, this needs the controller itself, so the weak pointer is locked only
    // when the queued turn runs; if the controller is gone by then, nothing opens.
    on(K::clipboard, [weak, loop](ToolbarViewController&) {
        loop->async([weak] {
            if (auto self = weak.lock()) self->openImageFromClipboard();
        });
    });
    on(K::openFile, [weak, loop](ToolbarViewController&) {
        loop->async([weak] {
            if (auto self = weak.lock()) self->openImageFromFile();
        });
    });
    on(K::history, [](ToolbarViewController&) { AppCoordinatorAccess::shared().showHistory(); });
    on(K::settings, [](ToolbarViewController& self) { self.showSettingsMenu(); });
}

void ToolbarViewController::applySmallFromSettings() { root_->setSmall(boolSetting("use_small_toolbar")); }

// The ocr icon is looked up among the symbols, the others among the images. An icon the catalog
// lacks is set to an empty name instead of one that cannot be resolved.
void ToolbarViewController::applyIcons() {
    for (const ButtonText& b : kButtons) {
        if (b.kind == K::clipboard) continue;
        const bool symbol = b.kind == K::ocr;
        const bool present = symbol ? c_.images->hasSymbol(b.icon) : c_.images->hasImage(b.icon);
        root_->button(b.kind).setIcon(present ? b.icon : "", symbol);
    }
    updateClipboardButton();
}

// Runs in make and again after the strings are reloaded, so every translated text on the row has
// to be set here. The ocr button shows "ocr_button" as its label but "capture_ocr" as its tooltip
// and accessibility label.
void ToolbarViewController::applyLabels() {
    for (const ButtonText& b : kButtons) {
        root_->button(b.kind).setLabelText(b.labelKey ? c_.strings->t(b.labelKey) : "");
    }
    root_->button(K::close).setTooltip("");
    const std::string ocr = c_.strings->t("capture_ocr");
    root_->button(K::ocr).setTooltip(ocr);
    root_->button(K::ocr).setAccessibilityLabel(ocr);
}

// Icon and enabled state both follow hasClipboardImage_; change the flag first, then call this.
void ToolbarViewController::updateClipboardButton() {
    const char* icon = hasClipboardImage_ ? "clipboardTemplate" : "clipboard-offTemplate";
    root_->button(K::clipboard).setIcon(c_.images->hasImage(icon) ? icon : "");
    root_->button(K::clipboard).setEnabled(hasClipboardImage_);
}

// The image check runs only when the change count has moved: with counts 7, 7, 8 it runs twice.
// The stored count starts at -1, so the first real count gets through, and the buttons are touched
// only if the answer differs.
void ToolbarViewController::refreshClipboardState() {
    const int64_t count = c_.clipboard->changeCount();
    if (count == lastPasteboardChangeCount_) return;
    lastPasteboardChangeCount_ = count;
    const bool has = c_.capture->clipboardHasImage();
    if (has != hasClipboardImage_) {
        hasClipboardImage_ = has;
        updateClipboardButton();
    }
}

// Does nothing while a timer is running, so the appearing view and the key window can both call it
// without doubling the polling. The immediate refresh covers the time before the first tick.
void ToolbarViewController::startClipboardWatch() {
    if (clipboardTimer_) return;
    refreshClipboardState();
    std::weak_ptr<ToolbarViewController> weak = self_;
    clipboardTimer_ = c_.loop->schedule(kClipboardPoll, kClipboardPoll, nullptr, [weak] {
        if (auto self = weak.lock()) self->refreshClipboardState();
    });
}

// May be called with no timer running. Clearing the id is what allows a later start to schedule a
// new one.
void ToolbarViewController::stopClipboardWatch() {
    if (clipboardTimer_) c_.loop->cancel(*clipboardTimer_);
    clipboardTimer_.reset();
}

// A toolbar shown without being key still gets the right clipboard button once; polling waits
// until the window is key.
void ToolbarViewController::viewDidAppear(bool windowIsKey) {
    refreshClipboardState();
    if (windowIsKey) startClipboardWatch();
}

void ToolbarViewController::viewWillDisappear() { stopClipboardWatch(); }

// Built anew for every pop-up, so the check marks and titles match the settings and language of
// that moment.
std::shared_ptr<Menu> ToolbarViewController::makeSettingsMenu() {
    auto menu = std::make_shared<Menu>();
    std::weak_ptr<ToolbarViewController> weak = self_;
    auto settings = c_.settings;
    auto add = [&](const char* key, bool checked, std::function<void()> handler) {
        auto item = std::make_shared<ClosureMenuItem>(c_.strings->t(key));
        item->setState(checked ? MenuItemState::on : MenuItemState::off);
        item->handler = std::move(handler);
        menu->addItem(item);
    };
    add("settings", false, [] { AppCoordinatorAccess::shared().showSettings(); });
    menu->addItem(MenuItem::separator());
    add("use_small_toolbar", boolSetting("use_small_toolbar"),
        [] { AppCoordinatorAccess::shared().toggleToolbarSize(); });
    const bool keepCursor = boolSetting("keep_cursor_in_screenshots");
    // Writes the opposite of the value read when the menu was built, that is, of the check mark
    // the user sees.
    add("keep_cursor_in_screenshots", keepCursor,
        [settings, keepCursor] { settings->set("keep_cursor_in_screenshots", !keepCursor); });
    menu->addItem(MenuItem::separator());
    const auto themeValue = c_.settings->get("theme");
    // An unset or non-text theme counts as "system" and ticks "theme_auto"; any other unknown text
    // ticks none of the three.
    const std::string theme = themeValue && themeValue->is_string() ? themeValue->get<std::string>() : "system";
    // First comes the key of the item's title, second the value stored under "theme".
    for (auto [key, value] :
         {std::pair{"theme_auto", "system"}, std::pair{"theme_light", "light"}, std::pair{"theme_dark", "dark"}}) {
        add(key, theme == value, [weak, v = std::string(value)] {
            if (auto self = weak.lock()) self->setTheme(v);
        });
    }
    menu->addItem(MenuItem::separator());
    add("quit", false, [] { AppCoordinatorAccess::shared().quit(); });
    return menu;
}

void ToolbarViewController::showSettingsMenu() {
    const Point at = hooks_.settingsMenuLocation ? hooks_.settingsMenuLocation() : Point{};
    c_.popUpMenus->popUp(makeSettingsMenu(), at, {});
}

// The new appearance is applied before the redraw, because the scene reads the scheme while it is
// being built.
void ToolbarViewController::setTheme(const std::string& theme) {
    c_.settings->set("theme", theme);
    if (c_.applyAppearance) c_.applyAppearance(theme);
    root_->redraw();
}

void ToolbarViewController::openImageFromClipboard() {
    // Without a saved file, for instance when the clipboard holds no image, nothing opens.
    if (auto path = c_.capture->saveClipboardImageToTempFile()) c_.capture->openLocalImage(*path);
}

void ToolbarViewController::openImageFromFile() {
    if (!c_.chooseImageFile) return;
    auto capture = c_.capture;
    // The completion owns the port and not the controller, so a choice made after the toolbar is
    // gone still opens.
    c_.chooseImageFile([capture](std::optional<std::string> path) {
        if (path) capture->openLocalImage(*path);
    });
}

void ToolbarViewController::rootViewDidReceiveFiles(const std::vector<std::string>& paths) {
    AppCoordinatorAccess::shared().openFiles(paths);
}

}  // namespace qiro
