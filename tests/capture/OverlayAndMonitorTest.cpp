/*
 * Checks what a capture session's overlays do against headless windows, screens and input: the
 * address each page is opened with, how the window is built, how the page's final payload and
 * image are read, and how a monitor turns keys and pointer moves into page events. The table tests
 * call one function per row. The monitor tests build a MonitorRig, which runs a session up to the
 * point where an overlay holds the keyboard, and then feed events through deliver(), where an
 * empty result means the event was swallowed. Time moves only through the rig's loop, so the order
 * of deliver, answer and advance calls decides the outcome.
 */
#include "SessionFixture.h"
#include "support/LogCapture.h"

#include "capture/OverlayResult.h"

namespace qiro::test {
namespace {

// The pointer arrives in screen coordinates, with y growing upwards, and leaves relative to the
// display's top left corner: mx = x - frame.x and my = frame top - y. For {640, 500} on a display
// 900 high that gives mx=640 and my=400.
TEST(OverlayWindow, PageAddress) {
    struct Case {
        const char* name;
        Rect frame;
        std::optional<Point> pointer;
        bool forOCR;
        std::string want;
    };
    // Matches the arguments the loop below keeps fixed (2, 1, "area", true, true), so a row
    // differs only by frame, pointer and OCR flag.
    const std::string base = "?display_id=2&idx=1&type=area&is_current=true&has_image=true";
    // The edge rows fix the rounding and the hit test. 900 - 899.75 = 0.25 rounds to 0, while 900
    // - 899.5 = 0.5 rounds up to 1. With y = 900 the pointer belongs to no row of this display and
    // both parameters are dropped, yet y = 0 is still inside and yields my=900. A negative origin
    // is subtracted like any other: -1000 - (-1440) = 440.
    const std::vector<Case> cases = {
        {"pointer inside", Rect(0, 0, 1440, 900), Point{640, 500}, false, base + "&mx=640&my=400"},
        {"pointer on another display", Rect(0, 0, 1440, 900), Point{2000, 500}, false, base},
        {"top edge is outside", Rect(0, 0, 1440, 900), Point{10, 900}, false, base},
        {"a quarter below the top", Rect(0, 0, 1440, 900), Point{10, 899.75}, false, base + "&mx=10&my=0"},
        {"left and bottom edges are inside", Rect(0, 0, 1440, 900), Point{0, 0}, false, base + "&mx=0&my=900"},
        {"display left of the main one", Rect(-1440, 0, 1440, 900), Point{-1000, 450}, false, base + "&mx=440&my=450"},
        {"halves away from zero", Rect(0, 0, 1440, 900), Point{10.5, 899.5}, false, base + "&mx=11&my=1"},
        {"OCR after the pointer", Rect(0, 0, 1440, 900), Point{1, 1}, true, base + "&mx=1&my=899&purpose=ocr"},
        {"OCR without pointer", Rect(0, 0, 1440, 900), std::nullopt, true, base + "&purpose=ocr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OverlayWindowController::pageParameters(2, 1, "area", true, true, c.frame, c.forOCR, c.pointer),
                  c.want);
    }
}

TEST(OverlayWindow, BuiltHiddenOverExactlyItsDisplayAndNeverSavesItsFrame) {
    SessionRig r;
    // Placed before the overlay is made, since the address built with it already holds the
    // pointer's position.
    r.h.headlessInput->setMouseLocation({100, 1200});
    // A display above the menu-bar display keeps its frame unconstrained.
    const Rect frame(0, 900, 1920, 1080);
    auto overlay =
        BaseWindowController::make<OverlayWindowController>(7, 0, false, "all_in_one", true, frame, false, r.web);
    auto window = std::dynamic_pointer_cast<HeadlessWindow>(overlay->window());
    EXPECT_EQ(window->frame(), frame);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->kind(), WindowKind::panel);
    const WindowChrome& c = window->chrome();
    EXPECT_EQ(c.style, WindowStyle::nonactivatingPanel);
    EXPECT_EQ(c.identifier, "com.hollwick.qiro.overlay");
    EXPECT_TRUE(c.disableFrameConstraints && c.backgroundClear && c.canJoinAllSpaces && c.stationary &&
                c.ignoresCycle && c.acceptsMouseMovedEvents);
    // Joined with "or", so the check passes only when all three flags are off.
    EXPECT_FALSE(c.opaque || c.hasShadow || c.restorable);
    EXPECT_EQ(c.level, WindowLevel::screenSaver);
    EXPECT_FALSE(window->ignoresMouseEvents());
    const auto& page = *overlay->webViewController();
    EXPECT_EQ(page.route().hash, "#/overlay");
    // The frame's top is 900 + 1080 = 1980, so a pointer at y = 1200 becomes my = 1980 - 1200 =
    // 780. There is no purpose parameter, as this overlay is not for OCR.
    EXPECT_EQ(*page.route().hashSuffix,
              "?display_id=7&idx=0&type=all_in_one&is_current=false&has_image=true&mx=100&my=780");
    EXPECT_TRUE(page.transparentBackground());
    EXPECT_FALSE(page.draggableContent());
    // Building the controller is enough to load the page, and it loads just once, with the
    // parameters already in the address.
    const auto loaded = std::dynamic_pointer_cast<HeadlessWebView>(page.webView())->loadedUrls();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_NE(loaded[0].find("#/overlay?display_id=7&idx=0"), std::string::npos);
    // Moves the window as a user would, the moment at which a controller that keeps its frame
    // would store it. Without a storage key nothing may appear under the bare prefix either.
    window->simulateUserFrame(Rect(5, 5, 100, 100));
    EXPECT_FALSE(overlay->frameStorageKey());
    EXPECT_FALSE(r.web->userDefaults->object("QiroFrame_"));
}

// Only a JSON object counts as a payload. Inside one, a missing field or one of the wrong type
// falls back to its default instead of rejecting the whole body: the number 1 and the string
// "true" are both not accepted as just_copy. Unknown fields such as "x" are ignored.
TEST(OverlayResult, Payloads) {
    struct Case {
        Json body;
        std::optional<std::string> base64;  // nothing: not a payload
        bool justCopy;
    };
    const std::vector<Case> cases = {
        {Json{{"base64", "abc"}, {"just_copy", true}, {"x", 1}}, "abc", true},
        {Json{{"base64", 1}, {"just_copy", 1}}, "", false},
        {Json::object(), "", false},
        {Json{{"just_copy", "true"}}, "", false},
        {Json::array(), std::nullopt, false},
        {Json("text"), std::nullopt, false},
        {Json(3), std::nullopt, false},
        {Json(), std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        auto p = parseOverlayDonePayload(c.body);
        ASSERT_EQ(p.has_value(), c.base64.has_value());
        // Both optionals are known to be empty here, so a rejected body has no fields left to
        // compare.
        if (!p) continue;
        EXPECT_EQ(p->base64, *c.base64);
        EXPECT_EQ(p->justCopy, c.justCopy);
    }
}

TEST(OverlayResult, DecodeBase64Image) {
    LinuxImageCodec codec;
    // 4 x 3 pixels of 4 bytes each make up the 48 bytes.
    const std::string png = *codec.encodePng(Image{4, 3, false, std::vector<uint8_t>(48, 7)});
    const std::string b64 = base64Encode(png);
    struct Case {
        std::string text;
        int code;  // 0: decodes
    };
    // The two codes split the failures by stage. -50 means the text itself is not strict base64,
    // and a single line break or space in the middle is enough. -51 means the text decoded but the
    // bytes gave no image: nothing after the data prefix, half a PNG, or other content.
    const std::vector<Case> cases = {
        {b64, 0},
        {"data:image/png;base64," + b64, 0},
        {b64.substr(0, 8) + "\n" + b64.substr(8), -50},
        {b64.substr(0, 8) + " " + b64.substr(8), -50},
        {"data:image/png;base64,", -51},
        {base64Encode(png.substr(0, png.size() / 2)), -51},
        {base64Encode("\xff\xd8\xff\xe0 not a png"), -51},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        try {
            Image image = decodeBase64Image(c.text, codec);
            // Reached only if decoding did not throw, so a row that expects an error fails here.
            // The code check in the handler does the same for a row that should decode.
            EXPECT_EQ(c.code, 0);
            EXPECT_EQ(image.width, 4);
            EXPECT_EQ(image.height, 3);
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error().domain, "Capture");
            EXPECT_EQ(e.error().code, c.code);
            EXPECT_EQ(e.error().description, c.code == -50 ? "base64 decode failed" : "create CGImage failed");
        }
    }
}

// Two revealed overlays side by side and a third still hidden. A session takes the keys only once every display is
// read, and by then every overlay is revealed: the third is hidden again by hand, standing for an overlay not shown,
// which the monitor never picks nor makes key.
struct MonitorRig {
    SessionRig r;
    // Screens, pointer and freeze results have to be in place before the session starts, because
    // running the loop until idle carries it all the way to revealed overlays. The pointer at
    // (500, 400) lies on display 1, whose overlay then holds the keyboard.
    explicit MonitorRig(CaptureType type) {
        r.setScreens({screen(1, Rect(0, 0, 1000, 800)), screen(2, Rect(1000, 0, 1000, 800)),
                      screen(3, Rect(2000, 0, 1000, 800))});
        r.h.headlessInput->setMouseLocation({500, 400});
        r.freezesSucceed();
        r.start(type);
        r.h.loop.runUntilIdle();
        EXPECT_TRUE(r.overlayWindow(1)->isKeyWindow());
        r.overlayWindow(3)->setAlphaValue(0);
        // Drops what the start itself reported, so the tests see only events caused by what they
        // deliver.
        r.h.events->clear();
    }
    // Leaves out win_focus, which is about window focus and not about a key, so the remaining list
    // can be compared exactly.
    std::vector<std::string> captureEvents() const {
        std::vector<std::string> out;
        for (auto& e : r.h.events->events())
            if (e.event != "win_focus") out.push_back(e.event);
        return out;
    }
};

TEST(OverlayMonitor, Keys) {
    struct Case {
        CaptureType type;
        uint16_t key;
        uint32_t modifiers;
        const char* event;  // empty: none
        bool passed;
    };
    const uint32_t cmd = ModifierKey::command;
    // A, S and W act only in an all-in-one session; in an area session they pass through
    // untouched. Return, keypad Enter and Escape act in both. Command turns either Enter into the
    // meta variant but makes no difference to Escape, and a key outside the list passes.
    const std::vector<Case> cases = {
        {CaptureType::allInOne, KeyCode::a, 0, "overlay_on_key_a", false},
        {CaptureType::area, KeyCode::a, 0, "", true},
        {CaptureType::allInOne, KeyCode::s, 0, "overlay_on_key_s", false},
        {CaptureType::area, KeyCode::s, 0, "", true},
        {CaptureType::allInOne, KeyCode::w, 0, "overlay_on_key_w", false},
        {CaptureType::area, KeyCode::w, 0, "", true},
        {CaptureType::area, KeyCode::returnKey, 0, "overlay_on_enter", false},
        {CaptureType::area, KeyCode::returnKey, cmd, "overlay_on_meta_enter", false},
        {CaptureType::allInOne, KeyCode::keypadEnter, 0, "overlay_on_enter", false},
        {CaptureType::area, KeyCode::keypadEnter, cmd, "overlay_on_meta_enter", false},
        {CaptureType::area, KeyCode::escape, 0, "overlay_on_esc", false},
        {CaptureType::allInOne, KeyCode::escape, cmd, "overlay_on_esc", false},
        {CaptureType::allInOne, 12, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + captureTypeRawValue(c.type));
        // A new session for each row, so that neither an event nor a pending Escape timer carries
        // over to the next.
        MonitorRig m(c.type);
        const MonitoredEvent event{MonitoredEventType::keyDown, c.key, c.modifiers};
        const auto passed = m.r.monitor->deliver(event);
        EXPECT_EQ(passed.has_value(), c.passed);
        if (passed) {
            EXPECT_EQ(*passed, event);
        }
        const auto events = m.captureEvents();
        if (std::string(c.event).empty()) {
            EXPECT_TRUE(events.empty());
        } else {
            // Exactly one event for each press, sent in the name of the native side and with no
            // target window id, although one overlay is key.
            ASSERT_EQ(events, std::vector<std::string>{c.event});
            const auto e = m.r.h.events->events().back();
            EXPECT_EQ(e.configs, (Json{{"win_id", "__native__"}}));
            EXPECT_FALSE(e.targetWinId);
        }
    }
}

TEST(OverlayMonitor, KeySPicksTheOverlayUnderThePointerElseTheKeyOne) {
    struct Case {
        Point pointer;
        std::optional<uint32_t> want;
    };
    const std::vector<Case> cases = {
        {{1500, 100}, 2u},  // over display 2
        {{2500, 100}, 1u},  // over the hidden display 3: the key overlay
        {{-50, -50}, 1u},   // over nothing: the key overlay
    };
    for (const auto& c : cases) {
        MonitorRig m(CaptureType::allInOne);
        m.r.h.headlessInput->setMouseLocation(c.pointer);
        EXPECT_FALSE(m.r.monitor->deliver({MonitoredEventType::keyDown, KeyCode::s, 0}));
        // Takes the unfiltered log, so a size of 1 also shows that the press moved no focus.
        const auto events = m.r.h.events->events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].args, Json::array({Json{{"display_id", *c.want}}}));
    }
    // No revealed overlay holds the pointer and none is key: no event, the key is still swallowed.
    EXPECT_EQ(pickOverlayCandidate({{1, Rect(0, 0, 10, 10), 0, true}, {2, Rect(10, 0, 10, 10), 1, false}}, {50, 5}),
              std::nullopt);
    // An alpha of exactly 0.5 does not count as revealed: overlay 1 is both key and under the
    // pointer and is still not picked. Overlay 2 is neither.
    EXPECT_EQ(pickOverlayCandidate({{1, Rect(0, 0, 10, 10), 0.5, true}, {2, Rect(10, 0, 10, 10), 0.6, false}}, {5, 5}),
              std::nullopt);
}

