/*
 * Checks the address a route turns into, the shape of window ids, and how a WebViewController
 * reacts to its web view, all without a real browser. The controller tests build their subject
 * with make(), which also loads the page, then call the controller directly or let the headless
 * view simulate an event. Results are read from the view's loaded URLs, the recorded openings, the
 * captured log and, for closing, the window after the loop has run.
 */
#include "web/WebViewController.h"

#include "core/UrlText.h"
#include "web/WebFixture.h"

#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qiro {
namespace {

using test::WebFixture;

TEST(WebViewRouteTest, PageAddressTable) {
    const std::string base = "qiro-file:///app/res/web/index.html";
    struct Case {
        WebViewRoute route;
        std::string expected;
    };
    // Each route lists hash, query and hash suffix in that order. The query goes before the
    // fragment and the suffix after the hash: "/overlay" with "?display_id=2&idx=0" gains a
    // leading "#" and becomes "#/overlay?display_id=2&idx=0", so that question mark belongs to the
    // fragment. An empty string counts the same as no value, a hash that already starts with "#"
    // is kept, and a suffix alone still brings the "#".
    const std::vector<Case> cases{
        {{"", std::nullopt, std::nullopt}, base},
        {{"", "", ""}, base},
        {{"#/editor", "win_id=W&task_id=T", std::nullopt}, base + "?win_id=W&task_id=T#/editor"},
        {{"/editor", std::nullopt, std::nullopt}, base + "#/editor"},
        {{"##/x", std::nullopt, std::nullopt}, base + "##/x"},
        {{"/overlay", std::nullopt, "?display_id=2&idx=0"}, base + "#/overlay?display_id=2&idx=0"},
        {{"", std::nullopt, "?a=1"}, base + "#?a=1"},
        {{"#/history", "", ""}, base + "#/history"},
    };
    for (const auto& c : cases) EXPECT_EQ(pageUrl("/app/res/web/index.html", c.route), c.expected) << c.route.description();
    // Spaces and "#" in the resource path are encoded; a query that is no URL text gives no page.
    EXPECT_EQ(pageUrl("/my apps/a#b/web/index.html", {"#/start", std::nullopt, std::nullopt}),
              "qiro-file:///my%20apps/a%23b/web/index.html#/start");
    // The space in "task_id=a b" is not encoded as one in the path would be; the whole address is
    // refused.
    EXPECT_EQ(pageUrl("/app/index.html", {"#/editor", "task_id=a b", std::nullopt}), std::nullopt);
}

TEST(WebViewRouteTest, WinIdShape) {
    // Thirteen digits, an underscore, then a number from 0 to 99999999 without leading zeros, so
    // "_0" fits and "_07" does not.
    const std::regex shape("^[0-9]{13}_(0|[1-9][0-9]{0,7})$");
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(std::regex_match(makeWinId(), shape));
}

class WebViewControllerTest : public WebFixture {
protected:
    // Loading is a separate step after construction, so a controller returned from here has
    // already been asked to load its page. The window id is "W1" throughout.
    std::shared_ptr<WebViewController> make(WebViewRoute route, bool draggable = false, bool transparent = false) {
        auto c = std::make_shared<WebViewController>(std::move(route), "W1", draggable, transparent, platform);
        c->loadView();
        return c;
    }
};

TEST_F(WebViewControllerTest, BuildsThePageAndLoadsItsRouteOnce) {
    auto c = make({"#/history", std::nullopt, std::nullopt}, true, true);
    auto view = headless(c->webView());
    ASSERT_TRUE(view);
    // make() has loaded the view once already; the single URL expected below shows that this
    // second call loads nothing more.
    c->loadView();
    EXPECT_EQ(c->view(), c->webView());
    const std::string url = "qiro-file://" + percentEncode(indexPath(), isUrlPathCharacter) + "#/history";
    EXPECT_EQ(view->loadedUrls(), std::vector<std::string>{url});
    EXPECT_TRUE(logs.contains("[DEBUG][WebViewController] loading url=" + url));
    EXPECT_FALSE(view->drawsBackground());
    EXPECT_FALSE(view->allowsBackForwardNavigationGestures());
    const auto& config = view->configuration();
    EXPECT_TRUE(config.draggableContent);
    EXPECT_FALSE(config.javaScriptCanOpenWindowsAutomatically);
    EXPECT_TRUE(config.suppressContextMenu);
    EXPECT_EQ(config.urlSchemeHandlers.count("qiro-file"), 1u);
    EXPECT_EQ(config.urlSchemeHandlers.at("qiro-file"), platform->fileScheme) << "the platform's handler serves it";
}

TEST_F(WebViewControllerTest, RequiredPlatformPiecesAreNeverMadeUp) {
    using Clear = void (*)(WebPlatform&);
    const std::vector<std::pair<const char*, Clear>> cases{
        {"webViews", [](WebPlatform& p) { p.webViews = nullptr; }},
        {"bridgeServices", [](WebPlatform& p) { p.bridgeServices = nullptr; }},
        {"fileScheme", [](WebPlatform& p) { p.fileScheme = nullptr; }},
    };
    for (const auto& [name, clear] : cases) {
        // The copy shares the parts but has its own pointers, so clearing one leaves the fixture's
        // platform whole for the next case.
        auto partial = std::make_shared<WebPlatform>(*platform);
        clear(*partial);
        EXPECT_THROW(WebViewController({"#/start", std::nullopt, std::nullopt}, "W1", false, false, partial),
                     std::invalid_argument)
            << name;
    }
    EXPECT_THROW(WebViewController({"#/start", std::nullopt, std::nullopt}, "W1", false, false, nullptr),
                 std::invalid_argument);
}

TEST_F(WebViewControllerTest, MissingFrontEndLoadsNothing) {
    // Has to happen before make(), which loads the page at once.
    std::filesystem::remove(indexPath());
    auto c = make({"#/start", std::nullopt, std::nullopt});
    EXPECT_TRUE(headless(c->webView())->loadedUrls().empty());
    // The start-up's one error named the missing file already.
    EXPECT_TRUE(logs.contains(
        "[DEBUG][WebViewController] no url for route WebViewRoute(hash: \"#/start\", query: nil, hashSuffix: nil)"));
    EXPECT_FALSE(logs.containsSubstring("[ERROR]"));
}

TEST_F(WebViewControllerTest, NavigationPolicyTable) {
    auto c = make({"#/editor", std::nullopt, std::nullopt});
    auto view = headless(c->webView());
    const std::string page = "qiro-file://" + percentEncode(indexPath(), isUrlPathCharacter);
    struct Case {
        std::optional<std::string> url;
        NavigationPolicy policy;
        bool openedExternally;
    };
    const std::vector<Case> cases{
        {std::nullopt, NavigationPolicy::allow, false},
        {"about:blank", NavigationPolicy::allow, false},
        {page + "#/history", NavigationPolicy::allow, false},
        {page + "?win_id=1#/editor", NavigationPolicy::allow, false},
        {"file://" + indexPath() + "#/start", NavigationPolicy::cancel, false},
        {"https://example.com/help", NavigationPolicy::cancel, true},
        {"http://example.com/", NavigationPolicy::cancel, true},
        {"mailto:someone@example.com", NavigationPolicy::cancel, true},
        {"qiro-file://" + tmp.path().string() + "/data/captures/x/page.html", NavigationPolicy::cancel, false},
        {"file:///etc/passwd", NavigationPolicy::cancel, false},
        {"javascript:alert(1)", NavigationPolicy::cancel, false},
        {"ftp://example.com/x", NavigationPolicy::cancel, false},
        {"no scheme at all", NavigationPolicy::cancel, false},
    };
    for (const auto& k : cases) {
        // The opener keeps its list across cases, so each case checks the growth and not the
        // total.
        const auto before = opener->opened().size();
        EXPECT_EQ(c->decidePolicy(*view, {k.url, true}), k.policy) << k.url.value_or("<none>");
        EXPECT_EQ(opener->opened().size() - before, k.openedExternally ? 1u : 0u) << k.url.value_or("<none>");
    }
    EXPECT_TRUE(logs.contains("[INFO][WebViewController] external url -> system browser https://example.com/help"));
    EXPECT_TRUE(logs.contains("[INFO][WebViewController] external url -> system browser file:///etc/passwd"));
}

TEST_F(WebViewControllerTest, NewWindowRequestsOpenOutsideAndCreateNothing) {
    auto c = make({"#/editor", std::nullopt, std::nullopt});
    auto view = headless(c->webView());
    EXPECT_EQ(view->simulateNewWindowRequest({"https://example.com/a", true}), nullptr);
    EXPECT_EQ(view->simulateNewWindowRequest({std::nullopt, true}), nullptr);
    EXPECT_EQ(view->simulateNewWindowRequest({"file:///etc/passwd", true}), nullptr);
    // Comparing the whole list also proves that the request without a URL and the file one opened
    // nothing.
    EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://example.com/a"});
}

TEST_F(WebViewControllerTest, NavigationLogLines) {
    auto c = make({"#/editor", std::nullopt, std::nullopt});
    auto view = headless(c->webView());
    view->setCurrentUrl(std::nullopt);
    c->didFinishNavigation(*view);
    // The last argument selects the stage: false leads to didFail, true to didFailProvisional. The
    // expected lines carry the error's text, not its domain or code.
    view->simulateNavigationFailure(Error("NSURLErrorDomain", -1001, "timed out"), false);
    view->simulateNavigationFailure(Error("NSURLErrorDomain", -1100, "not found"), true);
    EXPECT_TRUE(logs.contains("[DEBUG][WebViewController] didFinish url=nil"));
    EXPECT_TRUE(logs.contains("[WARN][WebViewController] didFail timed out"));
    EXPECT_TRUE(logs.contains("[WARN][WebViewController] didFailProvisional not found"));
}

TEST_F(WebViewControllerTest, FailedLoadsAndContentProcessEndsAreReported) {
    auto c = make({"#/overlay", std::nullopt, std::nullopt});
    auto view = headless(c->webView());
    // No handler is set yet. The failure must be harmless here, and its absence from the expected
    // list shows that it is not kept for a later handler.
    view->simulateNavigationFailure(Error("WebKit", 1, "before any handler"), false);
    std::vector<std::pair<PageFailure, std::string>> seen;
    c->setFailureHandler([&](PageFailure f, const std::string& text) { seen.emplace_back(f, text); });
    view->simulateNavigationFailure(Error("NSURLErrorDomain", -1001, "timed out"), false);
    view->simulateNavigationFailure(Error("NSURLErrorDomain", -1100, "not found"), true);
    view->simulateContentProcessTermination();
    // Both loading stages arrive as loadFailed with the error's text; the end of the content
    // process has its own kind and a fixed text.
    const std::vector<std::pair<PageFailure, std::string>> want = {
        {PageFailure::loadFailed, "timed out"},
        {PageFailure::loadFailed, "not found"},
        {PageFailure::contentProcessEnded, "web content process terminated"}};
    EXPECT_EQ(seen, want);
    EXPECT_TRUE(logs.contains("[WARN][WebViewController] web content process terminated winId=" + c->winId()));
}

TEST_F(WebViewControllerTest, PageCloseRequestClosesTheWindowOnALaterTurn) {
    auto c = make({"#/editor", std::nullopt, std::nullopt});
    WindowChrome chrome;
    chrome.style = WindowStyle::titled | WindowStyle::closable;
    auto window = windows->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 100, 100), chrome);
    // The close request is raised on the view, so the view has to be in the window first for there
    // to be one to close.
    window->setContentWebView(c->webView());
    headless(c->webView())->simulateDidClose();
    // Checked before the loop runs: the request only queues the closing, so the window is still
    // open when the callback returns.
    EXPECT_FALSE(window->isClosed());
    loop.runUntilIdle();
    EXPECT_TRUE(window->isClosed());
}

}  // namespace
}  // namespace qiro
