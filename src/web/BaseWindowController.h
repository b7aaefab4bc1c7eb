#pragma once
// The owner of every page window: builds the window around one page, restores and saves its frame, places it on
// the screen under the pointer, and shows it only once the page says it is ready (or 1.5 s after the first
// request). Turns key changes into "win_focus" events and reports the window's closing to its owner.
#include "core/Dispatch.h"
#include "platform/Window.h"
#include "web/WebPlatform.h"
#include "web/WebViewController.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

// The construction values a page window chooses.
struct PageWindowOptions {
    WebViewRoute route;
    bool draggableContent = false;
    bool transparentBackground = false;
    Size contentSize;
    // The window's style and look. Every page window is also made not restorable, and a titled one gets a
    // transparent, hidden, empty title bar under which the page extends.
    WindowChrome chrome;
    // A borderless key window, or a borderless key panel (capture overlays).
    WindowKind kind = WindowKind::window;
    // The user-defaults key of the saved frame; nothing: the frame is neither restored nor saved.
    std::optional<std::string> frameStorageKey;
    // Height of the top strip in which the title-bar buttons are centred; nothing leaves them alone.
    std::optional<double> trafficLightsCenterHeight;
    // Centre on the screen under the pointer when built and at every show.
    bool placeOnMouseScreen = false;
    // The page's window id when the caller made it first (to put it in the route); else one is made.
    std::optional<std::string> winId;
    // The page may load in a content process started beforehand (WebViewConfiguration::preparedProcess).
    bool preparedProcess = false;
};

class BaseWindowController : public WindowDelegate,
                             public WindowController,
                             public std::enable_shared_from_this<BaseWindowController> {
public:
    static constexpr double kReadyFallbackSeconds = 1.5;

    // Builds a controller and links it to its window (delegate, controller, the bridge's window).
    template <class T, class... Args>
    static std::shared_ptr<T> make(Args&&... args) {
        auto controller = std::make_shared<T>(std::forward<Args>(args)...);
        controller->attach();
        return controller;
    }

    // Use make(): the window is linked to the controller only once it is shared.
    explicit BaseWindowController(PageWindowOptions options,
                                  std::shared_ptr<WebPlatform> platform);
    ~BaseWindowController() override;
    BaseWindowController(const BaseWindowController&) = delete;
    BaseWindowController& operator=(const BaseWindowController&) = delete;

    // Page-ready handshake.
    virtual void showWhenReady(bool activate);
    void markWebReady() override;
    virtual void show(bool activate);
    void toggleZoom() override;

    // Window delegate.
    bool windowShouldClose(Window& window) override;
    void windowWillClose(Window& window) override;
    void windowDidBecomeKey(Window& window) override;
    void windowDidResignKey(Window& window) override;
    void windowDidMove(Window& window) override;
    void windowDidResize(Window& window) override;
    void windowDidEndLiveResize(Window& window) override;
    void windowDidUpdate(Window& window) override;

    void saveFrame();
    void layoutTrafficLights();

    const std::shared_ptr<Window>& window() const { return window_; }
    const std::shared_ptr<WebViewController>& webViewController() const { return webViewController_; }
    const std::string& winId() const { return webViewController_->winId(); }
    std::function<void()> onClosed;
    bool hasSavedFrame() const override { return hasSavedFrame_; }
    bool isWebReady() const { return isWebReady_; }
    bool pendingShow() const { return pendingShow_; }
    bool pendingActivateApp() const { return pendingActivateApp_; }
    bool hasReadyFallbackTimer() const { return readyFallbackTimer_ != 0; }
    const std::optional<std::string>& frameStorageKey() const { return frameStorageKey_; }
    std::optional<double> trafficLightsCenterHeight() const { return trafficLightsCenterHeight_; }
    bool placeOnMouseScreen() const { return placeOnMouseScreen_; }

protected:
    const std::shared_ptr<WebPlatform>& platform() const { return platform_; }
    // Performs the remembered show of a page that just became ready.
    void performPendingShow();

private:
    void attach();
    void restoreFrame();
    void placeOnScreenUnderMouse();
    void readyFallbackFired();
    void emitFocus(bool focused);
    void cancelFallbackTimer();

    std::shared_ptr<WebPlatform> platform_;
    std::shared_ptr<WebViewController> webViewController_;
    std::shared_ptr<Window> window_;
    bool hasSavedFrame_ = false;
    bool isWebReady_ = false;
    bool pendingShow_ = false;
    bool pendingActivateApp_ = false;
    MainLoop::TimerId readyFallbackTimer_ = 0;
    MainLoop* timerLoop_ = nullptr;
    const std::optional<std::string> frameStorageKey_;
    const std::optional<double> trafficLightsCenterHeight_;
    const bool placeOnMouseScreen_;
    bool isProgrammaticPositioning_ = false;
};

}  // namespace qiro
