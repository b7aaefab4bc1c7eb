#pragma once
// Web views on WebKitGTK 4.1. One WebKitWebContext serves every view of the process (one data store, one set of
// web processes, the web-process sandbox on); "qiro-file" is registered on it once, as a secure, CORS-enabled
// scheme, and each request goes to the handler of the view that made it. Main thread only.
#include "platform/Geometry.h"
#include "platform/WebView.h"
#include "platform/Window.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GtkWidget GtkWidget;

namespace qiro {

class DesktopWebView;

class DesktopUserContentController final : public UserContentController {
public:
    DesktopUserContentController();
    ~DesktopUserContentController() override;

    void addUserScript(const UserScript& script) override;
    bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;

    WebKitUserContentManager* manager() const { return manager_; }
    // The view whose page posts the messages (a controller serves one view).
    void setWebView(std::weak_ptr<WebView> view) { webView_ = std::move(view); }
    // Moves every script and message handler to `manager` (a prepared view's, which is fixed when a view is made)
    // and serves that one from now on. Before the view loads its page.
    void moveTo(WebKitUserContentManager* manager);

private:
    struct Registration;
    void connect(Registration& registration);
    WebKitUserContentManager* manager_;
    std::vector<UserScript> scripts_;
    std::weak_ptr<WebView> webView_;
    std::map<std::string, std::unique_ptr<Registration>> handlers_;
};

class DesktopWebViewFactory final : public WebViewFactory {
public:
    // The HTTP status a scheme request answers when its handler fails before responding (403 for a refused
    // path, ...); nothing: the request fails as a network error.
    using FailureStatus = std::function<std::optional<int>(const Error&)>;

    // Main thread, after DesktopToolkit::start. `dataDir`: the web data store's folder (local storage,
    // IndexedDB, cache).
    DesktopWebViewFactory(std::string dataDir, FailureStatus failureStatus);
    ~DesktopWebViewFactory() override;

    std::shared_ptr<UserContentController> makeContentController() override;
    std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    // Prepared views: hidden views that have loaded an empty page, one content process each. A view made with
    // `preparedProcess` takes one that has loaded (the view itself, with its process) and so loads its page
    // without a process start; when none has, it starts its own as any view does. Two seconds after the last
    // view made with `preparedProcess`, views are prepared again up to `count()`. A prepared view whose process
    // ends is let go.
    void keepProcessesReady(std::function<std::size_t()> count) override;
    // Prepared views whose empty page has loaded (tests, benches).
    std::size_t readyProcesses() const;
    // Told the number of ready prepared views each time one becomes ready.
    void setReadyListener(std::function<void(std::size_t ready)> listener) { readyListener_ = std::move(listener); }

    WebKitWebContext* context() const { return context_; }

    // Removes the folders the web engine's sandbox made for this process's web and network processes
    // ("$XDG_RUNTIME_DIR/.flatpak/webkit-<pid>-<n>"), which it never removes itself, not even when they end: once,
    // as the process stops. Folders of other processes stay.
    static void removeSandboxFolders();

private:
    static void handleSchemeRequest(WebKitURISchemeRequest* request, void* data);

    struct Prepared {
        WebKitWebView* view;
        bool ready;  // its empty page has loaded: its process runs
    };
    void prepare();
    WebKitWebView* takePrepared();
    void refillLater();
    static void letGo(WebKitWebView* view);

    WebKitWebContext* context_;
    FailureStatus failureStatus_;
    std::function<std::size_t()> preparedCount_;
    std::function<void(std::size_t)> readyListener_;
    std::vector<Prepared> prepared_;
    unsigned refill_ = 0;  // the GLib source of the next refill, or 0
};

class DesktopWebView final : public WebView, public std::enable_shared_from_this<DesktopWebView> {
public:
    // `prepared`: a prepared view this one takes over (its reference with it), or null for a new one.
    DesktopWebView(WebKitWebContext* context, WebViewConfiguration configuration,
                   DesktopWebViewFactory::FailureStatus failureStatus, WebKitWebView* prepared = nullptr);
    ~DesktopWebView() override;

    std::shared_ptr<UserContentController> contentController() const override { return config_.contentController; }
    void evaluateScript(const std::string& source) override;
    void evaluateScript(const std::string& source, std::function<void(bool answered)> done) override;
    std::optional<std::string> url() const override;
    void load(const std::string& url, Duration timeout) override;
    std::shared_ptr<Window> window() const override { return window_.lock(); }
    void setDrawsBackground(bool draws) override;
    void setAllowsBackForwardNavigationGestures(bool allows) override;
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) override;
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) override;
    void takeSnapshot(const Rect& rect, double scale,
                      std::function<void(std::optional<Image>, std::optional<Error>)> completion) override;

    // The toolkit's view, owned by this object (a window that shows it holds its own reference).
    GtkWidget* widget() const;
    WebKitWebView* webKitView() const { return view_; }
    // Set by the window whose content this is.
    void setWindow(std::weak_ptr<Window> window) { window_ = std::move(window); }
    // The size a view no window shows is rendered at: its window's frame, else its own size, else this.
    static constexpr Size kDefaultRenderSize{800, 600};
    Size renderSize() const;
    // A window that shows the view takes it back from the offscreen window snapshots rendered it in.
    void leaveOffscreen();
    // The page's title (tests read what their pages report there).
    std::string title() const;

    // The view that made a scheme request, or null.
    static std::shared_ptr<DesktopWebView> fromWebKitView(WebKitWebView* view);
    // Hands a "qiro-file" request to this view's handler.
    void startSchemeTask(WebKitURISchemeRequest* request);

    // The error a load that did not finish in time reports.
    static Error loadTimedOutError();

private:
    struct Signals;
    void finishLoad();
    void ensureMapped();

    WebKitWebView* view_;
    WebViewConfiguration config_;
    DesktopWebViewFactory::FailureStatus failureStatus_;
    std::weak_ptr<Window> window_;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    uint64_t loadTimer_ = 0;
    bool loading_ = false;
    GtkWidget* offscreen_ = nullptr;
};

}  // namespace qiro
