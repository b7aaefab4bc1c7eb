#pragma once
// A top-level window of the host. Every member is called on the main thread; other threads hold windows only as
// std::weak_ptr and hop to the main loop before touching them.
#include "platform/Geometry.h"
#include "platform/WindowChrome.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class WebView;
class Window;

// A plain window or a panel (the capture overlays). Both can become key and main whatever their style; a panel
// stays on screen when the application is deactivated.
enum class WindowKind { window, panel };

enum class WindowButton { close, miniaturize, zoom };

enum class WindowAnimation { automatic, none, documentWindow, utilityWindow, alertPanel };

// The input event being handled, as far as window code needs it.
enum class InputEventType { leftMouseDown, leftMouseUp, leftMouseDragged, rightMouseDown, keyDown, other };

struct InputEvent {
    InputEventType type = InputEventType::other;
    Point locationInWindow;
    int clickCount = 1;
    // Key events: the logical key code (platform/Keyboard.h) and the modifier flags (ModifierKey bits).
    uint32_t keyCode = 0;
    uint32_t modifierFlags = 0;
    bool isAutoRepeat = false;
};

// The window's delegate: told about closing, focus and geometry changes. Defaults do nothing (and allow closing).
class WindowDelegate {
public:
    virtual ~WindowDelegate() = default;
    virtual bool windowShouldClose(Window&) { return true; }
    virtual void windowWillClose(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    virtual void windowDidMove(Window&) {}
    virtual void windowDidResize(Window&) {}
    virtual void windowDidEndLiveResize(Window&) {}
    virtual void windowDidUpdate(Window&) {}
};

// The object that owns a page window; set on the window so that code below the web layer can reach it.
class WindowController {
public:
    virtual ~WindowController() = default;
    // Zooms the window the way page windows do (no animation for opaque titled resizable windows).
    virtual void toggleZoom() = 0;
    // The page's half of the ready handshake: performs a pending show. Safe to call more than once.
    virtual void markWebReady() = 0;
    // Whether the window's frame was restored from a saved value.
    virtual bool hasSavedFrame() const = 0;
};

// The members the host's components call (tests inspect more through the headless window). Its chrome is fixed when
// the window is made.
class Window {
public:
    virtual ~Window() = default;

    // Geometry (screen coordinates of the whole frame).
    virtual Rect frame() const = 0;
    virtual void setFrame(const Rect& frame, bool display) = 0;
    virtual void setContentSize(Size size) = 0;
    // Centres the window on its screen the platform's way.
    virtual void center() = 0;
    virtual bool isInLiveResize() const = 0;

    virtual const WindowChrome& chrome() const = 0;
    bool hasStyle(WindowStyleMask bits) const { return chrome().hasStyle(bits); }

    // Zoom runs with this animation behaviour.
    virtual WindowAnimation animationBehavior() const = 0;
    virtual void setAnimationBehavior(WindowAnimation behavior) = 0;

    // The aspect ratio (width to height) the content keeps while the user resizes the window.
    virtual void setContentAspectRatio(Size ratio) = 0;

    virtual bool isVisible() const = 0;
    virtual bool isKeyWindow() const = 0;
    virtual void makeKeyAndOrderFront() = 0;
    // Brings the window on screen in front without making it key or activating the application.
    virtual void orderFrontRegardless() = 0;
    // The window's opacity as a whole, 0 (invisible, still on screen) to 1.
    virtual double alphaValue() const = 0;
    virtual void setAlphaValue(double alpha) = 0;
    // A still image (a PNG file) drawn natively behind the window's content, scaled to the window, so that a page
    // with a transparent background shows it from the window's first frame on screen; the window reaches the
    // screen only once the image is read (or could not be). Nothing: no backdrop.
    virtual void setBackdropImage(const std::optional<std::filesystem::path>& file) = 0;
    // The backdrop is what the screen shows under the window's frame now (the window being off the screen), copied
    // where the screen's pixels live so that nothing is read back or decoded; drawn as above.
    virtual void setBackdropFromScreen() = 0;
    // The name under which another program on the display server reaches that copy (to draw into it), if there is
    // one.
    virtual std::optional<std::string> screenCopyName() const { return std::nullopt; }
    // Runs `shown` once the window, ordered on screen and visible, has drawn its first frame there (at once when it
    // has; a window hidden before that never runs it). Main thread; the default runs it at once.
    virtual void whenFirstFrameDrawn(std::function<void()> shown) { shown(); }
    // Clicks go through the window to whatever lies below.
    virtual bool ignoresMouseEvents() const = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    // Takes the window off screen without closing it.
    virtual void orderOut() = 0;
    // The close button's path: asks the delegate, then closes.
    virtual void performClose() = 0;
    // Closes without asking the delegate (it still hears windowWillClose). A closed window stays closed.
    virtual void close() = 0;
    virtual void miniaturize() = 0;
    virtual void deminiaturize() = 0;
    virtual void zoom() = 0;

    // Starts a system window drag with the event being handled (a left mouse-down or mouse-dragged event).
    virtual void performWindowDrag(const InputEvent& event) = 0;

    // The title-bar buttons: their frames in their superview, and that superview's height; nothing when the window
    // has no such button.
    virtual std::optional<Rect> buttonFrame(WindowButton button) const = 0;
    virtual void setButtonFrame(WindowButton button, const Rect& frame) = 0;
    virtual std::optional<double> buttonSuperviewHeight(WindowButton button) const = 0;

    // The page shown in the window; the web view learns its window from this.
    virtual void setContentWebView(const std::shared_ptr<WebView>& webView) = 0;

    // Links to the owner, both weak.
    virtual void setDelegate(std::weak_ptr<WindowDelegate> delegate) = 0;
    virtual std::shared_ptr<WindowDelegate> delegate() const = 0;
    virtual void setController(std::weak_ptr<WindowController> controller) = 0;
    virtual std::shared_ptr<WindowController> controller() const = 0;
};

// Makes windows (main thread).
class WindowFactory {
public:
    virtual ~WindowFactory() = default;
    virtual std::shared_ptr<Window> makeWindow(WindowKind kind, const Rect& contentRect,
                                               const WindowChrome& chrome) = 0;
    // The windows made and not closed, in the order they were made.
    virtual std::vector<std::shared_ptr<Window>> listWindows() const = 0;
};

// What the application knows of input right now (main thread): the event being handled and the pointer.
class InputState {
public:
    virtual ~InputState() = default;
    virtual std::optional<InputEvent> currentEvent() const = 0;
    // The pointer in screen coordinates.
    virtual Point mouseLocation() const = 0;
};

}  // namespace qiro
