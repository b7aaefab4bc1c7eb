#pragma once
// A test harness that acts as pages of the host: it builds the bridge's collaborators over the headless platform,
// makes pages (content controller, bridge, headless web view showing the front-end page, optional window),
// delivers script messages as a page would, runs the loop, and decodes the reply and event scripts each web view
// received back into JSON. Header-only, so every test program that links qiro_bridge can use it.
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "core/Dispatch.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessAppearance.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/HeadlessWindowPreferences.h"
#include "platform/headless/RecordingUrlOpener.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::test {

inline constexpr const char* kFrontEndIndexPath = "/opt/qiro/resources/web/index.html";

// The page address the front-end is loaded from (as the web view controller builds it).
inline std::string frontEndUrl(const std::string& query = "", const std::string& hash = "#/editor") {
    std::string url = std::string("qiro-file://") + kFrontEndIndexPath;
    if (!query.empty()) url += "?" + query;
    if (!hash.empty()) url += hash;
    return url;
}

// The JSON argument of a script "window.G && window.G(<json>);" for the global G, or nothing.
inline std::optional<Json> decodeGlobalCall(const std::string& script, const std::string& global) {
    const std::string prefix = "window." + global + " && window." + global + "(";
    const std::string suffix = ");";
    if (script.size() < prefix.size() + suffix.size() || script.compare(0, prefix.size(), prefix) != 0 ||
        script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return std::nullopt;
    }
    // Read as a page reads it: anything the host may send (up to kMaxMessageJsonDepth).
    return parseJson(std::string_view(script).substr(prefix.size(), script.size() - prefix.size() - suffix.size()),
                     kMaxMessageJsonDepth);
}
inline std::optional<Json> decodeReplyScript(const std::string& script) {
    return decodeGlobalCall(script, "__qiro_native_callback__");
}
inline std::optional<Json> decodeEventScript(const std::string& script) {
    return decodeGlobalCall(script, "__qiro_native_inbound__");
}

// Bridge services over headless pieces, for fixtures, benches and fuzz targets that need pages but no actions: an
// empty sealed router, `hub`, pop-up menus on a headless presenter, `webViews` and the front-end page at
// `frontEndIndexPath` (empty: none). Callers add what else their pages use.
inline std::shared_ptr<BridgeServices> headlessBridgeServices(std::shared_ptr<BroadcastHub> hub,
                                                              std::shared_ptr<HeadlessWebViewFactory> webViews,
                                                              std::string frontEndIndexPath, MainLoop& loop) {
    auto bridge = std::make_shared<BridgeServices>();
    bridge->router = ActionRouter::makeSealed({});
    bridge->hub = hub;
    bridge->menus = std::make_shared<PopupMenuPresenter>(std::make_shared<HeadlessMenuPopUp>(), hub,
                                                         std::function<void()>(), &loop);
    bridge->webViews = std::move(webViews);
    bridge->frontEndIndexPath = std::move(frontEndIndexPath);
    bridge->loop = &loop;
    return bridge;
}

// Everything the bridges of one test share: a virtual-clock main loop, the hub, the router and the headless
// platform pieces.
class PageEnvironment {
public:
    PageEnvironment() : guard_(loop) {
        notifications = std::make_shared<LocalNotificationCenter>();
        hub = std::make_shared<BroadcastHub>(notifications, &loop);
        router = std::make_shared<ActionRouter>();
        ActionRouter::registerBridgeActions(*router);
        popUp = std::make_shared<HeadlessMenuPopUp>();
        menus = std::make_shared<PopupMenuPresenter>(popUp, hub, [this] { ++terminateRequests; }, &loop);
        urls = std::make_shared<RecordingUrlOpener>();
        preferences = std::make_shared<HeadlessWindowPreferences>();
        appearance = std::make_shared<HeadlessAppearance>();
        input = std::make_shared<HeadlessInputState>();
        webViews = std::make_shared<HeadlessWebViewFactory>();
        windows = std::make_shared<HeadlessWindowFactory>();
    }

    // A fresh services record (the shared pieces above); tests may change fields before making pages.
    std::shared_ptr<BridgeServices> services() {
        auto s = std::make_shared<BridgeServices>();
        s->router = router;
        s->hub = hub;
        s->menus = menus;
        s->webViews = webViews;
        s->urlOpener = urls;
        s->windowPreferences = preferences;
        s->appearance = appearance;
        s->input = input;
        s->frontEndIndexPath = kFrontEndIndexPath;
        s->overlayDone = [this](const Json& payload, const std::shared_ptr<Window>& sender) {
            overlayResults.push_back({payload, sender});
        };
        s->loop = &loop;
        return s;
    }

    // Runs the loop until no work is queued anywhere (calls on the task pool included).
    void run() { loop.runUntilIdle(); }

