#pragma once
// Windows in memory: frames, focus, visibility, zoom and drags are recorded; delegates hear what a real window
// would tell them. Tests drive user actions through the simulate* members.
#include "platform/Window.h"

#include <memory>
#include <mutex>
#include <vector>

namespace qiro {

class HeadlessWindowFactory;

class HeadlessWindow final : public Window, public std::enable_shared_from_this<HeadlessWindow> {
public:
    HeadlessWindow(WindowKind kind, const Rect& contentRect, WindowStyleMask style,
                   std::weak_ptr<HeadlessWindowFactory> factory = {});

    // Window
    Rect frame() const override { return frame_; }
    void setFrame(const Rect& frame, bool display) override;
    void setContentSize(Size size) override;
    void center() override;
    bool isInLiveResize() const override { return liveResize_; }
    WindowKind kind() const override { return kind_; }
    WindowStyleMask styleMask() const override { return style_; }
    std::string title() const override { return title_; }
    void setTitle(const std::string& title) override { title_ = title; }
    void setTitlebarAppearsTransparent(bool t) override { titlebarTransparent_ = t; }
    void setTitleHidden(bool hidden) override { titleHidden_ = hidden; }
    void setRestorable(bool r) override { restorable_ = r; }
    double alphaValue() const override { return alpha_; }
    void setAlphaValue(double alpha) override { alpha_ = alpha; }
    bool ignoresMouseEvents() const override { return ignoresMouse_; }
    void setIgnoresMouseEvents(bool ignores) override { ignoresMouse_ = ignores; }
    WindowLevel level() const override { return level_; }
    void setLevel(WindowLevel level) override { level_ = level; }
    bool hasShadow() const override { return shadow_; }
    void setHasShadow(bool shadow) override { shadow_ = shadow; }
    bool isOpaque() const override { return opaque_; }
    void setOpaque(bool opaque) override { opaque_ = opaque; }
    WindowAnimation animationBehavior() const override { return animation_; }
    void setAnimationBehavior(WindowAnimation behavior) override { animation_ = behavior; }
    bool isVisible() const override { return visible_; }
    bool isKeyWindow() const override { return key_; }
    void makeKeyAndOrderFront() override;
    void orderFront() override;
    void orderOut() override;
    void performClose() override;
    void close() override;
    bool isClosed() const override { return closed_; }
    bool isMiniaturized() const override { return miniaturized_; }
    void miniaturize() override { miniaturized_ = true; }
    void deminiaturize() override { miniaturized_ = false; }
    bool isZoomed() const override { return zoomed_; }
    void zoom() override;
    void performWindowDrag(const InputEvent& event) override { drags_.push_back(event); }
    std::optional<Rect> buttonFrame(WindowButton button) const override;
    void setButtonFrame(WindowButton button, const Rect& frame) override;
    std::optional<double> buttonSuperviewHeight(WindowButton button) const override;
    void setSupportsKeyboardClose(bool s) override { keyboardClose_ = s; }
    bool supportsKeyboardClose() const override { return keyboardClose_; }
    void setDisableFrameConstraints(bool d) override { noConstraints_ = d; }
    bool disableFrameConstraints() const override { return noConstraints_; }
    void setHidesOnDeactivate(bool hides) override { hidesOnDeactivate_ = hides; }
    void setMinSize(Size size) override { minSize_ = size; }
    void setBackgroundClear(bool clear) override { backgroundClear_ = clear; }
    void setCanJoinAllSpaces(bool join) override { joinsAllSpaces_ = join; }
    void setMovableByWindowBackground(bool movable) override { movableByBackground_ = movable; }
    void setContentCornerStyle(const ContentCornerStyle& style) override { cornerStyle_ = style; }
    void setContentWebView(const std::shared_ptr<WebView>& webView) override;
    std::shared_ptr<WebView> contentWebView() const override { return content_; }
    void setDelegate(std::weak_ptr<WindowDelegate> delegate) override { delegate_ = std::move(delegate); }
    std::shared_ptr<WindowDelegate> delegate() const override { return delegate_.lock(); }
    void setController(std::weak_ptr<WindowController> controller) override { controller_ = std::move(controller); }
    std::shared_ptr<WindowController> controller() const override { return controller_.lock(); }

    // Inspection
    bool titlebarAppearsTransparent() const { return titlebarTransparent_; }
    bool titleHidden() const { return titleHidden_; }
    bool isRestorable() const { return restorable_; }
    bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
    Size minSize() const { return minSize_; }
    bool isBackgroundClear() const { return backgroundClear_; }
    bool canJoinAllSpaces() const { return joinsAllSpaces_; }
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    const std::optional<ContentCornerStyle>& contentCornerStyle() const { return cornerStyle_; }
    // Every frame set on the window, in order (user moves included).
    const std::vector<Rect>& frameHistory() const { return frameHistory_; }
    int centerCount() const { return centerCount_; }
    const std::vector<InputEvent>& drags() const { return drags_; }
    int zoomCount() const { return zoomCount_; }
    // The animation behaviour in force at the last zoom.
    std::optional<WindowAnimation> lastZoomAnimation() const { return lastZoomAnimation_; }
    int frontCount() const { return frontCount_; }

    // User actions
    void simulateBecomeKey();
    void simulateResignKey();
    // A user move or resize to `frame`; `live` wraps it in a live resize that then ends.
    void simulateUserFrame(const Rect& frame, bool live = false);
    void simulateUpdate();

private:
    friend class HeadlessWindowFactory;
    void resignKeySilently();

    WindowKind kind_;
    WindowStyleMask style_;
    std::weak_ptr<HeadlessWindowFactory> factory_;
    Rect frame_;
    std::string title_;
    bool titlebarTransparent_ = false, titleHidden_ = false, restorable_ = true;
    double alpha_ = 1.0;
    bool ignoresMouse_ = false, shadow_ = true, opaque_ = true;
    WindowLevel level_ = WindowLevel::normal;
    WindowAnimation animation_ = WindowAnimation::automatic;
    bool visible_ = false, key_ = false, closed_ = false, miniaturized_ = false, zoomed_ = false;
    bool liveResize_ = false;
    bool keyboardClose_ = false, noConstraints_ = false, hidesOnDeactivate_ = false;
    Size minSize_;
    bool backgroundClear_ = false, joinsAllSpaces_ = false, movableByBackground_ = false;
    std::optional<ContentCornerStyle> cornerStyle_;
    std::vector<Rect> frameHistory_;
    int centerCount_ = 0;
    std::optional<Rect> buttons_[3];
    std::shared_ptr<WebView> content_;
    std::weak_ptr<WindowDelegate> delegate_;
    std::weak_ptr<WindowController> controller_;
    std::vector<InputEvent> drags_;
    int zoomCount_ = 0;
    int frontCount_ = 0;
    std::optional<WindowAnimation> lastZoomAnimation_;
};

// Makes headless windows and keeps at most one of them key, as a window server does.
class HeadlessWindowFactory final : public WindowFactory, public std::enable_shared_from_this<HeadlessWindowFactory> {
public:
    std::shared_ptr<Window> makeWindow(WindowKind kind, const Rect& contentRect, WindowStyleMask style) override;
    std::vector<std::shared_ptr<HeadlessWindow>> windows() const;
    std::shared_ptr<HeadlessWindow> keyWindow() const;

private:
    friend class HeadlessWindow;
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
