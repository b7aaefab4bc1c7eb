#include "platform/LocalNotificationCenter.h"
#include "platform/WindowPreferences.h"
#include "platform/headless/HeadlessEventMonitor.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

struct RecordingDelegate : WindowDelegate {
    // One list for all callbacks keeps their relative order, which separate counters would lose.
    std::vector<std::string> calls;
    // The answer given to windowShouldClose. A test can change it between two close attempts.
    bool allowClose = true;
    bool windowShouldClose(Window&) override {
        calls.push_back("shouldClose");
        return allowClose;
    }
    void windowWillClose(Window&) override { calls.push_back("willClose"); }
    void windowDidBecomeKey(Window&) override { calls.push_back("key"); }
    void windowDidResignKey(Window&) override { calls.push_back("resign"); }
    void windowDidMove(Window&) override { calls.push_back("move"); }
    void windowDidResize(Window&) override { calls.push_back("resize"); }
};

WindowChrome titled() {
    WindowChrome chrome;
    chrome.style = WindowStyle::titled;
    return chrome;
}

TEST(HeadlessWindow, ListsOpenWindowsInOrderAndFrontsWithoutKey) {
    auto factory = std::make_shared<HeadlessWindowFactory>();
    auto a = factory->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 100, 100), titled());
    auto b = factory->makeHeadlessWindow(WindowKind::panel, Rect(0, 0, 100, 100), titled());
    auto c = factory->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 100, 100), titled());
    // A closed window drops out of the factory's list, and the others keep the order in which they
    // were made.
    b->close();
    EXPECT_EQ(factory->listWindows(), (std::vector<std::shared_ptr<Window>>{a, c}));
    a->makeKeyAndOrderFront();
    // Brings the window to the front without taking key status, so "a" remains the key window.
    c->orderFrontRegardless();
    EXPECT_TRUE(c->isVisible());
    EXPECT_FALSE(c->isKeyWindow());
    EXPECT_TRUE(a->isKeyWindow());
}

TEST(HeadlessEventMonitor, PassesOrSwallowsByMask) {
    HeadlessEventMonitor monitor;
    std::vector<MonitoredEventType> seen;
    const auto keys =
        monitor.addLocalMonitor(EventMask::keyDown, [&](const MonitoredEvent& e) -> std::optional<MonitoredEvent> {
            seen.push_back(e.type);
            // An empty result swallows the event, so deliver returns nothing for it. Returning the
            // event would pass it on.
            return std::nullopt;
        });
    const MonitoredEvent key{MonitoredEventType::keyDown, KeyCode::escape, 0};
    const MonitoredEvent moved{MonitoredEventType::mouseMoved, 0, 0};
    EXPECT_FALSE(monitor.deliver(key));
    // The mask covers key presses only, so this event comes back unchanged and the handler doesn't
    // see it.
    EXPECT_EQ(monitor.deliver(moved), moved);
    EXPECT_EQ(seen, std::vector<MonitoredEventType>{MonitoredEventType::keyDown});
    monitor.removeMonitor(keys);
    // Removing the same monitor twice is allowed, and the second call changes nothing.
    monitor.removeMonitor(keys);
    EXPECT_EQ(monitor.deliver(key), key);
    EXPECT_EQ(monitor.monitorCount(), 0u);
}

TEST(HeadlessWindow, KeepsOneKeyWindowAndTellsDelegates) {
    auto factory = std::make_shared<HeadlessWindowFactory>();
    auto a = factory->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 100, 100), titled());
    auto b = factory->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 100, 100), titled());
    auto da = std::make_shared<RecordingDelegate>();
    auto db = std::make_shared<RecordingDelegate>();
    a->setDelegate(da);
    b->setDelegate(db);
    a->makeKeyAndOrderFront();
    b->makeKeyAndOrderFront();
    EXPECT_FALSE(a->isKeyWindow());
    EXPECT_TRUE(b->isKeyWindow());
    // The first window becomes key and then resigns when the second takes over. Without the resign
    // call, its owner would go on believing it has the keyboard.
    EXPECT_EQ(da->calls, (std::vector<std::string>{"key", "resign"}));
    // The left edge goes from 0 to 5 and the height from 100 to 120, so this one call reports both
    // a move and a resize, in that order.
    a->setFrame(Rect(5, 0, 100, 120), false);
    EXPECT_EQ(da->calls.back(), "resize");
    EXPECT_EQ(da->calls[da->calls.size() - 2], "move");
}

TEST(HeadlessWindow, PerformCloseAsksTheDelegateAndNeedsACloseButtonOrKeyboardClose) {
    auto factory = std::make_shared<HeadlessWindowFactory>();
    // With the default chrome performClose does nothing, and the delegate isn't even asked.
    auto plain = factory->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 10, 10), {});
    auto d = std::make_shared<RecordingDelegate>();
    plain->setDelegate(d);
    plain->performClose();
    EXPECT_TRUE(d->calls.empty());
    EXPECT_FALSE(plain->isClosed());
    WindowChrome keyboardClose;
    keyboardClose.supportsKeyboardClose = true;
    auto w = factory->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 10, 10), keyboardClose);
    w->setDelegate(d);
    // The delegate can veto: the window stays open and gets no willClose. The same window is then
    // closed once the answer changes.
    d->allowClose = false;
    w->performClose();
    EXPECT_FALSE(w->isClosed());
    d->allowClose = true;
    w->performClose();
    EXPECT_TRUE(w->isClosed());
    // The refused attempt adds one shouldClose, and the accepted one adds shouldClose and
    // willClose. The plain window shares this delegate and added nothing.
    EXPECT_EQ(d->calls, (std::vector<std::string>{"shouldClose", "shouldClose", "willClose"}));
}

