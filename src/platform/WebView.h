#pragma once
// A web view showing one page, with the content controller through which the host injects scripts and receives
// the page's script messages. Every member is called on the main thread; other threads keep std::weak_ptr.
#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/Json.h"
#include "platform/Geometry.h"
#include "platform/Image.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class Window;
class WebView;
class UrlSchemeHandler;  // the host's own URL scheme (declared with its implementation)

enum class UserScriptInjectionTime { atDocumentStart, atDocumentEnd };

struct UserScript {
    std::string source;
    UserScriptInjectionTime injectionTime = UserScriptInjectionTime::atDocumentStart;
    bool mainFrameOnly = true;
};

// One message a page posted through window.webkit-style named handlers. `body` is the posted value as JSON
// (strings, numbers, booleans, null, arrays, objects); the frame fields say where it came from when known.
// A page can nest its value arbitrarily deep: a platform builds and hands over the body without recursion
// (moved, never copied), and the handler checks the depth before reading further.
struct ScriptMessage {
    std::string name;
    Json body;
    std::weak_ptr<WebView> webView;
    bool isMainFrame = true;
    // The address of the frame that posted the message, when the platform reports it.
    std::optional<std::string> frameUrl;
};

class ScriptMessageHandler {
public:
    virtual ~ScriptMessageHandler() = default;
    // Main thread.
    virtual void didReceiveScriptMessage(const ScriptMessage& message) = 0;
};

// The page's user scripts and named message handlers. Holds each handler strongly until it is removed.
class UserContentController {
public:
    virtual ~UserContentController() = default;
    virtual void addUserScript(const UserScript& script) = 0;
    // Registering a name that is taken replaces nothing and is refused (false), as the platform refuses it.
    virtual bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name) = 0;
    virtual void removeScriptMessageHandler(const std::string& name) = 0;
};

struct NavigationAction {
    std::optional<std::string> url;  // nothing: a request without a URL
    bool isMainFrame = true;
};

enum class NavigationPolicy { allow, cancel };

class WebViewNavigationDelegate {
public:
    virtual ~WebViewNavigationDelegate() = default;
    virtual NavigationPolicy decidePolicy(WebView&, const NavigationAction&) { return NavigationPolicy::allow; }
    virtual void didFinishNavigation(WebView&) {}
    virtual void didFailNavigation(WebView&, const Error&) {}
    virtual void didFailProvisionalNavigation(WebView&, const Error&) {}
    // The page's content process ended (crashed or was killed); the view shows nothing until loaded again.
    virtual void webContentProcessDidTerminate(WebView&) {}
};

class WebViewUIDelegate {
public:
    virtual ~WebViewUIDelegate() = default;
    // The page asked for a new window; the answer is the web view to use, or nothing to refuse.
    virtual std::shared_ptr<WebView> createWebView(WebView&, const NavigationAction&) { return nullptr; }
    // The page called window.close() natively.
    virtual void webViewDidClose(WebView&) {}
};

struct WebViewConfiguration {
    std::shared_ptr<UserContentController> contentController;
    bool javaScriptCanOpenWindowsAutomatically = false;
    // Scheme name ("qiro-file") to handler.
    std::map<std::string, std::shared_ptr<UrlSchemeHandler>> urlSchemeHandlers;
    // The page content drags the window (a press moved by more than 3 points starts a window drag).
    bool draggableContent = false;
    // Suppress the context menu (every page of the host does).
    bool suppressContextMenu = true;
    // The page may load in a content process started beforehand (see WebViewFactory::keepProcessesReady): for
    // pages made right after a key press, which would otherwise wait for a process to start.
    bool preparedProcess = false;
};

class WebView {
public:
    virtual ~WebView() = default;

    virtual std::shared_ptr<UserContentController> contentController() const = 0;

    // Evaluates a script in the main frame; its result is never awaited.
    virtual void evaluateScript(const std::string& source) = 0;
    // The same, and tells once, on the main thread, whether the page answered: true once it ran the script (a
    // script error included), false when it cannot (the view is gone, its content process ended). A page stuck in
    // a script of its own does not answer.
    virtual void evaluateScript(const std::string& source, std::function<void(bool answered)> done) = 0;

    // The address of the page shown now, or nothing before the first load.
    virtual std::optional<std::string> url() const = 0;
    virtual void load(const std::string& url, Duration timeout) = 0;

    // The window whose content the web view is, if any.
    virtual std::shared_ptr<Window> window() const = 0;

    virtual void setDrawsBackground(bool draws) = 0;
    virtual void setAllowsBackForwardNavigationGestures(bool allows) = 0;
    virtual void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) = 0;
    virtual void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) = 0;

    // Snapshot of the rectangle `rect` of the page (in page points, origin top-left) at `scale` pixels per point;
    // the completion runs once on the main thread with the image or an error.
    virtual void takeSnapshot(const Rect& rect, double scale,
                              std::function<void(std::optional<Image>, std::optional<Error>)> completion) = 0;
};

// Makes content controllers and web views (main thread). All web views of a factory share one persistent data
// store and one content process pool.
class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    virtual std::shared_ptr<UserContentController> makeContentController() = 0;
    virtual std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) = 0;
    // Keeps up to `count()` content processes started and idle for views made with `preparedProcess`; each such
    // view takes one, and the processes taken are started again a little later.
    virtual void keepProcessesReady(std::function<std::size_t()> /*count*/) {}
};

}  // namespace qiro
