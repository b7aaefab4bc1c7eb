#pragma once
// One page of the host: a web view showing the front-end at one route, with its script-message bridge and its
// registration with the broadcast hub. Keeps navigation inside the front-end; other addresses go to the system.
#include "platform/WebView.h"
#include "web/WebPlatform.h"
#include "web/WebViewRoute.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class AgentBridge;

// Why a page stopped showing: its load failed, or its content process ended.
enum class PageFailure { loadFailed, contentProcessEnded };

class WebViewController final : public WebViewNavigationDelegate,
                                public WebViewUIDelegate,
                                public std::enable_shared_from_this<WebViewController> {
public:
    // Throws std::invalid_argument when the platform lacks web views, bridge services or the file scheme.
    WebViewController(WebViewRoute route, std::string winId, bool draggableContent, bool transparentBackground,
                      std::shared_ptr<WebPlatform> platform);

    const WebViewRoute& route() const { return route_; }
    const std::string& winId() const { return winId_; }
    bool draggableContent() const { return draggableContent_; }
    bool transparentBackground() const { return transparentBackground_; }
    // Before the view is built: its page may load in a content process started beforehand.
    void setPreparedProcess(bool prepared) { preparedProcess_ = prepared; }
    // Before the view is built: the page runs in a content process started beforehand.
    // Set once the view is built.
    const std::shared_ptr<WebView>& webView() const { return webView_; }
    const std::shared_ptr<AgentBridge>& bridge() const { return bridge_; }

    // The page's view, built (and its route loaded) on first use.
    std::shared_ptr<WebView> view();
    void loadView();
    void loadRoute();

    // The window the page's bridge acts on (drag, zoom, overlay results); set by the window controller.
    void setBridgeWindow(const std::shared_ptr<Window>& window);
    // Lets the bridge go: unregisters the page from the hub and removes its message handlers (main thread).
    void detachBridge();

    // Told (main thread) when a load of the page fails or its content process ends, with the failure's text.
    using FailureHandler = std::function<void(PageFailure, const std::string& description)>;
    void setFailureHandler(FailureHandler handler) { failureHandler_ = std::move(handler); }

    // The page URL of a route over the given index file (see pageUrl).
    static std::optional<std::string> pageURL(const std::filesystem::path& indexFile, const WebViewRoute& route);
    // Addresses handed to the system: http, https and mailto only.
    static bool isExternallyOpenable(const std::string& url);
    // True for the front-end page itself (the "qiro-file" URL of the index file, any query or route).
    bool isFrontEndPage(const std::string& url) const;
    std::optional<std::filesystem::path> indexFile() const;

    // Navigation delegate.
    NavigationPolicy decidePolicy(WebView& webView, const NavigationAction& action) override;
    void didFinishNavigation(WebView& webView) override;
    void didFailNavigation(WebView& webView, const Error& error) override;
    void didFailProvisionalNavigation(WebView& webView, const Error& error) override;
    void webContentProcessDidTerminate(WebView& webView) override;
    // UI delegate.
    std::shared_ptr<WebView> createWebView(WebView& webView, const NavigationAction& action) override;
    void webViewDidClose(WebView& webView) override;

private:
    void openExternally(const std::string& url);
    void reportFailure(PageFailure failure, const std::string& description);

    const WebViewRoute route_;
    const std::string winId_;
    const bool draggableContent_;
    const bool transparentBackground_;
    bool preparedProcess_ = false;
    std::shared_ptr<WebPlatform> platform_;
    std::shared_ptr<WebView> webView_;
    std::shared_ptr<AgentBridge> bridge_;
    FailureHandler failureHandler_;
};

}  // namespace qiro
