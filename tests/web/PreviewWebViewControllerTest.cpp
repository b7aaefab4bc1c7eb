/*
 * Renders a preview page in a nearly transparent headless window and checks when and how its
 * snapshot is taken. A test starts a render, posts a ready notification from a pool thread and
 * advances the loop's clock by hand, so delays are exact and need no real waiting. The snapshot
 * follows 150 ms after a notification with matching task and window ids, or after a 6 s time-out.
 * The callback writes its outcome into a Result that the test then inspects.
 */
#include "web/PreviewWebViewController.h"

#include "web/WebFixture.h"
#include "web/WebViewController.h"

namespace qiro::test {
namespace {

class Preview : public WebFixture {
protected:
    // Records what the render callback delivered. The call count exposes a repeated callback, and
    // the time comes from the loop's clock, not the wall clock.
    struct Result {
        int calls = 0;
        bool onMain = false;
        Duration at{};
        std::optional<Image> image;
        std::optional<Error> error;
    };

    std::shared_ptr<PreviewWebViewController> make(const std::string& taskId = "20260101_101010_abc",
                                                   Size canvas = {800, 600}) {
        return PreviewWebViewController::make(taskId, canvas, platform, center, loop);
    }
    // The callback keeps a reference to r, so r must outlive any callback that is still due.
    void render(const std::shared_ptr<PreviewWebViewController>& p, Result& r) {
        p->render([this, &r](std::optional<Image> image, std::optional<Error> error) {
            ++r.calls;
            r.onMain = loop.isMainThread();
            r.at = loop.now();
            r.image = std::move(image);
            r.error = std::move(error);
        });
    }
    // Builds the report a page would send for itself. Both ids must match, since two previews of
    // one task share the task id and differ only in the window id.
    static Json ready(const std::shared_ptr<PreviewWebViewController>& p) {
        return Json{{"taskId", p->taskId()}, {"winId", p->webViewController()->winId()}};
    }
    std::shared_ptr<HeadlessWebView> view(const std::shared_ptr<PreviewWebViewController>& p) {
        return headless(p->webViewController()->webView());
    }
    // Posts from a pool thread, as the bridge's action handler does.
    void postFromPool(Json info) {
        // The task uses this flag and info by reference, so the wait below must not be removed:
        // the function would return while the pool thread still needs them.
        std::atomic<bool> posted{false};
        TaskPool::shared().async([&] {
            center->post(PreviewWebViewController::readyNotificationName, info);
            posted = true;
        });
        while (!posted) std::this_thread::yield();
        // Runs the work that the post queued for the main loop, so the 150 ms delay counts from
        // the current loop time.
        loop.runUntilIdle();
    }

    // Googletest builds a new fixture for each test, so every test has its own centre and hears no
    // posts from another.
    std::shared_ptr<LocalNotificationCenter> center = std::make_shared<LocalNotificationCenter>();
};

TEST_F(Preview, BuildsAnInvisiblePageWindowAtTheVisibleOriginWithTheEncodedRoute) {
    // The visible area starts at y 40, not 0, which lets the frame check below tell the visible
    // origin from the screen's origin.
    screens->setScreens({{1, Rect(0, 0, 1440, 900), Rect(0, 40, 1440, 835), 2}});
    auto p = make("a&b#c", {1000.5, 700.25});
    auto other = make("a&b#c");
    const auto& route = p->webViewController()->route();
    EXPECT_EQ(route.hash, "#/preview");
    EXPECT_EQ(route.query, "task_id=a%26b%23c");
    EXPECT_NE(p->webViewController()->winId(), other->webViewController()->winId());
    EXPECT_TRUE(p->webViewController()->transparentBackground());
    EXPECT_FALSE(p->webViewController()->draggableContent());
    ASSERT_EQ(view(p)->loadedUrls().size(), 1u);
    EXPECT_NE(view(p)->loadedUrls()[0].find("?task_id=a%26b%23c#/preview"), std::string::npos);

    auto w = headless(p->window());
    EXPECT_EQ(w->chrome().style, WindowStyle::borderless);
    EXPECT_EQ(w->chrome().level, WindowLevel::normal);
    EXPECT_EQ(w->frame(), Rect(0, 40, 1000.5, 700.25));
    // The window counts as visible although it is almost transparent; ignoring the mouse and not
    // being key keep it from taking input.
    EXPECT_DOUBLE_EQ(w->alphaValue(), 0.01);
    EXPECT_TRUE(w->ignoresMouseEvents());
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->isKeyWindow());
    EXPECT_EQ(p->webViewController()->bridge()->window(), p->window());
    EXPECT_EQ(view(p)->window(), p->window());
}

TEST_F(Preview, CanvasIsClampedAndTheScaleLoweredSoNoBitmapSidePasses16384) {
    struct Row {
        Size given;
        double screenScale;
        Size canvas;
        double scale;
        bool warned;
    };
    // Sides are first cut to 16384, then the scale is lowered until the longer side fits: 10000 x
    // 5000 at scale 2 would be 20000 pixels wide, so the scale becomes 16384 / 10000 = 1.6384.
    // Only a cut side warns. A NaN or zero width replaces both sides with 1600 x 1200, without a
    // warning.
    const Row rows[] = {
        {{800, 600}, 2, {800, 600}, 2, false},           {{1e9, 1e9}, 2, {16384, 16384}, 1, true},
        {{20000, 100}, 1, {16384, 100}, 1, true},        {{10000, 5000}, 2, {10000, 5000}, 1.6384, false},
        {{std::nan(""), 10}, 1, {1600, 1200}, 1, false}, {{0, 10}, 1, {1600, 1200}, 1, false},
    };
    for (const auto& row : rows) {
        // Cleared for each row, or a warning from an earlier row would satisfy the check of a
        // later one.
        logs.sink().clear();
        screens->setScreens({{1, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 900), row.screenScale}});
        auto p = make("t", row.given);
        EXPECT_EQ(p->canvasSize().width, row.canvas.width);
        EXPECT_EQ(p->canvasSize().height, row.canvas.height);
        EXPECT_DOUBLE_EQ(p->snapshotScale(), row.scale);
        EXPECT_EQ(logs.containsSubstring("preview canvas clamped taskId=\"t\""), row.warned);
    }
    // With no screen to ask, the scale falls back to 1 and the window to the origin 0,0.
    screens->setScreens({});
    EXPECT_DOUBLE_EQ(make()->snapshotScale(), 1);
    EXPECT_EQ(headless(make()->window())->frame().origin, (Point{0, 0}));
}

