/*
 * Runs a page window from construction to close. The constructor builds the page, puts it in the
 * window and chooses a place; attach() then links the delegate, after which moves and resizes
 * reach saveFrame. Showing waits for isWebReady_, which either the page's report or the fallback
 * timer sets, and a request that comes earlier is remembered in pendingShow_ and carried out once.
 * While show() moves the window itself, isProgrammaticPositioning_ holds saving off.
 */
#include "web/BaseWindowController.h"

#include "foundation/Logger.h"
#include "web/SavedFrame.h"

#include <cmath>

namespace qiro {

namespace {
constexpr const char* kCategory = "BaseWin";

// The chrome a page window chose, with what every page window shares.
WindowChrome pageWindowChrome(WindowChrome chrome) {
    chrome.restorable = false;
    if (chrome.hasStyle(WindowStyle::titled)) {
        chrome.titlebarAppearsTransparent = true;
        chrome.titleHidden = true;
        chrome.title.clear();
    }
    return chrome;
}
}  // namespace

BaseWindowController::BaseWindowController(PageWindowOptions options, std::shared_ptr<WebPlatform> platform)
    : platform_(std::move(platform)),
      frameStorageKey_(std::move(options.frameStorageKey)),
      trafficLightsCenterHeight_(options.trafficLightsCenterHeight),
      placeOnMouseScreen_(options.placeOnMouseScreen) {
    webViewController_ = std::make_shared<WebViewController>(options.route, options.winId ? *options.winId : makeWinId(), options.draggableContent,
                                                             options.transparentBackground, platform_);
    // Has to come before view() is called below, since that call builds the web view.
    webViewController_->setPreparedProcess(options.preparedProcess);
    window_ = platform_->windows->makeWindow(options.kind, Rect(Point{0, 0}, options.contentSize),
                                             pageWindowChrome(std::move(options.chrome)));
    // Showing the page as the window's content builds the web view and starts loading the route.
    window_->setContentWebView(webViewController_->view());
    window_->setContentSize(options.contentSize);
    // No delegate is set until attach(), so the placing done here is not written back as a saved
    // frame.
    restoreFrame();
    if (placeOnMouseScreen_) {
        placeOnScreenUnderMouse();
    } else if (!hasSavedFrame_) {
        window_->center();
    }
}

BaseWindowController::~BaseWindowController() {
    cancelFallbackTimer();
    // The page's bridge is let go on a later turn, after whatever event is closing the window has run.
    if (auto page = webViewController_) {
        MainLoop::shared().async([page] { page->detachBridge(); });
    }
}

// Kept out of the constructor because weak_from_this() and shared_from_this() work only once a
// shared_ptr owns the object, which make() sees to.
void BaseWindowController::attach() {
    window_->setDelegate(weak_from_this());
    window_->setController(std::weak_ptr<WindowController>(shared_from_this()));
    webViewController_->setBridgeWindow(window_);
    std::weak_ptr<BaseWindowController> weak = weak_from_this();
    // The weak pointer lets the controller be destroyed before this turn comes; the layout is then
    // skipped.
    MainLoop::shared().async([weak] {
        if (auto self = weak.lock()) self->layoutTrafficLights();
    });
}

// Each early return leaves hasSavedFrame_ false, which makes the constructor centre the window
// unless it is placed by the pointer.
void BaseWindowController::restoreFrame() {
    if (!frameStorageKey_ || !platform_->userDefaults) return;
    auto stored = platform_->userDefaults->string(*frameStorageKey_);
    if (!stored) return;
    auto frame = parseSavedFrame(*stored);
    if (!frame) {
        logWarn(kCategory, "invalid saved frame for " + *frameStorageKey_ + ": " + *stored + "; clearing");
        removeSavedFrame(*platform_->userDefaults, *frameStorageKey_);
        return;
    }
    // Saved at another display scale, its numbers name another place and size: the window is placed as if
    // nothing was saved. The text stays for a return to that scale; the window's next save replaces it.
    if (savedFrameFromOtherScale(*platform_->userDefaults, *frameStorageKey_, *frame, platform_->screens.get())) {
        logDebug(kCategory, "saved frame for " + *frameStorageKey_ + " is of another display scale; not restored");
        return;
    }
    // A frame left on a screen that is gone would put the window out of reach: centre it on the main screen at
    // its saved size instead, keeping the stored text for when that screen returns.
    if (platform_->screens) {
        const auto screens = platform_->screens->screens();
        bool visible = false;
        // Any overlap with one screen's visible frame is enough; a window partly off screen is
        // restored where it was.
        for (const auto& s : screens) visible = visible || intersects(*frame, s.visibleFrame);
        auto main = platform_->screens->mainScreen();
        if (!visible && main) {
            const Rect& v = main->visibleFrame;
            // Half of the spare room goes on each side: a 960 by 640 frame on a visible frame of
            // 1440 by 900 at (0, 0) lands at (240, 130). Without a main screen the saved frame is
            // used as it is.
            frame = roundedFrame(Rect(v.x() + (v.width() - frame->width()) / 2,
                                      v.y() + (v.height() - frame->height()) / 2, frame->width(), frame->height()));
        }
    }
    window_->setFrame(*frame, false);
    hasSavedFrame_ = true;
}

void BaseWindowController::placeOnScreenUnderMouse() {
    if (!platform_->screens) {
        window_->center();
        return;
    }
    // With no input source a default Point stands in for the pointer.
    const Point mouse = platform_->input ? platform_->input->mouseLocation() : Point{};
    centerWindowOnMouseScreen(*window_, *platform_->screens, mouse);
}

void BaseWindowController::showWhenReady(bool activate) {
    if (isWebReady_) {
        show(activate);
        return;
    }
    // Calls made before the page is ready overwrite each other, so the last `activate` counts.
    pendingShow_ = true;
    pendingActivateApp_ = activate;
    // A running timer is left alone: repeated requests do not push the deadline back, which counts
    // from the first one.
    if (readyFallbackTimer_ != 0) return;
    std::weak_ptr<BaseWindowController> weak = weak_from_this();
    timerLoop_ = &MainLoop::shared();
    readyFallbackTimer_ = timerLoop_->after(seconds(kReadyFallbackSeconds), [weak] {
        if (auto self = weak.lock()) self->readyFallbackFired();
    });
}

// Works in either order with showWhenReady: with a request waiting it shows the window now, and
// without one the flag lets the next request show it at once. Later reports change nothing.
void BaseWindowController::markWebReady() {
    if (isWebReady_) return;
    isWebReady_ = true;
    cancelFallbackTimer();
    performPendingShow();
}

void BaseWindowController::performPendingShow() {
    if (!pendingShow_) return;
    // Cleared before show() runs, so a call that comes back here during the show does not show the
    // window a second time.
    pendingShow_ = false;
    show(pendingActivateApp_);
}

void BaseWindowController::readyFallbackFired() {
    // The timer has fired, so its id is dropped first and nobody tries to cancel it later.
    readyFallbackTimer_ = 0;
    if (isWebReady_) return;
    logWarn(kCategory, "winReady fallback fired after 1.5s; forcing show for winId=" + winId());
    // Counts as ready from here on: a late report from the page returns early in markWebReady, and
    // further requests show the window directly.
    isWebReady_ = true;
    performPendingShow();
}

void BaseWindowController::cancelFallbackTimer() {
    // Cancelled on the loop that issued the id, remembered in timerLoop_ when the timer was
    // started.
    if (readyFallbackTimer_ != 0 && timerLoop_) timerLoop_->cancel(readyFallbackTimer_);
    readyFallbackTimer_ = 0;
}

void BaseWindowController::show(bool activate) {
    if (placeOnMouseScreen_ && window_) {
        // A move reported while the window is being centred must not replace the user's saved
        // frame; saveFrame returns early as long as this is set.
        isProgrammaticPositioning_ = true;
        placeOnScreenUnderMouse();
        isProgrammaticPositioning_ = false;
    }
    if (window_) window_->makeKeyAndOrderFront();
    if (activate && platform_->application) platform_->application->activate(true);
}

void BaseWindowController::toggleZoom() {
    if (!window_) return;
    const bool titledResizable = window_->hasStyle(WindowStyle::titled | WindowStyle::resizable);
    if (titledResizable && !webViewController_->transparentBackground()) {
        // Animation is switched off just for this zoom and the window's former behaviour put back
        // afterwards. Transparent pages and windows without this style zoom with their behaviour
        // untouched.
        const auto previous = window_->animationBehavior();
        window_->setAnimationBehavior(WindowAnimation::none);
        window_->zoom();
        window_->setAnimationBehavior(previous);
    } else {
        window_->zoom();
    }
}

void BaseWindowController::emitFocus(bool focused) {
    if (!platform_->events) return;
    platform_->events->emit("win_focus", Json::array({focused}), Json{{"win_id", winId()}});
}

bool BaseWindowController::windowShouldClose(Window&) { return true; }

void BaseWindowController::windowWillClose(Window&) {
    // onClosed may drop the owner's last reference. Without this one the controller, and the
    // std::function being run, would be destroyed in the middle of the call.
    auto keepAlive = shared_from_this();
    if (onClosed) onClosed();
}

void BaseWindowController::windowDidBecomeKey(Window&) { emitFocus(true); }
void BaseWindowController::windowDidResignKey(Window&) { emitFocus(false); }

void BaseWindowController::windowDidMove(Window& window) {
    // During a live resize nothing is saved step by step; windowDidEndLiveResize saves the final
    // frame once.
    if (!window.isInLiveResize()) saveFrame();
}

void BaseWindowController::windowDidResize(Window& window) {
    if (!window.isInLiveResize()) saveFrame();
    layoutTrafficLights();
}

void BaseWindowController::windowDidEndLiveResize(Window&) { saveFrame(); }
void BaseWindowController::windowDidUpdate(Window&) { layoutTrafficLights(); }

void BaseWindowController::saveFrame() {
    if (isProgrammaticPositioning_ || !frameStorageKey_ || !window_ || !platform_->userDefaults) return;
    const Rect frame = window_->frame();
    // A collapsed frame, 1 point or less either way, is not stored, so the last usable one stays.
    if (frame.width() <= 1 || frame.height() <= 1) return;
    writeSavedFrame(*platform_->userDefaults, *frameStorageKey_, frame, platform_->screens.get());
}

void BaseWindowController::layoutTrafficLights() {
    if (!trafficLightsCenterHeight_ || !window_) return;
    const double strip = *trafficLightsCenterHeight_;
    for (auto button : {WindowButton::close, WindowButton::miniaturize, WindowButton::zoom}) {
        auto frame = window_->buttonFrame(button);
        auto superHeight = window_->buttonSuperviewHeight(button);
        if (!frame || !superHeight) continue;
        // y counts up from the bottom of the superview, and the strip's middle lies strip / 2
        // below its top. For a superview height of 52, a strip of 40 and a button 14 high this
        // gives 52 - 20 - 7 = 25.
        const double targetY = *superHeight - strip / 2 - frame->height() / 2;
        // The half-point tolerance leaves a button already in place untouched, as this runs again
        // at each window update and resize.
        if (std::fabs(frame->y() - targetY) > 0.5) {
            window_->setButtonFrame(button, Rect(frame->x(), targetY, frame->width(), frame->height()));
        }
    }
}

}  // namespace qiro
