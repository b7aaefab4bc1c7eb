#include "SessionFixture.h"

#include "support/LogCapture.h"

#include <csignal>

namespace qiro::test {
namespace {

// Two side-by-side displays; the pointer on the second.
void twoDisplays(SessionRig& r) {
    r.setScreens({screen(1, Rect(0, 0, 1440, 900), 2), screen(2, Rect(1440, 0, 1920, 1080), 1)});
    r.h.headlessInput->setMouseLocation({2000, 500});
}

TEST(CaptureSession, EveryEndingCompletesOnceAndLeavesNothing) {
    struct Case {
        const char* name;
        bool forOCR;
        std::function<void(SessionRig&)> end;
        std::string code;  // empty: success
        bool task = false;
        bool ocr = false;
    };
    auto post = [](Json body) {
        return [body](SessionRig& r) { r.coordinator->overlayDone(body, r.overlayWindow(2)); };
    };
    const std::vector<Case> cases = {
        {"bad payload", false, post(Json::array({1, 2})), "capture_failed"},
        {"empty base64", false, post(Json{{"base64", ""}, {"just_copy", true}}), "cancelled"},
        {"base64 not text", false, post(Json{{"base64", 5}}), "cancelled"},
        {"undecodable", false, post(Json{{"base64", "iVBOR\nw0KGgo="}}), "capture_failed"},
        {"prefix only", false, post(Json{{"base64", "data:image/png;base64,"}}), "capture_failed"},
        {"not a PNG", false, post(Json{{"base64", base64Encode("GIF89a....")}}), "capture_failed"},
        {"saved task", false,
         [](SessionRig& r) {
             r.coordinator->overlayDone(Json{{"base64", r.pngBase64()}}, r.overlayWindow(2));
         },
         "", true},
        {"OCR selection", true,
         [](SessionRig& r) {
             r.coordinator->overlayDone(Json{{"base64", r.pngBase64()}}, r.overlayWindow(2));
         },
         "", false, true},
        {"failed load", false,
         [](SessionRig& r) { r.overlayView(1)->simulateNavigationFailure(Error("WebKit", -1, "gone"), true); },
         "capture_failed"},
        {"content process end", false, [](SessionRig& r) { r.overlayView(2)->simulateContentProcessTermination(); },
         "capture_failed"},
        {"Escape, page not answering", false,
         [](SessionRig& r) {
             EXPECT_FALSE(r.monitor->deliver({MonitoredEventType::keyDown, KeyCode::escape, 0}));
             r.h.loop.advance(millis(999));
             EXPECT_TRUE(r.results.empty());
             r.h.loop.advance(millis(1));
         },
         "cancelled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r;
        twoDisplays(r);
        r.freezesSucceed();
        r.start(CaptureType::area, c.forOCR);
        r.h.loop.runUntilIdle();
        ASSERT_EQ(r.coordinator->overlays().size(), 2u);
        c.end(r);
        r.h.loop.runUntilIdle();
        // A second result after the ending changes nothing.
        r.coordinator->overlayDone(Json{{"base64", r.pngBase64()}}, nullptr);
        r.h.loop.advance(seconds(2));
        ASSERT_EQ(r.results.size(), 1u);
        const auto& result = r.results[0];
        EXPECT_EQ(result.success, c.code.empty());
        if (!c.code.empty()) {
            EXPECT_EQ(result.dictionary(), (Json{{"success", false}, {"code", c.code}}));
        }
        EXPECT_EQ(result.task.has_value(), c.task);
        EXPECT_EQ(result.ocrSelection.has_value(), c.ocr);
        EXPECT_EQ(r.h.taskCount(), c.task ? 1u : 0u);
        r.expectNothingLeft();
    }
}

TEST(CaptureSession, SetUpFailuresAndFreezeEndingsOfOCRSessions) {
    {
        SCOPED_TRACE("no display");
        SessionRig r;
        LogCapture logs;
        r.start();
        r.h.loop.runUntilIdle();
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].code, "capture_failed");
        EXPECT_TRUE(logs.containsSubstring("start failed: no display"));
        r.expectNothingLeft();
    }
    {
        SCOPED_TRACE("every OCR freeze fails");
        SessionRig r;
        twoDisplays(r);  // the default script exits 0 without a file
        r.start(CaptureType::area, true);
        r.h.loop.runUntilIdle();
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].code, "capture_failed");
        r.expectNothingLeft();
    }
    {
        SCOPED_TRACE("OCR freeze time-out: hung tools killed at their limit");
        SessionRig r;
        twoDisplays(r);
        r.nextFreezeHangs();
        r.nextFreezeHangs();
        r.start(CaptureType::area, true);
        r.h.loop.runUntilIdle();
        r.h.loop.advance(seconds(9.9));
        EXPECT_TRUE(r.results.empty());
        r.h.loop.advance(millis(100));
        ASSERT_EQ(r.results.size(), 1u);
        EXPECT_EQ(r.results[0].code, "capture_failed");
        for (auto& child : r.h.scripted->children()) EXPECT_EQ(child->signals(), std::vector<int>{SIGTERM});
        r.expectNothingLeft();
    }
    {
        SCOPED_TRACE("an area session goes on with the displays that froze; failed ones are still revealed");
        SessionRig r;
        twoDisplays(r);
        r.freezesSucceed();
        r.h.scripted->push({});  // display 1: exits without a file
        r.start();
        r.h.loop.runUntilIdle();
        EXPECT_TRUE(r.results.empty());
        EXPECT_EQ(r.overlayWindow(1)->alphaValue(), 1.0);
        EXPECT_EQ(r.overlayWindow(2)->alphaValue(), 1.0);
        EXPECT_TRUE(r.coordinator->hasKeyMonitor());
        // The frozen display's overlay shows the screen as copied at its freeze natively behind the page; the
        // failed one has no backdrop at all.
        auto window = [&](uint32_t id) { return std::static_pointer_cast<HeadlessWindow>(r.overlayWindow(id)); };
        EXPECT_EQ(window(1)->backdropImage(), std::nullopt);
        EXPECT_FALSE(window(1)->backdropFromScreen());
        EXPECT_EQ(window(2)->backdropImage(), std::nullopt);
        EXPECT_TRUE(window(2)->backdropFromScreen());
    }
}

