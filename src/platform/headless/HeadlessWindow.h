#pragma once
// Windows in memory: frames, focus, visibility, zoom and drags are recorded; delegates hear what a real window
// would tell them. Tests drive user actions through the simulate* members.
#include "platform/Window.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qiro {

class HeadlessWindowFactory;

class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
public:
    HeadlessWindow(WindowKind kind, const Rect& contentRect, WindowChrome chrome,
                   std::weak_ptr<HeadlessWindowFactory> factory = {});

    // Window
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame, bool display) override;
    void setContentSize(Size size) override;
    void center() override;
    bool isInLiveResize() const override { return liveResize_; }
    const WindowChrome& chrome() const override { return chrome_; }
    WindowAnimation animationBehavior() const override { return animation_; }
    void setAnimationBehavior(WindowAnimation behavior) override { animation_ = behavior; }
    void setContentAspectRatio(Size ratio) override { aspectRatio_ = ratio; }
    bool isVisible() const override { return visible_; }
    bool isKeyWindow() const override { return key_; }
    void makeKeyAndOrderFront() override;
    void orderFrontRegardless() override { orderFront(); }
    double alphaValue() const override { return alpha_; }
    void setAlphaValue(double alpha) override;
    // At once while the window is on screen and visible, unless its factory holds first frames (then when the
    // test draws them); dropped when the window goes off screen first.
    void whenFirstFrameDrawn(std::function<void()> shown) override;
    void setBackdropImage(const std::optional<std::filesystem::path>& file) override {
        backdrop_ = file;
        backdropFromScreen_ = false;
    }
    void setBackdropFromScreen() override {
        backdrop_.reset();
        backdropFromScreen_ = true;
        static int copies = 0;
        copyName_ = "copy-" + std::to_string(++copies);
    }
    // A name of its own for each copy made.
    std::optional<std::string> screenCopyName() const override {
        return backdropFromScreen_ ? std::optional<std::string>(copyName_) : std::nullopt;
    }
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse_ = ignores; }
    void orderOut() override;
    void performClose() override;
    // Closes at once: the delegate hears windowWillClose, then the window is off screen for good.
    void close() override;
    void miniaturize() override { miniaturized_ = true; }
    void deminiaturize() override { miniaturized_ = false; }
    void zoom() override;
    void performWindowDrag(const InputEvent& event) override { drags_.push_back(event); }
    std::optional<Rect> buttonFrame(WindowButton button) const override;
    void setButtonFrame(WindowButton button, const Rect& frame) override;
    std::optional<double> buttonSuperviewHeight(WindowButton button) const override;
    void setContentWebView(const std::shared_ptr<WebView>& webView) override;
    void setDelegate(std::weak_ptr<WindowDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<WindowDelegate> delegate() const override { return delegate_.lock(); }
    void setController(std::weak_ptr<WindowController> controller) override { controller_ = std::move(controller); }
    std::shared_ptr<WindowController> controller() const override { return controller_.lock(); }

    // Inspection
    WindowKind kind() const { return kind_; }
    bool isClosed() const { return closed_; }
    std::optional<Size> contentAspectRatio() const { return aspectRatio_; }
    bool isMiniaturized() const { return miniaturized_; }
    // Every frame set on the window, in order (user moves included).
    const std::vector<Rect>& frameHistory() const { return frameHistory_; }
    int centerCount() const { return centerCount_; }
    const std::vector<InputEvent>& drags() const { return drags_; }
    int zoomCount() const { return zoomCount_; }
    // The animation behaviour in force at the last zoom.
    std::optional<WindowAnimation> lastZoomAnimation() const { return lastZoomAnimation_; }
    // How often the window was ordered front.
    int frontCount() const { return frontCount_; }
    const std::optional<std::filesystem::path>& backdropImage() const { return backdrop_; }
    bool backdropFromScreen() const { return backdropFromScreen_; }

    // User actions. Becoming key is the person's click or the window server's choice; a window whose chrome makes
    // it key only on a click becomes key only this way.
    void simulateBecomeKey();
    void simulateResignKey();
    // A user move or resize to `frame`; `live` wraps it in a live resize that then ends.
    void simulateUserFrame(const Rect& frame, bool live = false);
    void simulateUpdate();
    // The first frame since the window went on screen is drawn (after the factory's holdFirstFrames).
    void simulateFirstFrameDrawn();
    bool hasDrawnFirstFrame() const { return firstFrameDrawn_; }

private:
    friend class HeadlessWindowFactory;
    void orderFront();
    void becomeKey();
    void resignKeySilently();
    // Draws the first frame when the window is on screen and visible and its factory does not hold it.
    void maybeDrawFirstFrame();
    void forgetFirstFrame();

    WindowKind kind_;
    WindowChrome chrome_;
    std::weak_ptr<HeadlessWindowFactory> factory_;
    Rect frame_;
    double alpha_ = 1;
    std::optional<std::filesystem::path> backdrop_;
    bool backdropFromScreen_ = false;
    std::string copyName_;
    bool ignoresMouse_ = false;
    WindowAnimation animation_ = WindowAnimation::automatic;
    bool visible_ = false, key_ = false, closed_ = false, miniaturized_ = false;
    bool liveResize_ = false;
    std::vector<Rect> frameHistory_;
    int centerCount_ = 0;
    std::optional<Rect> buttons_[3];
    std::shared_ptr<WebView> content_;
    std::weak_ptr<WindowDelegate> delegate_;
    std::weak_ptr<WindowController> controller_;
    // The key window before a click made this one key (keyOnlyOnClick windows).
    std::weak_ptr<HeadlessWindow> focusBeforeClick_;
    std::vector<InputEvent> drags_;
    int zoomCount_ = 0;
    int frontCount_ = 0;
    std::optional<WindowAnimation> lastZoomAnimation_;
    std::optional<Size> aspectRatio_;
    bool firstFrameDrawn_ = false;
    std::vector<std::function<void()>> firstFrameWaiters_;
};

