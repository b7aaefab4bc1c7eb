/*
 * Owns the toolbar window: creates it, restores or computes its place, resizes it with the setting
 * and stores its frame. build makes the window, then the surface for it, then the view controller,
 * whose hooks point back here weakly, and becomes the window's delegate after that. Each size
 * change runs through applySizeAndClamp, which sets the window, the view and the saved frame
 * together. The delegate methods report focus and let clipboard polling run only while the window
 * is key.
 */
#include "shell/ToolbarWindowController.h"

#include "foundation/SettingsService.h"
#include "platform/Application.h"
#include "platform/Screen.h"
#include "platform/ToolbarSurface.h"
#include "platform/UserDefaults.h"
#include "web/SavedFrame.h"

#include <algorithm>
#include <stdexcept>

namespace qiro {

WindowChrome ToolbarWindowController::chrome() {
    WindowChrome c;
    c.style = WindowStyle::borderless;
    c.restorable = false;
    c.opaque = false;
    c.backgroundClear = true;
    c.hasShadow = true;
    c.level = WindowLevel::floating;
    c.canJoinAllSpaces = true;
    c.stationary = true;
    // Appears without taking the focus from the window the person types in; a click makes it key.
    c.keyOnlyOnClick = true;
    c.movableByWindowBackground = true;
    c.supportsKeyboardClose = true;
    return c;
}

// build runs after construction because it calls weak_from_this, which yields an empty pointer
// until a shared pointer owns the object. The remaining view collaborators are checked when the
// view controller is made.
std::shared_ptr<ToolbarWindowController> ToolbarWindowController::make(Collaborators c) {
    if (!c.windows || !c.surfaces || !c.screens || !c.userDefaults || !c.application || !c.events || !c.view.settings) {
        throw std::invalid_argument("ToolbarWindowController needs every collaborator");
    }
    std::shared_ptr<ToolbarWindowController> controller(new ToolbarWindowController(std::move(c)));
    controller->build();
    return controller;
}

// Anything but a stored true gives the normal size, the same reading the view uses for its
// buttons, so window and row agree.
Size ToolbarWindowController::sizeFromSettings() const {
    auto v = c_.view.settings->get("use_small_toolbar");
    const bool small = v && v->is_boolean() && v->get<bool>();
    return small ? Size{400, 32} : Size{500, 64};
}

void ToolbarWindowController::build() {
    window_ = c_.windows->makeWindow(WindowKind::window, Rect(0, 0, 500, 64), chrome());
    std::weak_ptr<ToolbarWindowController> weak = weak_from_this();
    // A copy, because the surface can only be filled in once the window exists.
    ToolbarViewController::Collaborators view = c_.view;
    view.surface = c_.surfaces->makeSurface(window_);
    ToolbarViewController::WindowHooks hooks;
    hooks.hideWindow = [weak] {
        if (auto self = weak.lock()) self->window_->orderOut();
    };
    hooks.showToolbar = [weak] {
        if (auto self = weak.lock()) self->showToolbar(true);
    };
    hooks.applySize = [weak] {
        if (auto self = weak.lock()) self->applySizeAndClamp();
    };
    hooks.settingsMenuLocation = [weak]() -> Point {
        auto self = weak.lock();
        if (!self) return {};
        // Adds the button's place in the window to the window's origin, with y growing upwards. At
        // normal size with the window at (100, 200), the button starts at x = 444 and ends at y =
        // 56, which gives (544, 256).
        const Rect frame = self->window_->frame();
        const auto scene = self->toolbarVC_->root().scene();
        const Rect button = scene.items.back().frame;  // the settings button ends the row
        return {frame.x() + button.x(), frame.y() + button.maxY()};
    };
    toolbarVC_ = ToolbarViewController::make(std::move(view), std::move(hooks));
    toolbarVC_->root().setWindow(window_);
    window_->setContentSize({500, 64});

    // A usable frame is restored; text that does not parse, or a value that is not text, is
    // deleted so that it is not tried again at the next start.
    if (auto text = c_.userDefaults->string(kFrameKey)) {
        if (auto frame = parseSavedFrame(*text)) {
            // A frame saved at another display scale names another place: the first run's place instead.
            if (!savedFrameFromOtherScale(*c_.userDefaults, kFrameKey, *frame, c_.screens.get())) {
                window_->setFrame(*frame, false);
                restoredFrame_ = true;
            }
        } else {
            removeSavedFrame(*c_.userDefaults, kFrameKey);
        }
    } else if (c_.userDefaults->object(kFrameKey)) {
        removeSavedFrame(*c_.userDefaults, kFrameKey);  // stored, but not as text
    }
    // A restored frame that is off the screen now (a display disconnected) is pulled back into the visible frame by
    // the clamp below.
    window_->setDelegate(weak_from_this());
    // Centres by the width the toolbar is about to have, though the frame still has its initial
    // size. On a visible frame 1440 wide starting at 0, x is 470 for the normal size and 520 for
    // the small one; the call below then sets the size.
    if (!restoredFrame_) {
        if (auto main = c_.screens->mainScreen()) {
            const Rect v = main->visibleFrame;
            const double w = sizeFromSettings().width;
            const Rect f = window_->frame();
            window_->setFrame(Rect(v.x() + v.width() / 2 - w / 2, v.y() + 60, f.width(), f.height()), false);
        }
    }
    applySizeAndClamp();
}

void ToolbarWindowController::showToolbar(bool activate) {
    window_->makeKeyAndOrderFront();
    if (activate) c_.application->activate(true);
    // Asked only after the window was ordered front, so polling starts here only if it really
    // became key.
    toolbarVC_->viewDidAppear(window_->isKeyWindow());
}

// Keeps the origin and moves it only as far as needed. With a visible frame from 0 to 1440, a
// small toolbar at x = 1040 growing to 500 wide moves to 940. The outer max decides if the window
// is larger than the visible frame: its left and lower edges stay inside.
void ToolbarWindowController::applySizeAndClamp() {
    if (!window_) return;
    const Size size = sizeFromSettings();
    const Rect f = window_->frame();
    Point origin = f.origin;
    std::optional<ScreenInfo> screen;
    // The window's screen: the one holding most of its frame's origin, else the main screen.
    for (const ScreenInfo& s : c_.screens->screens()) {
        if (s.frame.contains(f.origin)) {
            screen = s;
            break;
        }
    }
    if (!screen) screen = c_.screens->mainScreen();
    if (screen) {
        const Rect v = screen->visibleFrame;
        origin.x = std::max(v.x(), std::min(f.x(), v.maxX() - size.width));
        origin.y = std::max(v.y(), std::min(f.y(), v.maxY() - size.height));
    }
    window_->setFrame(Rect(origin, size), true);
    toolbarVC_->root().setContentSize(size);
    toolbarVC_->applySmallFromSettings();
    // Saved explicitly, so storing the new size does not depend on a move or resize notification.
    saveFrame();
}

void ToolbarWindowController::saveFrame() {
    if (!window_) return;
    const Rect f = window_->frame();
    // A collapsed frame is not stored, so the last usable one stays in place.
    if (f.width() > 1 && f.height() > 1) writeSavedFrame(*c_.userDefaults, kFrameKey, f, c_.screens.get());
}

void ToolbarWindowController::broadcastFocus(bool focused) {
    c_.events->emit("win_focus", Json::array({focused}), Json{{"win_id", "toolbar"}});
}

// Closing only hides the window; returning false keeps it, so showToolbar can bring the same one
// back. Polling is stopped here, and a stop from losing key status as well does no harm.
bool ToolbarWindowController::windowShouldClose(Window& window) {
    window.orderOut();
    toolbarVC_->viewWillDisappear();
    return false;
}

void ToolbarWindowController::windowDidBecomeKey(Window&) {
    broadcastFocus(true);
    // The delegate is set after toolbarVC_ is assigned, so the pointer is valid here. If
    // showToolbar has already started the watch, this call changes nothing.
    toolbarVC_->startClipboardWatch();
}

void ToolbarWindowController::windowDidResignKey(Window&) {
    broadcastFocus(false);
    toolbarVC_->stopClipboardWatch();
}

void ToolbarWindowController::windowDidMove(Window&) { saveFrame(); }

void ToolbarWindowController::windowDidEndLiveResize(Window&) { saveFrame(); }

}  // namespace qiro