    MainLoop loop{MainLoop::ClockMode::Virtual};
    std::shared_ptr<LocalNotificationCenter> notifications;
    std::shared_ptr<BroadcastHub> hub;
    std::shared_ptr<ActionRouter> router;
    std::shared_ptr<HeadlessMenuPopUp> popUp;
    std::shared_ptr<PopupMenuPresenter> menus;
    std::shared_ptr<RecordingUrlOpener> urls;
    std::shared_ptr<HeadlessWindowPreferences> preferences;
    std::shared_ptr<HeadlessAppearance> appearance;
    std::shared_ptr<HeadlessInputState> input;
    std::shared_ptr<HeadlessWebViewFactory> webViews;
    std::shared_ptr<HeadlessWindowFactory> windows;
    std::atomic<int> terminateRequests{0};
    struct OverlayResult {
        Json payload;
        std::shared_ptr<Window> sender;
    };
    std::vector<OverlayResult> overlayResults;

private:
    ScopedMainLoop guard_;
};

// One page: its bridge, web view (showing the front-end page, registered with the hub) and window.
class Page {
public:
    struct Options {
        WindowStyleMask style = WindowStyle::titled | WindowStyle::closable | WindowStyle::miniaturizable |
                                WindowStyle::resizable;
        bool withWindow = true;
        bool isDev = false;
    };

    Page(PageEnvironment& env, std::string winId) : Page(env, std::move(winId), Options{}) {}
    Page(PageEnvironment& env, std::string winId, Options options,
         std::shared_ptr<const BridgeServices> services = nullptr)
        : env_(env), winId_(std::move(winId)) {
        auto made = AgentBridge::makeContentController(winId_, options.isDev, services ? services : env.services());
        controller = std::dynamic_pointer_cast<HeadlessUserContentController>(made.controller);
        bridge = made.bridge;
        WebViewConfiguration config;
        config.contentController = made.controller;
        webView = std::dynamic_pointer_cast<HeadlessWebView>(env.webViews->makeWebView(config));
        webView->setCurrentUrl(frontEndUrl("win_id=" + winId_));
        bridge->setWebView(webView);
        env.hub->registerWebView(webView, winId_);
        if (options.withWindow) {
            WindowChrome chrome;
            chrome.style = options.style;
            window = env.windows->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 800, 600), chrome);
            window->setContentWebView(webView);
            bridge->setWindow(window);
        }
    }

    const std::string& winId() const { return winId_; }

    // Posts a script message as the page would; false when no handler of that name is registered.
    bool post(const std::string& name, Json body) { return webView->postMessage(name, std::move(body)); }

    // Posts a "qiro_call" the way the bootstrap's call() does; returns the callback id.
    std::string call(const std::string& action, Json params = Json::array()) {
        const std::string cb = "__cb_" + std::to_string(++counter_) + "_" + winId_;
        post("qiro_call", Json{{"action", action}, {"params", std::move(params)}, {"callback", cb}});
        return cb;
    }

    // Evaluated scripts not yet read, decoded.
    std::vector<Json> takeReplies() { return take(true); }
    std::vector<Json> takeEvents() { return take(false); }
    // Every script evaluated so far (decoded or not), forgetting them.
    std::vector<std::string> takeScripts() {
        auto scripts = webView->takeEvaluatedScripts();
        scripts.insert(scripts.begin(), unread_.begin(), unread_.end());
        unread_.clear();
        return scripts;
    }

    // Calls and runs the loop; the one reply for that call.
    std::optional<Json> callAndWait(const std::string& action, Json params = Json::array()) {
        const std::string cb = call(action, std::move(params));
        env_.run();
        std::optional<Json> found;
        for (auto& reply : takeReplies()) {
            if (reply.value("cb", "") == cb) found = reply;
        }
        return found;
    }

    std::shared_ptr<AgentBridge> bridge;
    std::shared_ptr<HeadlessUserContentController> controller;
    std::shared_ptr<HeadlessWebView> webView;
    std::shared_ptr<HeadlessWindow> window;

private:
    std::vector<Json> take(bool replies) {
        std::vector<std::string> all = unread_;
        auto fresh = webView->takeEvaluatedScripts();
        all.insert(all.end(), fresh.begin(), fresh.end());
        unread_.clear();
        std::vector<Json> out;
        for (const auto& script : all) {
            auto decoded = replies ? decodeReplyScript(script) : decodeEventScript(script);
            if (decoded) {
                out.push_back(std::move(*decoded));
            } else {
                unread_.push_back(script);
            }
        }
        return out;
    }

    PageEnvironment& env_;
    std::string winId_;
    int counter_ = 0;
    std::vector<std::string> unread_;
};

}  // namespace qiro::test