TEST(OverlayMonitor, PointerMovesTheKeyToRevealedOverlaysOnlyAndIsNeverSwallowed) {
    MonitorRig m(CaptureType::area);
    // The event carries no position; the monitor reads the pointer from the input, which is why
    // every move below sets the location first.
    const MonitoredEvent moved{MonitoredEventType::mouseMoved, 0, 0};
    EXPECT_TRUE(m.r.overlayWindow(1)->isKeyWindow());
    m.r.h.headlessInput->setMouseLocation({1500, 100});
    EXPECT_TRUE(m.r.monitor->deliver(moved));
    EXPECT_TRUE(m.r.overlayWindow(2)->isKeyWindow());
    // A move over an overlay that is not revealed takes the key from nobody: it stays with overlay
    // 2.
    m.r.h.headlessInput->setMouseLocation({2500, 100});  // display 3 is still invisible
    EXPECT_TRUE(m.r.monitor->deliver(moved));
    EXPECT_TRUE(m.r.overlayWindow(2)->isKeyWindow());
    EXPECT_FALSE(m.r.overlayWindow(3)->isKeyWindow());
    // After the session the keys reach the windows again.
    m.r.coordinator->overlayDone(Json{{"base64", ""}}, m.r.overlayWindow(1));
    EXPECT_EQ(m.r.monitor->monitorCount(), 0u);
    EXPECT_TRUE(m.r.monitor->deliver({MonitoredEventType::keyDown, KeyCode::escape, 0}));
}