TEST(CaptureSession, CurrentDisplayIsRevealedFirstAndTheOthersFollowIt) {
    SessionRig r;
    r.setScreens(
        {screen(1, Rect(0, 0, 1440, 900)), screen(2, Rect(1440, 0, 1440, 900)), screen(3, Rect(2880, 0, 1440, 900))});
    r.h.headlessInput->setMouseLocation({2000, 100});  // display 2
    for (int i = 0; i < 3; ++i) r.nextFreezeHangs();
    r.start(CaptureType::allInOne);
    r.h.loop.runUntilIdle();
    ASSERT_EQ(r.coordinator->overlays().size(), 3u);
    for (uint32_t id : {1u, 2u, 3u}) {
        auto w = r.overlayWindow(id);
        EXPECT_EQ(w->alphaValue(), 0.0);
        EXPECT_TRUE(w->ignoresMouseEvents());
        EXPECT_TRUE(w->isVisible());  // in place, invisible, clicks go through
        EXPECT_EQ(w->frame(), r.h.headlessScreens->screens()[id - 1].frame);
        // Its display is copied as its tool starts, before anything of the session is shown.
        EXPECT_TRUE(std::static_pointer_cast<HeadlessWindow>(w)->backdropFromScreen());
    }
    EXPECT_NE(r.coordinator->overlays().at(2)->webViewController()->route().hashSuffix->find("is_current=true"),
              std::string::npos);
    r.finishChild(2);  // display 3
    r.finishChild(0);  // display 1
    for (uint32_t id : {1u, 3u}) EXPECT_EQ(r.overlayWindow(id)->alphaValue(), 0.0);
    EXPECT_FALSE(r.coordinator->hasKeyMonitor());
    r.finishChild(1);  // display 2, the current one
    for (uint32_t id : {1u, 2u, 3u}) {
        EXPECT_EQ(r.overlayWindow(id)->alphaValue(), 1.0);
        EXPECT_FALSE(r.overlayWindow(id)->ignoresMouseEvents());
    }
    EXPECT_TRUE(r.overlayWindow(2)->isKeyWindow());
    EXPECT_EQ(r.monitor->monitorCount(), 1u);
    EXPECT_EQ(r.monitor->masks(), std::vector<uint64_t>{1056});
    // Image events in finishing order, without image text.
    std::vector<uint32_t> order;
    for (auto& e : r.h.events->events()) {
        if (e.event != "overlay_display_image_ready") continue;
        EXPECT_EQ(e.configs, (Json{{"win_id", "__native__"}}));
        EXPECT_FALSE(e.args[0].contains("image_b64"));
        order.push_back(e.args[0]["display_id"].get<uint32_t>());
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{3, 1, 2}));
    // Each revealed overlay keeps its own display's copy behind its page (the tool's file is the page's).
    for (uint32_t id : {1u, 2u, 3u}) {
        auto w = std::static_pointer_cast<HeadlessWindow>(r.overlayWindow(id));
        EXPECT_TRUE(w->backdropFromScreen());
        EXPECT_EQ(w->backdropImage(), std::nullopt);
    }
}