TEST_F(Preview, ReadyWithItsOwnTaskAndWindowSnapshotsOnce150msLaterOnMain) {
    auto p = make("t1", {640, 480});
    Result r;
    render(p, r);
    loop.advance(seconds(1));
    postFromPool(ready(p));
    postFromPool(ready(p));  // twice: still one snapshot
    // Stopping at 149 ms and then adding 1 ms pins the delay exactly. The clock stood at 1 s when
    // the reports came, so the callback runs at 1.15 s.
    loop.advance(millis(149));
    EXPECT_EQ(r.calls, 0);
    loop.advance(millis(1));
    EXPECT_EQ(r.calls, 1);
    EXPECT_TRUE(r.onMain);
    EXPECT_EQ(r.at, seconds(1.15));
    ASSERT_TRUE(r.image);
    EXPECT_FALSE(r.error);
    const auto requests = view(p)->snapshotRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rect, Rect(0, 0, 640, 480));
    EXPECT_DOUBLE_EQ(requests[0].scale, 2);
    // 640 points at scale 2 give 1280 pixels.
    EXPECT_EQ(r.image->width, 1280);

    loop.advance(seconds(10));  // the time-out finds the render done
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(view(p)->snapshotRequests().size(), 1u);
    EXPECT_FALSE(logs.containsSubstring("preview ready timeout"));
}

TEST_F(Preview, OtherNotificationsAreIgnoredAndTheTimeOutSnapshotsAt6_15s) {
    auto p = make("t1");
    auto sibling = make("t1");  // the same task's other renderer
    Result r, s;
    render(p, r);
    render(sibling, s);
    // Each post is wrong for p in one way: another task, the sibling's window, a task id that is a
    // number, no task id, no window id. The second one is a full match for the sibling.
    postFromPool(Json{{"taskId", "t2"}, {"winId", p->webViewController()->winId()}});
    postFromPool(Json{{"taskId", "t1"}, {"winId", sibling->webViewController()->winId()}});
    postFromPool(Json{{"taskId", 1}, {"winId", p->webViewController()->winId()}});
    postFromPool(Json{{"winId", p->webViewController()->winId()}});
    postFromPool(Json{{"taskId", "t1"}});
    EXPECT_EQ(s.calls, 0);
    loop.advance(millis(150));
    EXPECT_EQ(s.calls, 1);  // the sibling took its own notification
    // The clock now stands at 0.15 + 5.99 = 6.14 s: the 6 s time-out has fired, but its 150 ms
    // delay still has 10 ms to run.
    loop.advance(seconds(5.99));
    EXPECT_EQ(r.calls, 0);
    loop.advance(millis(160));
    EXPECT_EQ(r.calls, 1);
    // The step above ends at 6.30 s, yet the recorded time is 6.15 s because the callback reads
    // the clock when it runs.
    EXPECT_EQ(r.at, seconds(6.15));
    EXPECT_TRUE(logs.contains("[WARN][Preview] preview ready timeout taskId=\"t1\""));

    loop.advance(seconds(0.85));  // a report at 7 s is too late
    postFromPool(ready(p));
    loop.advance(seconds(1));
    EXPECT_EQ(r.calls, 1);
    EXPECT_EQ(view(p)->snapshotRequests().size(), 1u);
}

TEST_F(Preview, SnapshotErrorsArePassedOnAndTearDownDetachesAndHides) {
    auto p = make("t1");
    // Set before the render starts, so the snapshot request finds the failure waiting for it.
    view(p)->setSnapshotResult(std::nullopt, Error("WebKit", 3, "snapshot failed"));
    Result r;
    render(p, r);
    postFromPool(ready(p));
    loop.advance(millis(150));
    ASSERT_EQ(r.calls, 1);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->description, "snapshot failed");
    EXPECT_FALSE(r.image);

    // Watches the controller without keeping it alive, so the last check can tell whether
    // something else still holds it.
    std::weak_ptr<PreviewWebViewController> weak = p;
    p->tearDown();
    loop.runUntilIdle();
    EXPECT_FALSE(p->window()->isVisible());
    EXPECT_FALSE(p->webViewController()->bridge()->window());
    EXPECT_FALSE(p->webViewController()->bridge()->webView());
    p.reset();
    // Moves the clock from 0.15 s to 7.15 s, past the 6 s time-out.
    loop.advance(seconds(7));
    EXPECT_TRUE(weak.expired());  // released once the time-out has run
}

}  // namespace
}  // namespace qiro::test
