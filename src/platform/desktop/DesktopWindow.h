#pragma once
// Top-level windows on GTK 3. Frames are in points in the host's y-up convention (converted through
// DesktopScreens at this boundary). A frame is the window's own rectangle: a window manager's decorations of a
// titled window lie outside it. No compositor is assumed, so a window at alpha 0 is kept off the server (unmapped)
// and mapped when its alpha rises; it counts as on screen meanwhile. Windows at the screen-saver level (the
// capture overlays) are override-redirect popups, above managed windows on every workspace, exactly on their
// frame and always opaque; the one made key holds the seat's keyboard and pointer grab until it is hidden,
// closed or destroyed. A backdrop image is decoded on the task pool and painted by the window itself beneath its
// content; the window is mapped only once it is ready. A backdrop from the screen is a server-side copy of the root
// window (a pixmap), ready at once and painted without a byte crossing the connection; another program may draw into
// it (screenCopyName). An overlay paints its backdrop over its page too until the page has painted the whole window,
// so a page still transparent (black on screen) is never seen (DesktopOverlayCover). A window of chrome `offscreen`
// is a GtkOffscreenWindow: its content is laid out and painted at its frame's size and never reaches the server. One
// of chrome `keyOnlyOnClick` offers no focus (its input hint is off) and is shown without it; a button press on it,
// seen before its content takes the press, asks for the focus, and hidden while focused it gives the focus back to
// the X window that had it before the press. A window drag asked for by a press starts once the pointer moves with
// the button held, so a click never starts a window manager's move. The window manager's name for a window is its
// page's title, else the chrome's, else the application's name. The backdrop is DesktopWindowBackdrop.cpp, the seat
// grab DesktopWindowSeatGrab.cpp. Main thread only.
#include "platform/Window.h"
#include "platform/desktop/DesktopOverlayCover.h"
#include "platform/desktop/DesktopScreens.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GtkGesture GtkGesture;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo cairo_t;