TEST(OverlayMonitor, EscapeAnsweredByThePageNeedsNoFallback) {
    MonitorRig m(CaptureType::area);
    EXPECT_FALSE(m.r.monitor->deliver({MonitoredEventType::keyDown, KeyCode::escape, 0}));
    m.r.coordinator->overlayDone(Json{{"base64", ""}}, m.r.overlayWindow(1));
    m.r.start();  // a new session is not ended by the old Escape's timer
    m.r.h.loop.runUntilIdle();
    // Goes past the 1 s grace of the first session's Escape. The one result is that of
    // overlayDone, and the second session is still running.
    m.r.h.loop.advance(seconds(2));
    ASSERT_EQ(m.r.results.size(), 1u);
    EXPECT_TRUE(m.r.coordinator->isRunning());
}

// Escape belongs to the page (it may clear its selection first): while the page holding the keyboard answers, the
// session stays as long as it takes; one stuck in a script is ended 1 s after Escape as "cancelled".
TEST(OverlayMonitor, EscapeEndsOnlyASessionWhosePageDoesNotAnswer) {
    LogCapture logs;
    MonitorRig m(CaptureType::area);
    const MonitoredEvent escape{MonitoredEventType::keyDown, KeyCode::escape, 0};
    auto keyPage = m.r.overlayView(1), otherPage = m.r.overlayView(2);
    ASSERT_TRUE(m.r.overlayWindow(1)->isKeyWindow());
    // Empties what both pages were asked during the start, so the counts below are about Escape
    // alone.
    keyPage->takeEvaluatedScripts();
    otherPage->takeEvaluatedScripts();
    // Two rounds, because an answered Escape must leave nothing behind that could end the session
    // at the next one.
    for (int round = 0; round < 2; ++round) {
        EXPECT_FALSE(m.r.monitor->deliver(escape));
        m.r.h.loop.advance(millis(500));
        EXPECT_EQ(keyPage->answerEvaluations(), 1u);    // a live page
        EXPECT_EQ(otherPage->answerEvaluations(), 0u);  // only the page holding the keyboard is asked
        m.r.h.loop.advance(seconds(5));
        EXPECT_TRUE(m.r.results.empty());
        EXPECT_TRUE(m.r.coordinator->isRunning());
    }
    // Stuck: no answer; a second Escape meanwhile does not put the ending off, and "cannot run" is no answer.
    EXPECT_FALSE(m.r.monitor->deliver(escape));
    m.r.h.loop.advance(millis(600));
    EXPECT_FALSE(m.r.monitor->deliver(escape));
    EXPECT_EQ(keyPage->answerEvaluations(false), 1u);
    // Counted from the first Escape: 600 + 399 = 999 ms, and the session still stands; the next
    // millisecond completes the 1 s and ends it. Had the second press restarted the grace, the end
    // would have come at 1600 ms.
    m.r.h.loop.advance(millis(399));
    EXPECT_TRUE(m.r.results.empty());
    m.r.h.loop.advance(millis(1));
    ASSERT_EQ(m.r.results.size(), 1u);
    EXPECT_EQ(m.r.results[0].code, "cancelled");
    EXPECT_TRUE(logs.containsSubstring("overlay page not answering 1 s after Escape → cancelled"));
    keyPage->answerEvaluations();  // a late answer changes nothing
    m.r.expectNothingLeft();
}