// Makes headless windows and keeps at most one of them key, as a window server does.
class HeadlessWindowFactory final : public WindowFactory, public std::enable_shared_from_this<HeadlessWindowFactory> {
public:
    std::shared_ptr<Window> makeWindow(WindowKind kind, const Rect& contentRect, const WindowChrome& chrome) override;
    // The same, typed for tests that inspect the window.
    std::shared_ptr<HeadlessWindow> makeHeadlessWindow(WindowKind kind, const Rect& contentRect,
                                                       const WindowChrome& chrome);
    std::vector<std::shared_ptr<Window>> listWindows() const override;
    std::vector<std::shared_ptr<HeadlessWindow>> windows() const;
    std::shared_ptr<HeadlessWindow> keyWindow() const;
    // From now on the windows' first frames wait for simulateFirstFrameDrawn (a slow first frame).
    void holdFirstFrames(bool hold) { holdFirstFrames_ = hold; }
    bool holdsFirstFrames() const { return holdFirstFrames_; }

private:
    friend class HeadlessWindow;
    bool holdFirstFrames_ = false;
    void willBecomeKey(HeadlessWindow* window);
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<HeadlessWindow>> windows_;
};

// Input state set by tests.
class HeadlessInputState final : public InputState {
public:
    std::optional<InputEvent> currentEvent() const override {
        std::lock_guard lock(mutex_);
        return event_;
    }
    Point mouseLocation() const override {
        std::lock_guard lock(mutex_);
        return mouse_;
    }
    void setCurrentEvent(std::optional<InputEvent> event) {
        std::lock_guard lock(mutex_);
        event_ = event;
    }
    void setMouseLocation(Point p) {
        std::lock_guard lock(mutex_);
        mouse_ = p;
    }

private:
    mutable std::mutex mutex_;
    std::optional<InputEvent> event_;
    Point mouse_;
};

}  // namespace qiro