// An overlay shows its display's copy as soon as the display's tool has read the screen, before the tool's file is
// written; the current display's first, the others after it. The file's event follows; a tool that fails after its
// grab leaves its overlay without the copy.
TEST(CaptureSession, OverlaysAreRevealedOnceTheirToolsHaveReadTheScreen) {
    SessionRig r;
    twoDisplays(r);  // display 2 is the current one
    r.nextFreezeHangs();
    r.nextFreezeHangs();
    r.start();
    r.h.loop.runUntilIdle();
    auto window = [&](uint32_t id) { return std::static_pointer_cast<HeadlessWindow>(r.overlayWindow(id)); };
    auto imageEvents = [&] {
        std::vector<uint32_t> ids;
        for (auto& e : r.h.events->events()) {
            if (e.event == "overlay_display_image_ready") ids.push_back(e.args[0]["display_id"].get<uint32_t>());
        }
        return ids;
    };
    const auto children = r.h.scripted->children();
    ASSERT_EQ(children.size(), 2u);
    children[0]->closeOutput();  // display 1 has its grab: it waits for the current display
    r.h.loop.runUntilIdle();
    EXPECT_EQ(window(1)->alphaValue(), 0.0);
    children[1]->closeOutput();  // display 2 has its grab
    r.h.loop.runUntilIdle();
    for (uint32_t id : {1u, 2u}) {
        EXPECT_EQ(window(id)->alphaValue(), 1.0) << id;
        EXPECT_TRUE(window(id)->backdropFromScreen()) << id;
    }
    EXPECT_TRUE(window(2)->isKeyWindow());
    EXPECT_TRUE(r.coordinator->hasKeyMonitor());
    EXPECT_TRUE(imageEvents().empty()) << "no file yet";

    r.finishChild(1);
    EXPECT_EQ(imageEvents(), std::vector<uint32_t>{2});
    EXPECT_TRUE(window(2)->backdropFromScreen());
    children[0]->finish(ProcessExit{ProcessExit::Reason::exited, 1});  // no file
    r.h.loop.runUntilIdle();
    EXPECT_EQ(imageEvents(), std::vector<uint32_t>{2});
    EXPECT_EQ(window(1)->alphaValue(), 1.0);
    EXPECT_FALSE(window(1)->backdropFromScreen());
    EXPECT_EQ(window(1)->backdropImage(), std::nullopt);
    EXPECT_TRUE(r.results.empty());
}