namespace qiro {

class DesktopMainMenuHost;
class DesktopWebView;

class DesktopWindow final : public Window, public std::enable_shared_from_this<DesktopWindow> {
public:
    // How long an overlay's still image covers a page that paints only part of the window, wherever (see
    // DesktopOverlayCover).
    static constexpr unsigned kCoverLimitMs = DesktopOverlayCover::kLimitMs;
    // With `mainMenu`, a titled window shows the main menu as its menu bar above a web view content.
    DesktopWindow(WindowKind kind, const Rect& contentRect, const WindowChrome& chrome,
                  std::shared_ptr<const DesktopScreens> screens,
                  std::shared_ptr<DesktopMainMenuHost> mainMenu = nullptr);
    ~DesktopWindow() override;

    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame, bool display) override;
    void setContentSize(Size size) override;
    void center() override;
    bool isInLiveResize() const override { return false; }
    const WindowChrome& chrome() const override { return chrome_; }
    WindowAnimation animationBehavior() const override { return animation_; }
    void setAnimationBehavior(WindowAnimation behavior) override { animation_ = behavior; }
    void setContentAspectRatio(Size ratio) override;
    bool isVisible() const override;
    bool isKeyWindow() const override;
    void makeKeyAndOrderFront() override;
    void orderFrontRegardless() override;
    double alphaValue() const override { return alpha_; }
    void setAlphaValue(double alpha) override;
    void setBackdropImage(const std::optional<std::filesystem::path>& file) override;
    void setBackdropFromScreen() override;
    // Once the window has painted itself on the server after its map (its drawing requests go out before any
    // later request of the host, a grab or a focus change among them).
    void whenFirstFrameDrawn(std::function<void()> shown) override;
    // The copy's pixmap id, in decimal.
    std::optional<std::string> screenCopyName() const override;
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void orderOut() override;
    void performClose() override;
    void close() override;
    void miniaturize() override;
    void deminiaturize() override;
    void zoom() override;
    void performWindowDrag(const InputEvent& event) override;
    // Server-side decorations: the window has no buttons of its own.
    std::optional<Rect> buttonFrame(WindowButton) const override { return std::nullopt; }
    void setButtonFrame(WindowButton, const Rect&) override {}
    std::optional<double> buttonSuperviewHeight(WindowButton) const override { return std::nullopt; }
    void setContentWebView(const std::shared_ptr<WebView>& webView) override;
    void setDelegate(std::weak_ptr<WindowDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<WindowDelegate> delegate() const override { return delegate_.lock(); }
    void setController(std::weak_ptr<WindowController> controller) override { controller_ = std::move(controller); }
    std::shared_ptr<WindowController> controller() const override { return controller_.lock(); }

    GtkWindow* gtkWindow() const { return window_; }
    // The window that last asked for the key (makeKeyAndOrderFront), while it lives.
    static std::shared_ptr<DesktopWindow> lastKeyRequest();
    // The main menu's bar, once a web view content came with a main menu; else null.
    GtkWidget* menuBar() const { return menuBar_; }
    bool isClosed() const { return closed_; }
    // Whether this window holds the seat grab now.
    bool holdsSeatGrab() const;
    // Whether a backdrop image is painted beneath the content now (it has been decoded).
    bool hasBackdrop() const { return backdrop_ != nullptr; }
    // Input passes through the window to what lies below (an empty input shape), or reaches it again (the whole
    // window's region: a null region would not restore input).
    void setIgnoresMouseEvents(bool ignores) override;

private:
    struct Signals;
    void applyFrame();
    // The name the window manager shows (see above).
    void updateTitle();
    bool isOverlayLevel() const { return chrome_.level == WindowLevel::screenSaver; }
    // Maps the window (alpha above 0) and, when asked, makes it key; the content is taken back first.
    void mapOnScreen(bool makeKey);
    // Overlay level: grabs the seat's keyboard and pointer for this window and gives it the input focus.
    void takeSeatGrab();
    void releaseSeatGrab();
    // keyOnlyOnClick: a press asks for the focus at its time; the focus from before goes back on hiding.
    void takeFocusOnPress(uint32_t time);
    void giveFocusBack();
    // A move asked for by a press: starts once the pointer, button held, has moved past the drag threshold from
    // the press (root coordinates, y down).
    void movedWhilePressed(int x, int y, uint32_t time);
    // The minimum size (the chrome's, else 1 x 1: GTK would keep an empty window at 200 x 200) and the aspect.
    void applyHints(std::optional<double> aspect);
    // Where the content web view goes: the box below the menu bar, made at the first content, or the window.
    GtkWidget* contentHolder();
    // Puts the content web view in its holder when it is elsewhere (offscreen, or nowhere).
    void attachContent();
    // Takes the content web view out of its holder, when it is there.
    void releaseContent();
    // The decoded backdrop (null: none, or unreadable) and its size in pixels; maps the window when a map waited
    // for it.
    void backdropDecoded(std::shared_ptr<cairo_surface_t> surface, int width = 0, int height = 0);
    // The X window's background goes back to none (GTK's) when it was a screen copy.
    void forgetScreenBackdrop();
    // gtk_widget_show_all, the X window's background being the screen copy when there is one.
    void showWithScreenBackdrop();
    // The backdrop scaled to the window.
    void paintBackdrop(GtkWidget* widget, cairo_t* cr) const;
    // An overlay with a backdrop and a page, its cover still up (see DesktopOverlayCover).
    bool coversContent() const;

    GtkWindow* window_;
    const WindowKind kind_;
    const WindowChrome chrome_;
    std::shared_ptr<const DesktopScreens> screens_;
    Rect frame_;
    WindowAnimation animation_ = WindowAnimation::automatic;
    std::shared_ptr<DesktopWebView> content_;
    std::shared_ptr<DesktopMainMenuHost> mainMenu_;
    GtkWidget* box_ = nullptr;
    GtkWidget* menuBar_ = nullptr;
    std::weak_ptr<WindowDelegate> delegate_;
    std::weak_ptr<WindowController> controller_;
    bool closed_ = false;
    double alpha_ = 1;
    bool ignoresMouse_ = false;
    bool active_ = false;
    // keyOnlyOnClick: the press watcher, and the X focus (window, revert mode) from before the press that focused
    // the window (None: nothing to give back).
    GtkGesture* pressWatcher_ = nullptr;
    // Watches the pointer for a move that waits for it (see performWindowDrag); none offscreen or for overlays.
    GtkGesture* moveWatcher_ = nullptr;
    unsigned long focusBeforePress_ = 0;
    int focusBeforePressRevert_ = 0;
    // The press point of a move waiting for the pointer to move (see performWindowDrag).
    struct PendingMove {
        int x, y;
    };
    std::optional<PendingMove> pendingMove_;
    // Ordered on screen (mapped unless at alpha 0), and made key when last ordered.
    bool ordered_ = false;
    bool wantsKey_ = false;
    std::shared_ptr<cairo_surface_t> backdrop_;
    int backdropWidth_ = 0;
    int backdropHeight_ = 0;
    // The last backdrop asked for; a decode of an earlier one is dropped.
    uint64_t backdropRequest_ = 0;
    bool backdropPending_ = false;
    // The screen copy (a pixmap, owned by backdrop_) that is the X window's background: the server paints it on
    // map. None: no copy.
    unsigned long screenBackdrop_ = 0;
    // A map that waits for the backdrop's decode.
    bool mapHeld_ = false;
    // An overlay's backdrop over its page until the page has painted (see coversContent).
    DesktopOverlayCover cover_;
    // Whether the window has painted since its map, and who waits for that.
    bool firstFrameDrawn_ = false;
    std::vector<std::function<void()>> firstFrameWaiters_;
};

class DesktopWindowFactory final : public WindowFactory {
public:
    // With `mainMenu`, titled page windows show the main menu.
    explicit DesktopWindowFactory(std::shared_ptr<const DesktopScreens> screens,
                                  std::shared_ptr<DesktopMainMenuHost> mainMenu = nullptr)
        : screens_(std::move(screens)), mainMenu_(std::move(mainMenu)) {}
    std::shared_ptr<Window> makeWindow(WindowKind kind, const Rect& contentRect, const WindowChrome& chrome) override {
        auto window = std::make_shared<DesktopWindow>(kind, contentRect, chrome, screens_, mainMenu_);
        made_.push_back(window);
        return window;
    }
    std::vector<std::shared_ptr<Window>> listWindows() const override {
        std::vector<std::shared_ptr<Window>> out;
        for (const auto& weak : made_) {
            if (auto window = weak.lock(); window && !window->isClosed()) out.push_back(window);
        }
        return out;
    }

private:
    std::shared_ptr<const DesktopScreens> screens_;
    std::shared_ptr<DesktopMainMenuHost> mainMenu_;
    // Every window made, in order; closed and released ones are skipped when listed (main thread only).
    std::vector<std::weak_ptr<DesktopWindow>> made_;
};

}  // namespace qiro