TEST(HeadlessWebView, DeliversMessagesOnlyToRegisteredNamesAndKnowsItsWindow) {
    struct Handler : ScriptMessageHandler {
        std::vector<ScriptMessage> got;
        void didReceiveScriptMessage(const ScriptMessage& m) override { got.push_back(m); }
    };
    HeadlessWebViewFactory views;
    auto controller = views.makeContentController();
    auto handler = std::make_shared<Handler>();
    EXPECT_TRUE(controller->addScriptMessageHandler(handler, "a"));
    // A name takes one handler at a time, so a second registration is refused until the first is
    // removed.
    EXPECT_FALSE(controller->addScriptMessageHandler(handler, "a"));
    WebViewConfiguration config;
    config.contentController = controller;
    auto view = std::dynamic_pointer_cast<HeadlessWebView>(views.makeWebView(config));
    EXPECT_TRUE(view->postMessage("a", Json{{"x", 1}}));
    EXPECT_FALSE(view->postMessage("b", Json()));
    ASSERT_EQ(handler->got.size(), 1u);
    // The message refers to its view weakly, so keeping received messages doesn't keep the view
    // alive. It has to be locked before use.
    EXPECT_EQ(handler->got[0].webView.lock(), view);
    controller->removeScriptMessageHandler("a");
    EXPECT_FALSE(view->postMessage("a", Json()));

    auto windows = std::make_shared<HeadlessWindowFactory>();
    auto window = windows->makeWindow(WindowKind::window, Rect(0, 0, 10, 10), titled());
    window->setContentWebView(view);
    // Setting the content view also tells the view which window holds it.
    EXPECT_EQ(view->window(), window);
    view->evaluateScript("1");
    // Taking the scripts hands them over and empties the record, so a later check sees only newer
    // ones.
    EXPECT_EQ(view->takeEvaluatedScripts(), std::vector<std::string>{"1"});
    EXPECT_TRUE(view->evaluatedScripts().empty());
}

TEST(HeadlessMenuPopUp, ChoosingRunsTheItemThenCloses) {
    HeadlessMenuPopUp popUp;
    std::vector<std::string> seen;
    auto menu = std::make_shared<Menu>();
    auto item = std::make_shared<ClosureMenuItem>("Go");
    item->handler = [&] { seen.push_back("click"); };
    auto disabled = std::make_shared<ClosureMenuItem>("No");
    disabled->setEnabled(false);
    menu->addItem(item);
    menu->addItem(disabled);
    popUp.popUp(menu, Point{1, 2}, [&] { seen.push_back("closed"); });
    // Positions count from 0, so this is the disabled item. It can't be chosen, and the menu stays
    // open for the next choice.
    EXPECT_FALSE(popUp.choose({1}));
    EXPECT_TRUE(popUp.choose({0}));
    // The item's handler runs before the closing callback. Neither ran for the refused choice.
    EXPECT_EQ(seen, (std::vector<std::string>{"click", "closed"}));
    // Choosing an item already closed the menu, so there is nothing left to dismiss.
    EXPECT_FALSE(popUp.dismiss());
}

TEST(LocalNotificationCenter, DeliversByNameUntilRemoved) {
    LocalNotificationCenter center;
    std::vector<std::string> got;
    auto id = center.addObserver("n", [&](const std::string&, const Json& info) { got.push_back(info.dump()); });
    center.post("other", Json(1));
    center.post("n", Json(2));
    center.removeObserver(id);
    center.post("n", Json(3));
    // Only the post of 2 arrives: 1 went out under another name, and 3 came after the observer was
    // removed.
    EXPECT_EQ(got, std::vector<std::string>{"2"});
}

TEST(UserDefaultsWindowPreferences, ReadsTheTwoDoubleClickKeys) {
    auto defaults = std::make_shared<MemoryUserDefaults>();
    UserDefaultsWindowPreferences prefs(defaults);
    // A key that isn't set gives an empty value, which a caller can tell apart from an explicit
    // choice.
    EXPECT_EQ(prefs.actionOnDoubleClick(), std::nullopt);
    EXPECT_EQ(prefs.miniaturizeOnDoubleClick(), std::nullopt);
    defaults->set("AppleActionOnDoubleClick", Json(5));  // not a string: no action
    // Changed after the preferences object was made, so values must be read at each call and not
    // stored at construction. The number 1 counts as true.
    defaults->set("AppleMiniaturizeOnDoubleClick", Json(1));
    EXPECT_EQ(prefs.actionOnDoubleClick(), std::nullopt);
    EXPECT_EQ(prefs.miniaturizeOnDoubleClick(), true);
    defaults->set("AppleActionOnDoubleClick", Json("None"));
    // A text value is set but doesn't count as true, so the answer is false and not empty.
    defaults->set("AppleMiniaturizeOnDoubleClick", Json("yes"));
    EXPECT_EQ(prefs.actionOnDoubleClick(), "None");
    EXPECT_EQ(prefs.miniaturizeOnDoubleClick(), false);
}

}  // namespace
}  // namespace qiro