// Every display's still image is the screen as it was when the capture was asked for. Making an overlay key (on the
// desktop: the seat grab and the input focus) takes the focus from the window that had it, which redraws as
// inactive; so no overlay is key and no key monitor listens until every display's tool has read its screen or
// failed, in whatever order they end. Meanwhile the overlays are revealed as their displays are read, the current
// display's first, and the pointer moves the key nowhere.
TEST(CaptureSession, NoOverlayTakesTheKeysBeforeEveryDisplayIsRead) {
    struct Case {
        std::vector<size_t> order;  // children (display ids 1, 2, 3) in the order their reads end
        bool lastFails;             // the last one exits without a file instead of reading
    };
    const std::vector<Case> cases = {{{0, 1, 2}, false}, {{0, 2, 1}, false}, {{1, 0, 2}, false}, {{1, 2, 0}, false},
                                     {{2, 0, 1}, false}, {{2, 1, 0}, false}, {{1, 0, 2}, true},  {{0, 2, 1}, true}};
    const MonitoredEvent moved{MonitoredEventType::mouseMoved, 0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.order) + (c.lastFails ? " last fails" : ""));
        SessionRig r;
        r.setScreens({screen(1, Rect(0, 0, 1440, 900)), screen(2, Rect(1440, 0, 1440, 900)),
                      screen(3, Rect(2880, 0, 1440, 900))});
        r.h.headlessInput->setMouseLocation({2000, 100});  // display 2 is the current one
        for (int i = 0; i < 3; ++i) r.nextFreezeHangs();
        r.start();
        r.h.loop.runUntilIdle();
        const auto children = r.h.scripted->children();
        ASSERT_EQ(children.size(), 3u);
        std::set<uint32_t> read;
        for (size_t step = 0; step < c.order.size(); ++step) {
            const size_t child = c.order[step];
            const bool last = step + 1 == c.order.size();
            if (last && c.lastFails) {
                children[child]->finish(ProcessExit{ProcessExit::Reason::exited, 1});
            } else {
                children[child]->closeOutput();
            }
            r.h.loop.runUntilIdle();
            read.insert(static_cast<uint32_t>(child + 1));
            for (uint32_t id : {1u, 2u, 3u}) {
                EXPECT_EQ(r.overlayWindow(id)->alphaValue(), read.contains(id) && read.contains(2u) ? 1.0 : 0.0)
                    << "display " << id << " after step " << step;
            }
            if (last) break;
            EXPECT_FALSE(r.windows->keyWindow()) << "a key window after step " << step;
            EXPECT_FALSE(r.coordinator->hasKeyMonitor());
            EXPECT_EQ(r.monitor->monitorCount(), 0u);
            r.h.headlessInput->setMouseLocation({2000, 100});
            EXPECT_TRUE(r.monitor->deliver(moved));
            EXPECT_FALSE(r.windows->keyWindow()) << "a key window after the pointer moved";
        }
        EXPECT_TRUE(r.overlayWindow(2)->isKeyWindow());
        EXPECT_TRUE(r.coordinator->hasKeyMonitor());
        EXPECT_EQ(r.monitor->monitorCount(), 1u);
        EXPECT_TRUE(r.results.empty());
    }
}

// A display whose tool hangs does not keep the keyboard from the person: the current display's overlay takes the
// keys at their limit after it was revealed, while the hung display's overlay stays invisible and never key; a key
// or a move of the pointer over it goes to the key overlay. The hung display is revealed when it is read at last.
TEST(CaptureSession, HungDisplayKeepsTheKeysBackOnlyUntilTheirLimit) {
    SessionRig r;
    twoDisplays(r);  // display 2 is the current one
    r.nextFreezeHangs();
    r.nextFreezeHangs();
    r.start(CaptureType::allInOne);
    r.h.loop.runUntilIdle();
    const auto children = r.h.scripted->children();
    ASSERT_EQ(children.size(), 2u);
    r.finishChild(1);  // display 2 read and written; display 1 hangs
    EXPECT_EQ(r.overlayWindow(2)->alphaValue(), 1.0);
    r.h.loop.advance(CaptureCoordinator::kTakeKeysLimit - millis(1));
    EXPECT_FALSE(r.windows->keyWindow());
    EXPECT_FALSE(r.coordinator->hasKeyMonitor());
    r.h.loop.advance(millis(1));
    EXPECT_TRUE(r.overlayWindow(2)->isKeyWindow());
    EXPECT_EQ(r.monitor->monitorCount(), 1u);
    EXPECT_EQ(r.overlayWindow(1)->alphaValue(), 0.0);

    r.h.headlessInput->setMouseLocation({100, 100});  // over the hung display
    EXPECT_TRUE(r.monitor->deliver({MonitoredEventType::mouseMoved, 0, 0}));
    EXPECT_FALSE(r.overlayWindow(1)->isKeyWindow());
    EXPECT_FALSE(r.monitor->deliver({MonitoredEventType::keyDown, KeyCode::s, 0}));
    ASSERT_FALSE(r.h.events->events().empty());
    EXPECT_EQ(r.h.events->events().back().event, "overlay_on_key_s");
    EXPECT_EQ(r.h.events->events().back().args, Json::array({Json{{"display_id", 2}}}));

    r.finishChild(0);
    EXPECT_EQ(r.overlayWindow(1)->alphaValue(), 1.0);
    EXPECT_TRUE(r.overlayWindow(2)->isKeyWindow());
    EXPECT_EQ(r.monitor->monitorCount(), 1u);
    EXPECT_TRUE(r.results.empty());
}

