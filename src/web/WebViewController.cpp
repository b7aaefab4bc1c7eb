/*
 * Builds one web view lazily, ties it to a script-message bridge and the broadcast hub, and
 * decides where its navigations go. The first view() call runs loadView(), which makes the bridge,
 * then the view, then loads the route. After that the web view calls back through the two delegate
 * interfaces: navigations are allowed, or cancelled and offered to the system, and failures reach
 * the owner's handler. setBridgeWindow() and detachBridge() have an effect only once loadView()
 * has made the bridge.
 */
#include "web/WebViewController.h"

#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "core/Dispatch.h"
#include "core/UrlText.h"
#include "foundation/Logger.h"
#include "web/QiroFileSchemeHandler.h"

#include <stdexcept>

namespace qiro {

namespace fs = std::filesystem;

namespace {
constexpr const char* kCategory = "WebViewController";
}

WebViewController::WebViewController(WebViewRoute route, std::string winId, bool draggableContent,
                                     bool transparentBackground, std::shared_ptr<WebPlatform> platform)
    : route_(std::move(route)),
      winId_(std::move(winId)),
      draggableContent_(draggableContent),
      transparentBackground_(transparentBackground),
      platform_(std::move(platform)) {
    // Checked once here, so loadView() can use these three without testing them; urlOpener and
    // resourceDir may be missing and are tested where used.
    if (!platform_ || !platform_->webViews || !platform_->bridgeServices || !platform_->fileScheme) {
        throw std::invalid_argument("a web view controller needs web views, bridge services and the file scheme");
    }
}

std::shared_ptr<WebView> WebViewController::view() {
    if (!webView_) loadView();
    return webView_;
}

void WebViewController::loadView() {
    // A second run would make another bridge and register another view under the same window id.
    if (webView_) return;
    auto content = AgentBridge::makeContentController(winId_, false, platform_->bridgeServices);
    bridge_ = content.bridge;
    WebViewConfiguration config;
    config.contentController = content.controller;
    config.javaScriptCanOpenWindowsAutomatically = false;
    config.urlSchemeHandlers[QiroFileSchemeHandler::kScheme] = platform_->fileScheme;
    config.draggableContent = draggableContent_;
    config.suppressContextMenu = true;
    config.preparedProcess = preparedProcess_;
    auto webView = platform_->webViews->makeWebView(config);
    webView->setAllowsBackForwardNavigationGestures(false);
    if (transparentBackground_) webView->setDrawsBackground(false);
    // The delegates are weak, so the view does not keep its controller alive. weak_from_this()
    // yields an empty pointer unless a shared_ptr owns the controller, so it must have such an
    // owner before this runs.
    webView->setUIDelegate(weak_from_this());
    webView->setNavigationDelegate(weak_from_this());
    // Stored before loadRoute(), which returns at once while webView_ is null.
    webView_ = webView;
    bridge_->setWebView(webView);
    bridge_->setWindow({});
    platform_->bridgeServices->hub->registerWebView(webView, bridge_->winId());
    loadRoute();
}

// A window passed before the view is built is dropped, since there is no bridge to hold it; call
// view() first.
void WebViewController::setBridgeWindow(const std::shared_ptr<Window>& window) {
    if (bridge_) bridge_->setWindow(window);
}

void WebViewController::detachBridge() {
    if (bridge_) bridge_->detach();
}

std::optional<fs::path> WebViewController::indexFile() const {
    if (!platform_->resourceDir) return std::nullopt;
    const fs::path index = webIndexFile(*platform_->resourceDir);
    // With the error_code overload an unreadable path counts as a missing file instead of
    // throwing.
    std::error_code ec;
    if (!fs::is_regular_file(index, ec)) return std::nullopt;
    return index;
}

std::optional<std::string> WebViewController::pageURL(const fs::path& index, const WebViewRoute& route) {
    return pageUrl(index, route);
}

void WebViewController::loadRoute() {
    if (!webView_) return;
    std::optional<std::string> url;
    const auto index = indexFile();
    if (index) url = pageURL(*index, route_);
    if (!url) {
        // Without the front-end the start-up's one error already named the missing file.
        if (index) logError(kCategory, "no url for route " + route_.description());
        else logDebug(kCategory, "no url for route " + route_.description());
        return;
    }
    logDebug(kCategory, "loading url=" + *url);
    webView_->load(*url, seconds(60));
}

bool WebViewController::isExternallyOpenable(const std::string& url) { return AgentBridge::isOpenableUrl(url); }

// Without an index file no URL counts as the front-end, so decidePolicy() then cancels all but
// about: and URL-less navigations.
bool WebViewController::isFrontEndPage(const std::string& url) const {
    auto index = indexFile();
    return index && AgentBridge::isFrontEndPage(url, index->string());
}

void WebViewController::openExternally(const std::string& url) {
    if (!isExternallyOpenable(url) || !platform_->urlOpener) return;
    platform_->urlOpener->open(url);
}

NavigationPolicy WebViewController::decidePolicy(WebView&, const NavigationAction& action) {
    if (!action.url) return NavigationPolicy::allow;
    auto parts = splitUrl(*action.url);
    if (parts && parts->scheme == "about") return NavigationPolicy::allow;
    // Only the front-end itself may be a document of a page; other local files are never shown as pages.
    if (isFrontEndPage(*action.url)) return NavigationPolicy::allow;
    logInfo(kCategory, "external url -> system browser " + *action.url);
    // openExternally() may drop the URL, but the navigation is cancelled either way, so a refused
    // address is neither shown nor opened.
    openExternally(*action.url);
    return NavigationPolicy::cancel;
}

void WebViewController::didFinishNavigation(WebView& webView) {
    logDebug(kCategory, "didFinish url=" + webView.url().value_or("nil"));
}

void WebViewController::didFailNavigation(WebView&, const Error& error) {
    logWarn(kCategory, "didFail " + error.description);
    reportFailure(PageFailure::loadFailed, error.description);
}

void WebViewController::didFailProvisionalNavigation(WebView&, const Error& error) {
    logWarn(kCategory, "didFailProvisional " + error.description);
    reportFailure(PageFailure::loadFailed, error.description);
}

void WebViewController::webContentProcessDidTerminate(WebView&) {
    logWarn(kCategory, "web content process terminated winId=" + winId_);
    reportFailure(PageFailure::contentProcessEnded, "web content process terminated");
}

void WebViewController::reportFailure(PageFailure failure, const std::string& description) {
    // A copy: the handler may drop the page that owns this controller.
    if (auto handler = failureHandler_) handler(failure, description);
}

std::shared_ptr<WebView> WebViewController::createWebView(WebView&, const NavigationAction& action) {
    // Returning null means no second web view is made; the address goes to the system or nowhere.
    if (action.url) openExternally(*action.url);
    return nullptr;
}

void WebViewController::webViewDidClose(WebView& webView) {
    // Closing waits for a later main-loop turn, so the window is not torn down inside the web
    // view's own callback; the weak pointer skips a window that is gone by then.
    std::weak_ptr<Window> window = webView.window();
    MainLoop::shared().async([window] {
        if (auto w = window.lock()) w->performClose();
    });
}

}  // namespace qiro
