#pragma once
// Web views in memory: scripts evaluated in the page are recorded, and a test posts script messages as the page
// would. Content controllers keep a log of handler registrations and removals.
#include "platform/WebView.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qiro {

class HeadlessUserContentController final : public UserContentController {
public:
    void addUserScript(const UserScript& script) override;
    bool addScriptMessageHandler(std::shared_ptr<ScriptMessageHandler> handler, const std::string& name) override;
    void removeScriptMessageHandler(const std::string& name) override;

    // Inspection
    std::vector<UserScript> userScripts() const;
    // Registered names in registration order.
    std::vector<std::string> scriptMessageHandlerNames() const;
    std::shared_ptr<ScriptMessageHandler> handler(const std::string& name) const;
    // "add:<name>" and "remove:<name>" in the order they happened.
    std::vector<std::string> handlerLog() const;

private:
    mutable std::mutex mutex_;
    std::vector<UserScript> scripts_;
    std::vector<std::pair<std::string, std::shared_ptr<ScriptMessageHandler>>> handlers_;
    std::vector<std::string> log_;
};

class HeadlessWebView final : public WebView, public std::enable_shared_from_this<HeadlessWebView> {
public:
    explicit HeadlessWebView(WebViewConfiguration configuration);

    // WebView
    std::shared_ptr<UserContentController> contentController() const override { return config_.contentController; }
    void evaluateScript(const std::string& source) override;
    // Recorded like the other; the page answers when the test says so (answerEvaluations), else never.
    void evaluateScript(const std::string& source, std::function<void(bool answered)> done) override;
    std::optional<std::string> url() const override;
    void load(const std::string& url, Duration timeout) override;
    std::shared_ptr<Window> window() const override { return window_.lock(); }
    void setDrawsBackground(bool draws) override { drawsBackground_ = draws; }
    void setAllowsBackForwardNavigationGestures(bool allows) override { backForwardGestures_ = allows; }
    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> d) override { navigationDelegate_ = std::move(d); }
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> d) override { uiDelegate_ = std::move(d); }
    void takeSnapshot(const Rect& rect, double scale,
                      std::function<void(std::optional<Image>, std::optional<Error>)> completion) override;

    // Set by the window whose content this is.
    void setWindow(std::weak_ptr<Window> window) { window_ = std::move(window); }

    // Inspection
    const WebViewConfiguration& configuration() const { return config_; }
    std::vector<std::string> evaluatedScripts() const;
    // Returns the scripts evaluated so far and forgets them.
    std::vector<std::string> takeEvaluatedScripts();
    // The page side: answers every evaluation waiting for its answer, in order, with `answered`; how many.
    size_t answerEvaluations(bool answered = true);
    // Every URL passed to load(), in order.
    std::vector<std::string> loadedUrls() const;
    bool drawsBackground() const { return drawsBackground_; }
    bool allowsBackForwardNavigationGestures() const { return backForwardGestures_; }

    // The page side: posts a script message to the handler registered under `name`. False when no handler of that
    // name is registered (the page's post would throw). The body is moved into the message, never copied: a copy
    // recurses once per nesting level, and the handler is where page input is first checked.
    bool postMessage(const std::string& name, Json body, bool isMainFrame = true,
                     std::optional<std::string> frameUrl = std::nullopt);
    // Makes `url` the page shown, without asking the navigation delegate.
    void setCurrentUrl(std::optional<std::string> url);
    // A navigation started by the page: asks the delegate, and when allowed shows the URL and reports it finished.
    NavigationPolicy simulateNavigation(const NavigationAction& action);
    void simulateNavigationFailure(const Error& error, bool provisional);
    void simulateContentProcessTermination();
    std::shared_ptr<WebView> simulateNewWindowRequest(const NavigationAction& action);
    void simulateDidClose();
    struct SnapshotRequest {
        Rect rect;
        double scale = 1;
    };
    // Every snapshot asked for, in order.
    std::vector<SnapshotRequest> snapshotRequests() const;
    // What the next snapshots deliver (by default a transparent image of the rectangle at the scale, rounded up).
    void setSnapshotResult(std::optional<Image> image, std::optional<Error> error);

private:
    WebViewConfiguration config_;
    mutable std::mutex mutex_;
    std::vector<std::string> scripts_;
    std::vector<std::function<void(bool)>> unanswered_;
    std::vector<std::string> loads_;
    std::optional<std::string> url_;
    std::weak_ptr<Window> window_;
    bool drawsBackground_ = true;
    bool backForwardGestures_ = true;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    std::optional<Image> snapshotImage_;
    std::optional<Error> snapshotError_;
    bool snapshotScripted_ = false;
    std::vector<SnapshotRequest> snapshots_;
};

class HeadlessWebViewFactory final : public WebViewFactory {
public:
    std::shared_ptr<UserContentController> makeContentController() override {
        return std::make_shared<HeadlessUserContentController>();
    }
    std::shared_ptr<WebView> makeWebView(const WebViewConfiguration& configuration) override;
    // Every web view made, in order (held weakly).
    std::vector<std::shared_ptr<HeadlessWebView>> webViews() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::weak_ptr<HeadlessWebView>> made_;
};

}  // namespace qiro