// Until an overlay has drawn its first frame the screen below it still shows, the window that had the focus
// among it: the keys are taken once every display is read and every revealed overlay is on the screen, or at
// their limit when a first frame is that slow.
TEST(CaptureSession, KeysWaitForEveryRevealedOverlaysFirstFrame) {
    for (const bool framesCome : {true, false}) {
        SCOPED_TRACE(framesCome ? "frames drawn late" : "frames never drawn");
        SessionRig r;
        twoDisplays(r);
        r.windows->holdFirstFrames(true);
        r.freezesSucceed();
        r.start();
        r.h.loop.runUntilIdle();
        auto window = [&](uint32_t id) { return std::static_pointer_cast<HeadlessWindow>(r.overlayWindow(id)); };
        ASSERT_EQ(r.coordinator->freezeResultCount(), 2u);
        for (uint32_t id : {1u, 2u}) EXPECT_EQ(window(id)->alphaValue(), 1.0);
        EXPECT_FALSE(r.windows->keyWindow());
        EXPECT_FALSE(r.coordinator->hasKeyMonitor());
        if (framesCome) {
            window(2)->simulateFirstFrameDrawn();
            r.h.loop.runUntilIdle();
            EXPECT_FALSE(r.windows->keyWindow()) << "display 1's overlay has not drawn yet";
            window(1)->simulateFirstFrameDrawn();
            r.h.loop.runUntilIdle();
        } else {
            r.h.loop.advance(CaptureCoordinator::kTakeKeysLimit);
        }
        EXPECT_TRUE(window(2)->isKeyWindow());
        EXPECT_EQ(r.monitor->monitorCount(), 1u);
    }
}

// Each display's tool is told the name of its overlay's screen copy, to put what it reads there: the overlay's first
// frame and the file the page draws are one read of the screen.
TEST(CaptureSession, EachToolIsToldItsOverlaysScreenCopy) {
    SessionRig r;
    twoDisplays(r);
    r.nextFreezeHangs();
    r.nextFreezeHangs();
    r.start();
    r.h.loop.runUntilIdle();
    const auto launches = r.h.scripted->launches();
    ASSERT_EQ(launches.size(), 2u);
    for (const auto& spec : launches) {
        const auto id = static_cast<uint32_t>(std::stoul(std::filesystem::path(spec.arguments.back()).stem().string()));
        const auto copy = r.overlayWindow(id)->screenCopyName();
        ASSERT_TRUE(copy) << id;
        EXPECT_EQ(spec.environment, std::vector<std::string>{"QIRO_SCREENCAPTURE_COPY=" + *copy}) << id;
    }
    EXPECT_NE(r.overlayWindow(1)->screenCopyName(), r.overlayWindow(2)->screenCopyName());
}

TEST(CaptureSession, HiddenToolbarDelaysTheFreezeBy80ms) {
    SessionRig r;
    twoDisplays(r);
    r.freezesSucceed();
    r.start(CaptureType::area, false, true, std::nullopt, true);
    r.h.loop.runUntilIdle();
    EXPECT_EQ(r.sessionFolders(), 1u);
    EXPECT_TRUE(r.h.scripted->launches().empty());
    r.h.loop.advance(millis(79));
    EXPECT_TRUE(r.h.scripted->launches().empty());
    r.h.loop.advance(millis(1));
    EXPECT_EQ(r.h.scripted->launches().size(), 2u);
}

