/*
 * Shows a web page as the toolbar window. The static options fix the window's look and go to the
 * base controller, the constructor then sizes the window from the settings and decides whether it
 * needs the default place, and showing waits for the page. Sizing has to come before placing,
 * because both the fit test and the centring read the window's current frame.
 */
#include "shell/ToolbarWindowControllerLegacy.h"

#include "foundation/SettingsService.h"
#include "platform/Screen.h"

namespace qiro {

namespace {
// Whether one screen's frame holds the whole frame.
bool fitsAScreen(const Rect& frame, const ScreenList& screens) {
    for (const ScreenInfo& s : screens.screens()) {
        const Rect& f = s.frame;
        // Touching edges count as inside. A frame that straddles two displays fits neither, even
        // when both together show all of it.
        if (frame.x() >= f.x() && frame.maxX() <= f.maxX() && frame.y() >= f.y() && frame.maxY() <= f.maxY()) {
            return true;
        }
    }
    return false;
}
}  // namespace

PageWindowOptions ToolbarWindowControllerLegacy::options() {
    PageWindowOptions o;
    o.route.hash = "#/";
    o.draggableContent = true;
    o.transparentBackground = true;
    o.contentSize = {450, 64};
    o.chrome.style = WindowStyle::borderless;
    o.chrome.opaque = false;
    o.chrome.backgroundClear = true;
    o.chrome.hasShadow = true;
    o.chrome.level = WindowLevel::floating;
    o.chrome.canJoinAllSpaces = true;
    o.chrome.stationary = true;
    o.chrome.keyOnlyOnClick = true;
    o.chrome.movableByWindowBackground = true;
    o.chrome.supportsKeyboardClose = true;
    WindowChrome::ContentCornerStyle corners;
    corners.cornerRadius = 10;
    o.chrome.contentCornerStyle = corners;
    o.frameStorageKey = "QiroFrame_QiroToolbar";
    return o;
}

ToolbarWindowControllerLegacy::ToolbarWindowControllerLegacy(std::shared_ptr<const SettingsService> settings,
                                                             std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(), std::move(platform)), settings_(std::move(settings)) {
    applySize();
    auto screens = this->platform()->screens;
    // This window is never clamped to a screen: a saved frame that fits no screen any more (a display gone) would
    // leave it out of reach, so it gets the first run's place, as one of another display scale does.
    if (screens && (!hasSavedFrame() || !fitsAScreen(window()->frame(), *screens))) {
        if (auto main = this->platform()->screens->mainScreen()) {
            const Rect v = main->visibleFrame;
            const Rect f = window()->frame();
            // Centres on the visible frame: with x 0 and width 1440, a 450 wide toolbar gets x = 0
            // + 720 - 225 = 495.
            window()->setFrame(Rect(v.x() + v.width() / 2 - f.width() / 2, v.y() + 60, f.width(), f.height()), false);
        }
    }
}

void ToolbarWindowControllerLegacy::show(bool activate) {
    if (!isWebReady()) {
        showWhenReady(activate);
        return;
    }
    auto w = window();
    if (!w) return;
    w->makeKeyAndOrderFront();
    if (activate && platform()->application) platform()->application->activate(true);
}

void ToolbarWindowControllerLegacy::applySize() {
    auto w = window();
    if (!w) return;
    auto v = settings_ ? settings_->get("use_small_toolbar") : std::nullopt;
    // A missing or non-Boolean value, such as the number 1, selects the large size.
    const bool small = v && v->is_boolean() && v->get<bool>();
    const Size size = small ? Size{360, 32} : Size{450, 64};
    // The origin stays, so the window grows or shrinks from that corner and not around its centre.
    w->setFrame(Rect(w->frame().origin, size), true);
}

bool ToolbarWindowControllerLegacy::windowShouldClose(Window& window) {
    // Refusing the close after ordering out keeps the window and its page for the next show.
    window.orderOut();
    return false;
}

}  // namespace qiro
