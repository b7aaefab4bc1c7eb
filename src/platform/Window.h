#pragma once
// A top-level window of the host. Every member is called on the main thread; other threads hold windows only as
// std::weak_ptr and hop to the main loop before touching them.
#include "platform/Geometry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class WebView;
class Window;

// Style bits of a window.
namespace WindowStyle {
inline constexpr uint32_t borderless = 0;
inline constexpr uint32_t titled = 1u << 0;
inline constexpr uint32_t closable = 1u << 1;
inline constexpr uint32_t miniaturizable = 1u << 2;
inline constexpr uint32_t resizable = 1u << 3;
inline constexpr uint32_t nonactivatingPanel = 1u << 7;
inline constexpr uint32_t fullSizeContentView = 1u << 15;
}  // namespace WindowStyle
using WindowStyleMask = uint32_t;

// A plain window (can become key and main whatever its style) or a panel (the capture overlays).
enum class WindowKind { window, panel };

enum class WindowButton { close, miniaturize, zoom };

enum class WindowAnimation { automatic, none, documentWindow, utilityWindow, alertPanel };

// Stacking levels the host uses.
enum class WindowLevel { normal, floating, popUpMenu, screenSaver };

// The input event being handled, as far as window code needs it.
enum class InputEventType { leftMouseDown, leftMouseUp, leftMouseDragged, rightMouseDown, keyDown, other };

struct InputEvent {
    InputEventType type = InputEventType::other;
    Point locationInWindow;
    int clickCount = 1;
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
};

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

    virtual WindowKind kind() const = 0;
    virtual WindowStyleMask styleMask() const = 0;
    bool hasStyle(WindowStyleMask bits) const { return (styleMask() & bits) == bits; }

    // Title bar.
    virtual std::string title() const = 0;
    virtual void setTitle(const std::string& title) = 0;
    virtual void setTitlebarAppearsTransparent(bool transparent) = 0;
    virtual void setTitleHidden(bool hidden) = 0;
    virtual void setRestorable(bool restorable) = 0;

    // Appearance on screen.
    virtual double alphaValue() const = 0;
    virtual void setAlphaValue(double alpha) = 0;
    virtual bool ignoresMouseEvents() const = 0;
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual WindowLevel level() const = 0;
    virtual void setLevel(WindowLevel level) = 0;
    virtual bool hasShadow() const = 0;
    virtual void setHasShadow(bool shadow) = 0;
    virtual bool isOpaque() const = 0;
    virtual void setOpaque(bool opaque) = 0;
    virtual WindowAnimation animationBehavior() const = 0;
    virtual void setAnimationBehavior(WindowAnimation behavior) = 0;

    // Visibility and focus.
    virtual bool isVisible() const = 0;
    virtual bool isKeyWindow() const = 0;
    virtual void makeKeyAndOrderFront() = 0;
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // The close button's path: asks the delegate, then closes.
    virtual void performClose() = 0;
    // Closes at once: the delegate hears windowWillClose, then the window is off screen for good.
    virtual void close() = 0;
    virtual bool isClosed() const = 0;

    // Miniaturise and zoom.
    virtual bool isMiniaturized() const = 0;
    virtual void miniaturize() = 0;
    virtual void deminiaturize() = 0;
    virtual bool isZoomed() const = 0;
    virtual void zoom() = 0;

    // Starts a system window drag with the event being handled (a left mouse-down or mouse-dragged event).
    virtual void performWindowDrag(const InputEvent& event) = 0;

    // The title-bar buttons: their frames in their superview, and that superview's height; nothing when the window
    // has no such button.
    virtual std::optional<Rect> buttonFrame(WindowButton button) const = 0;
    virtual void setButtonFrame(WindowButton button, const Rect& frame) = 0;
    virtual std::optional<double> buttonSuperviewHeight(WindowButton button) const = 0;

    // Flags of the borderless key window and panel classes.
    virtual void setSupportsKeyboardClose(bool supported) = 0;
    virtual bool supportsKeyboardClose() const = 0;
    virtual void setDisableFrameConstraints(bool disabled) = 0;
    virtual bool disableFrameConstraints() const = 0;
    virtual void setHidesOnDeactivate(bool hides) = 0;

    // Chrome of the settings, start and pinned-image windows. The defaults ignore the request.
    virtual void setMinSize(Size) {}
    virtual void setBackgroundClear(bool) {}
    // Visible on every desktop space.
    virtual void setCanJoinAllSpaces(bool) {}
    virtual void setMovableByWindowBackground(bool) {}
    // The content's rounded look: corners of `cornerRadius` points clipping the content, and a border.
    struct ContentCornerStyle {
        double cornerRadius = 0;
        double borderWidth = 0;
        double borderRed = 0, borderGreen = 0, borderBlue = 0, borderAlpha = 0;
        bool operator==(const ContentCornerStyle&) const = default;
    };
    virtual void setContentCornerStyle(const ContentCornerStyle&) {}

    // The page shown in the window; the web view learns its window from this.
    virtual void setContentWebView(const std::shared_ptr<WebView>& webView) = 0;
    virtual std::shared_ptr<WebView> contentWebView() const = 0;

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
    virtual std::shared_ptr<Window> makeWindow(WindowKind kind, const Rect& contentRect, WindowStyleMask style) = 0;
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