TEST(CaptureSession, StagedPreFreezeReplacesOneFreezeAndIsDeletedAtTheEnd) {
    for (bool fileExists : {true, false}) {
        SCOPED_TRACE(fileExists);
        SessionRig r;
        twoDisplays(r);
        r.freezesSucceed();
        const auto snapshot = r.h.dir.path() / "pre.png";
        if (fileExists) writeWholeFile(snapshot, *r.h.codec->encodePng(Image{1, 1, false, {1, 2, 3, 255}}));
        r.start(CaptureType::area, false, true, PreFreezeSnapshot{1, snapshot});
        r.h.loop.runUntilIdle();
        EXPECT_EQ(r.h.scripted->launches().size(), fileExists ? 1u : 2u);
        std::optional<Json> record;
        r.coordinator->getDisplayImage(1, [&](std::optional<Json> j) { record = j; });
        ASSERT_TRUE(record);
        EXPECT_EQ((*record)["image_path"] == snapshot.string(), fileExists);
        // The staged image is display 1's backdrop too (the screen no longer shows what it holds).
        auto window = std::static_pointer_cast<HeadlessWindow>(r.overlayWindow(1));
        EXPECT_EQ(window->backdropFromScreen(), !fileExists);
        EXPECT_EQ(window->backdropImage().has_value(), fileExists);
        r.coordinator->overlayDone(Json{{"base64", ""}}, r.overlayWindow(1));
        r.expectNothingLeft();
        EXPECT_FALSE(std::filesystem::exists(snapshot));
    }
}

TEST(CaptureSession, DisplayImageRequests) {
    SessionRig r;
    twoDisplays(r);
    std::vector<std::optional<Json>> got;
    auto ask = [&](uint32_t id) {
        r.coordinator->getDisplayImage(id, [&](std::optional<Json> j) { got.push_back(j); });
    };
    ask(1);  // no session: nothing at once
    ASSERT_EQ(got.size(), 1u);
    EXPECT_FALSE(got[0]);
    r.nextFreezeHangs();
    r.nextFreezeHangs();
    r.start();
    r.h.loop.runUntilIdle();
    ask(1);
    ask(2);
    ask(7);  // no such display: waits for the end
    EXPECT_EQ(got.size(), 1u);
    r.finishChild(0);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_TRUE(got[1]);
    EXPECT_EQ((*got[1])["display_id"], 1);
    EXPECT_EQ((*got[1])["image_b64"], "");
    EXPECT_EQ((*got[1])["bounds"], (Json{{"x", 0.0}, {"y", 0.0}, {"width", 1440.0}, {"height", 900.0}}));
    EXPECT_TRUE(std::filesystem::exists((*got[1])["image_path"].get<std::string>()));
    r.finishChild(1, false);  // display 2 fails
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[2]);
    ask(1);  // frozen already: at once
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[3]);
    // A frozen display whose screen has gone gives nothing.
    r.setScreens({screen(2, Rect(1440, 0, 1920, 1080), 1)});
    ask(1);
    EXPECT_FALSE(got.back());
    r.coordinator->overlayDone(Json{{"base64", ""}}, r.overlayWindow(1));
    ASSERT_EQ(got.size(), 6u);  // the request for display 7 ends with the session
    EXPECT_FALSE(got[5]);
    r.expectNothingLeft();
}