// A host busy just as the grace after Escape ends (the page has answered meanwhile, its answer waits on the loop)
// turns its loop as the desktop does: due timers first, then the tasks queued. The answer on its way still counts;
// "cannot run" on its way is still no answer.
TEST(OverlayMonitor, EscapeAnswerOnItsWayWhenTheGraceEndsKeepsTheSession) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered" : "cannot run");
        MonitorRig m(CaptureType::area);
        auto keyPage = m.r.overlayView(1);
        EXPECT_FALSE(m.r.monitor->deliver({MonitoredEventType::keyDown, KeyCode::escape, 0}));
        // Stops 1 ms before the grace ends. The answer is then only queued, and the busy time
        // moves the clock to 1299 ms without running anything, so the timer is overdue while the
        // answer still waits.
        m.r.h.loop.advance(millis(999));
        m.r.h.loop.async([keyPage, answered] { EXPECT_EQ(keyPage->answerEvaluations(answered), 1u); });
        m.r.h.loop.elapseWhileBusy(millis(300));
        // One turn runs the overdue timer before the queued answer, the order in which ending the
        // session straight from the timer would lose that answer.
        m.r.h.loop.runSlice(100, seconds(10));
        m.r.h.loop.advance(seconds(5));
        if (answered) {
            EXPECT_TRUE(m.r.results.empty());
            EXPECT_TRUE(m.r.coordinator->isRunning());
        } else {
            ASSERT_EQ(m.r.results.size(), 1u);
            EXPECT_EQ(m.r.results[0].code, "cancelled");
            m.r.expectNothingLeft();
        }
    }
}

}  // namespace
}  // namespace qiro::test
