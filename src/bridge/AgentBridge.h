#pragma once
// The script-message bridge of one page: receives the page's eight script messages on the main thread and
// dispatches them (calls to the action router, broadcasts to the hub, pop-up menus, URLs, the capture overlay's
// result, log lines, window drag and zoom), and sends each call's reply back to the page.
#include "bridge/ActionRouter.h"
#include "core/Dispatch.h"
#include "core/Json.h"
#include "platform/WebView.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class Appearance;
class BroadcastHub;
class InputState;
class PopupMenuPresenter;
class UrlOpener;
class Window;
class WindowPreferences;

// What every bridge of the process works with. The composition root fills one; tests build their own. Router,
// hub, menus and web views are required; the other pieces may be missing (their messages then do nothing).
struct BridgeServices {
    std::shared_ptr<ActionRouter> router;
    std::shared_ptr<BroadcastHub> hub;
    std::shared_ptr<PopupMenuPresenter> menus;
    std::shared_ptr<WebViewFactory> webViews;  // makes the content controllers
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<WindowPreferences> windowPreferences;
    std::shared_ptr<Appearance> appearance;
    std::shared_ptr<InputState> input;
    // Absolute path of the front-end page ("web/index.html" of the resources). Messages are accepted only from
    // a web view showing that page.
    std::string frontEndIndexPath;
    bool isBetaChannel = false;
    bool supportsLaunchAtLogin = true;
    // The capture overlay's result with its window (the capture session's entry), run one loop turn later.
    std::function<void(const Json& payload, const std::shared_ptr<Window>& sender)> overlayDone;
    // Where calls run (the task pool when null) and where replies go out (the process's main loop when null).
    Executor* callExecutor = nullptr;
    MainLoop* loop = nullptr;
};

class AgentBridge final : public ScriptMessageHandler, public std::enable_shared_from_this<AgentBridge> {
public:
    // The eight message names, in the order they are registered, tested by handleMessage and removed.
    static const std::array<std::string, 8>& messageNames();

    struct ContentController {
        std::shared_ptr<UserContentController> controller;
        std::shared_ptr<AgentBridge> bridge;
    };
    // The only way to make a bridge: a new content controller holding the bootstrap script (document start, main
    // frame only) and the bridge as handler of the eight messages. Throws std::invalid_argument when a required
    // service is missing.
    static ContentController makeContentController(const std::string& winId, bool isDev,
                                                   std::shared_ptr<const BridgeServices> services);

    const std::string& winId() const { return winId_; }
    std::shared_ptr<WebView> webView() const { return webView_.lock(); }
    void setWebView(std::weak_ptr<WebView> webView) { webView_ = std::move(webView); }
    std::shared_ptr<Window> window() const { return window_.lock(); }
    void setWindow(std::weak_ptr<Window> window) { window_ = std::move(window); }

    // Main thread.
    void didReceiveScriptMessage(const ScriptMessage& message) override;
    void handleMessage(const std::string& name, const Json& body);

    // Main thread: leaves the hub, then (one loop turn later) removes the eight handlers from the page's content
    // controller in messageNames order; web view and window are cleared at once.
    void detach();

    // "window.__qiro_native_callback__ && window.__qiro_native_callback__(<json>);", or nothing when the
    // envelope cannot be sent to a page.
    static std::optional<std::string> makeCallbackScript(const Json& envelope);

    // True for the addresses the system's default handler may open: http and https with a host, mailto.
    static bool isOpenableUrl(const std::string& url);

    // True when `url` shows the front-end page at `indexPath` (scheme "qiro-file", no host, that path).
    static bool isFrontEndPage(const std::string& url, const std::string& indexPath);

    // The page text of a failed call: the error's description, never empty.
    static std::string errorText(const std::string& action, const ActionError& error);

private:
    AgentBridge(std::string winId, std::shared_ptr<const BridgeServices> services);

    void refuseDeepMessage(const std::string& name, const Json& body);
    void handleCall(const Json& body);
    void handleBroadcast(const Json& body);
    void handleOpenUrl(const Json& body);
    void handleOverlayDone(const Json& body);
    void handleDrag();
    void handleZoom();
    void sendReply(const std::string& callback, const std::string& action, const ActionOutcome& outcome);
    MainLoop& loop() const;

    const std::string winId_;
    const std::shared_ptr<const BridgeServices> services_;
    std::weak_ptr<WebView> webView_;
    std::weak_ptr<Window> window_;
};

}  // namespace qiro