TEST(CaptureSession, DuplicateAndOverlappingDisplays) {
    struct Case {
        const char* name;
        std::vector<ScreenInfo> screens;
        size_t overlays;
    };
    const std::vector<Case> cases = {
        {"same display id twice", {screen(1, Rect(0, 0, 800, 600)), screen(1, Rect(800, 0, 800, 600))}, 1},
        {"mirrored overlap", {screen(1, Rect(0, 0, 800, 600)), screen(2, Rect(100, 100, 800, 600))}, 1},
        {"shared edge", {screen(1, Rect(0, 0, 800, 600)), screen(2, Rect(800, 0, 800, 600))}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionRig r;
        r.setScreens(c.screens);
        r.freezesSucceed();
        r.start();
        r.h.loop.runUntilIdle();
        EXPECT_EQ(r.coordinator->overlays().size(), c.overlays);
        EXPECT_EQ(r.h.scripted->launches().size(), c.overlays);
    }
}

TEST(CaptureSession, SecondStartIsRefusedAndLateResultsOfAnOldSessionAreIgnored) {
    SessionRig r;
    twoDisplays(r);
    r.nextFreezeHangs();
    r.nextFreezeHangs();
    r.start();
    r.h.loop.runUntilIdle();
    const auto refused = r.h.dir.path() / "refused.png";
    writeWholeFile(refused, "x");
    r.start(CaptureType::area, false, true, PreFreezeSnapshot{1, refused});
    ASSERT_EQ(r.results.size(), 1u);
    EXPECT_EQ(r.results[0].code, "capture_in_progress");
    EXPECT_FALSE(std::filesystem::exists(refused));
    EXPECT_EQ(r.coordinator->overlays().size(), 2u);

    // The page cancels while both freezes still run; a new session starts.
    r.coordinator->overlayDone(Json{{"base64", ""}}, r.overlayWindow(2));
    r.h.loop.runUntilIdle();
    ASSERT_EQ(r.results.size(), 2u);
    r.freezesSucceed();
    r.nextFreezeHangs();
    r.nextFreezeHangs();
    r.start();
    r.h.loop.runUntilIdle();
    ASSERT_EQ(r.coordinator->overlays().size(), 2u);
    r.h.events->clear();
    // The old session's children end now: no event, no reveal, no file left.
    const auto oldFile = r.h.scripted->launches().at(0).arguments.back();
    r.finishChild(0);
    r.finishChild(1);
    EXPECT_TRUE(r.eventNames().empty());
    EXPECT_EQ(r.overlayWindow(2)->alphaValue(), 0.0);
    EXPECT_FALSE(std::filesystem::exists(oldFile));
    EXPECT_EQ(r.coordinator->freezeResultCount(), 0u);
    r.finishChild(3);
    EXPECT_EQ(r.overlayWindow(2)->alphaValue(), 1.0);
}

TEST(CaptureSession, StartAfterLeftoversResetsThem) {
    SessionRig r;
    twoDisplays(r);
    r.freezesSucceed();
    LogCapture logs;
    WindowChrome chrome;
    chrome.identifier = OverlayWindowController::overlayWindowIdentifier();
    auto stray = r.windows->makeHeadlessWindow(WindowKind::panel, Rect(0, 0, 10, 10), chrome);
    stray->orderFrontRegardless();
    r.start();
    EXPECT_TRUE(logs.containsSubstring("reset stale overlay state tracked=0 stray=true"));
    EXPECT_FALSE(stray->isVisible());
    r.h.loop.runUntilIdle();
    EXPECT_TRUE(stray->isClosed());
    EXPECT_EQ(r.coordinator->overlays().size(), 2u);
}

TEST(CaptureSession, OverlayResultSendersAndItsEffects) {
    SessionRig r;
    twoDisplays(r);
    r.freezesSucceed();
    r.start(CaptureType::area, false, /*mute=*/false);
    r.h.loop.runUntilIdle();
    const Json body{{"base64", "data:image/png;base64," + r.pngBase64(6, 4)}, {"just_copy", true}};
    // No sender, and a window that is not an overlay of the session: ignored, the session goes on.
    r.coordinator->overlayDone(body, nullptr);
    auto foreign = r.windows->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 10, 10), WindowChrome{});
    r.coordinator->overlayDone(body, foreign);
    EXPECT_TRUE(r.results.empty());
    // Through the page's bridge, from display 2's overlay (scale 1).
    r.h.events->clear();
    ASSERT_TRUE(r.overlayView(2)->postMessage("qiro_overlay_done", body));
    r.h.loop.runUntilIdle();
    ASSERT_EQ(r.results.size(), 1u);
    const auto& result = r.results[0];
    ASSERT_TRUE(result.task);
    EXPECT_TRUE(result.justCopy);
    EXPECT_EQ(result.task->scaleFactor, 1);
    EXPECT_EQ(result.task->width, 6);
    EXPECT_EQ(result.dictionary()["data"]["base_image"]["filepath"], result.task->basePngPath);
    // Announced before the overlays are hidden (their key window's focus event follows).
    EXPECT_EQ(r.eventNames(), (std::vector<std::string>{"new_task_added", "win_focus"}));
    EXPECT_EQ(r.h.events->events()[0].args, Json::array({Json{{"task_id", result.task->taskId}}}));
    EXPECT_TRUE(r.h.clipboard->readImage().has_value());
    EXPECT_EQ(r.accessed, std::vector<std::string>{r.h.dataDir().string()});
    // The shutter sound ran once, over the pointer's screen.
    size_t sounds = 0;
    for (auto& spec : r.h.scripted->launches())
        for (auto& a : spec.arguments) sounds += a == "-R2400,540,1,1";
    EXPECT_EQ(sounds, 1u);
    r.expectNothingLeft();
}

TEST(CaptureSession, SelectionScaleAndClipboardRules) {
    struct Case {
        CaptureType type;
        bool justCopy;
        std::optional<bool> setting;
        double scale;
        bool copied;
    };
    const std::vector<Case> cases = {
        {CaptureType::area, false, std::nullopt, 1, false},
        {CaptureType::area, false, true, 1, true},
        {CaptureType::area, true, false, 1, true},
        {CaptureType::allInOne, false, false, 2, false},  // the main screen's scale
    };
    for (const auto& c : cases) {
        SessionRig r;
        twoDisplays(r);
        r.freezesSucceed();
        if (c.setting) r.h.settings->set("save_to_clipboard_after_capture", *c.setting);
        r.start(c.type);
        r.h.loop.runUntilIdle();
        r.coordinator->overlayDone(Json{{"base64", r.pngBase64()}, {"just_copy", c.justCopy}}, r.overlayWindow(2));
        r.h.loop.runUntilIdle();
        ASSERT_EQ(r.results.size(), 1u);
        ASSERT_TRUE(r.results[0].task);
        EXPECT_EQ(r.results[0].task->scaleFactor, c.scale);
        EXPECT_EQ(r.results[0].justCopy, c.justCopy);
        EXPECT_EQ(r.h.clipboard->readImage().has_value(), c.copied);
    }
    // A refused automatic copy is logged with the task; the session still succeeds.
    SessionRig r;
    twoDisplays(r);
    r.freezesSucceed();
    r.h.clipboard->setRefuseWrites(true);
    LogCapture logs;
    r.start();
    r.h.loop.runUntilIdle();
    r.coordinator->overlayDone(Json{{"base64", r.pngBase64()}, {"just_copy", true}}, r.overlayWindow(1));
    ASSERT_EQ(r.results.size(), 1u);
    ASSERT_TRUE(r.results[0].task);
    EXPECT_TRUE(logs.containsSubstring("automatic clipboard copy failed taskId=" + r.results[0].task->taskId));
}

TEST(CaptureSession, OCRSelectionWritesNothingAndTakesTheSenderScale) {
    SessionRig r;
    twoDisplays(r);
    r.freezesSucceed();
    r.h.settings->set("save_to_clipboard_after_capture", true);
    r.start(CaptureType::area, true);
    r.h.loop.runUntilIdle();
    r.h.events->clear();
    r.coordinator->overlayDone(Json{{"base64", r.pngBase64(5, 3)}, {"just_copy", true}}, r.overlayWindow(1));
    ASSERT_EQ(r.results.size(), 1u);
    ASSERT_TRUE(r.results[0].ocrSelection);
    EXPECT_EQ(r.results[0].ocrSelection->image.width, 5);
    EXPECT_EQ(r.results[0].ocrSelection->scaleFactor, 2);
    EXPECT_EQ(r.h.taskCount(), 0u);
    EXPECT_FALSE(r.h.clipboard->readImage().has_value());
    for (auto& name : r.eventNames()) EXPECT_NE(name, "new_task_added");
    r.expectNothingLeft();
}

}  // namespace
}  // namespace qiro::test
