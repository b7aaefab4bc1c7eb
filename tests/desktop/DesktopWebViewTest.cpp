#include "DesktopWebFixture.h"

#include "core/UrlText.h"
#include "platform/desktop/DesktopWindow.h"
#include "web/PreviewWebViewController.h"

#include <X11/Xlib.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace qiro;
using qiro::test::DesktopWebFixture;

// The page loads from "qiro-file", its bootstrap posts "qiro_call" through WebKit's message handler, the router
// answers on the task pool, and the reply script reaches the page.
TEST(DesktopWebView, PageCallsPingThroughTheRealBridge) {
    DesktopWebFixture web;
    auto page = web.page("#/ping");
    EXPECT_EQ(web.waitForTitle(page, "ping:"), "ping:pong");
}

TEST(DesktopWebView, HostEventReachesTwoPages) {
    DesktopWebFixture web;
    auto first = web.page("#/listen");
    auto second = web.page("#/listen");
    ASSERT_EQ(web.waitForTitle(first, "listening"), "listening");
    ASSERT_EQ(web.waitForTitle(second, "listening"), "listening");
    web.hub->emit("desktop_test_event", Json::array({"hello"}), Json::object());
    EXPECT_EQ(web.waitForTitle(first, "event:"), "event:hello");
    EXPECT_EQ(web.waitForTitle(second, "event:"), "event:hello");
}

// A page made with a prepared process takes a ready one, its bridge's scripts and handlers moved to it: it calls
// through the bridge as any page. With none ready a page starts its own process. The one taken is made again.
TEST(DesktopWebView, PagesTakeTheProcessesPreparedForThem) {
    DesktopWebFixture web;
    web.webViews->keepProcessesReady([] { return std::size_t{1}; });
    ASSERT_TRUE(web.desktop.runUntil([&] { return web.webViews->readyProcesses() == 1; }, seconds(30),
                                     "a prepared process"));
    std::vector<std::shared_ptr<WebViewController>> pages;
    for (int i = 0; i < 2; ++i) {
        auto page = std::make_shared<WebViewController>(WebViewRoute{"#/ping", std::nullopt, std::nullopt},
                                                        makeWinId(), false, false, web.platform);
        page->setPreparedProcess(true);
        page->view();
        pages.push_back(page);
        EXPECT_EQ(web.webViews->readyProcesses(), 0u) << "page " << i;
    }
    for (auto& page : pages) EXPECT_EQ(web.waitForTitle(page, "ping:"), "ping:pong");
    EXPECT_TRUE(web.desktop.runUntil([&] { return web.webViews->readyProcesses() == 1; }, seconds(30),
                                     "the process made again"));
}

// An evaluated script is answered once the page has run it, a script error too; a page busy in a script of its own
// answers only when that ends.
TEST(DesktopWebView, EvaluationIsAnsweredOnceThePageRanIt) {
    DesktopWebFixture web;
    auto page = web.page("#/listen");
    ASSERT_EQ(web.waitForTitle(page, "listening"), "listening");
    auto view = DesktopWebFixture::viewOf(page);
    std::vector<bool> answers;
    auto record = [&](bool answered) { answers.push_back(answered); };
    view->evaluateScript("0", record);
    view->evaluateScript("throw new Error('thrown')", record);
    ASSERT_TRUE(web.desktop.runUntil([&] { return answers.size() == 2; }, seconds(20), "the answers"));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));

    view->evaluateScript("var end = Date.now() + 1500; while (Date.now() < end) {}");
    view->evaluateScript("0", record);
    const auto second = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    web.desktop.runUntil([&] { return std::chrono::steady_clock::now() >= second; }, seconds(20), "a second");
    EXPECT_EQ(answers.size(), 2u) << "answered while the page was busy";
    ASSERT_TRUE(web.desktop.runUntil([&] { return answers.size() == 3; }, seconds(20), "the late answer"));
    EXPECT_TRUE(answers.back());
}

// A page's answer reaches the host in two turns: the web engine's, which the desktop serves before the host's loop,
// then a task of the host's loop. A host that was busy past a timer's due time fires the timer before that task
// runs; a task the timer posts runs after it, so an answer that came meanwhile has arrived by then.
TEST(DesktopWebView, AnswerThatCameWhileTheHostWasBusyArrivesBeforeATaskPostedByATimerDueMeanwhile) {
    DesktopWebFixture web;
    auto page = web.page("#/listen");
    ASSERT_EQ(web.waitForTitle(page, "listening"), "listening");
    auto view = DesktopWebFixture::viewOf(page);
    auto& loop = web.desktop.loop;
    bool answered = false;
    std::optional<bool> atTimer, afterTimer;
    loop.after(millis(500), [&] {
        atTimer = answered;
        loop.async([&] { afterTimer = answered; });
    });
    // The page answers after 100 ms, while the host is busy for 1.5 s.
    view->evaluateScript("var end = Date.now() + 100; while (Date.now() < end) {} 0", [&](bool a) { answered = a; });
    loop.async([] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); });
    ASSERT_TRUE(web.desktop.runUntil([&] { return afterTimer.has_value(); }, seconds(20), "the timer's task"));
    EXPECT_FALSE(*atTimer) << "the answer's last turn ran before the timer";
    EXPECT_TRUE(*afterTimer);
}

// Requests through WebKit: a file of the web folder is served with the frame policy; a way out of the served
// folders (a link pointing outside, an absolute path elsewhere) answers 403, an encoded "../" 400, a missing file
// 404 and a file over the limit of one response 413, with no body.
TEST(DesktopWebView, SchemeServesTheWebFolderAndRefusesTraversal) {
    DesktopWebFixture web;
    { std::ofstream(web.dir / "secret.txt") << "secret"; }
    std::filesystem::create_directory_symlink(web.dir.path(), web.resourceDir / "web" / "escape");
    std::ofstream(web.resourceDir / "web" / "huge.bin").close();
    std::filesystem::resize_file(web.resourceDir / "web" / "huge.bin", uint64_t{16} << 30);
    const std::string outside = "qiro-file://" + (web.dir / "secret.txt").string();
    const Json paths =
        Json::array({"data.json", "escape/secret.txt", outside, "..%2F..%2Fsecret.txt", "missing.json", "huge.bin"});
    auto page = web.page("#/fetch",
                         "paths=" + percentEncode(paths.dump(), [](unsigned char c) { return std::isalnum(c) != 0; }));
    const std::string title = web.waitForTitle(page, "fetch:");
    auto results = parseJson(title.substr(6));
    ASSERT_TRUE(results && results->is_array() && results->size() == 6) << title;
    const auto& r = *results;
    EXPECT_EQ(r[0].value("status", 0), 200);
    EXPECT_EQ(r[0].value("body", ""), "{\"served\":true}");
    EXPECT_EQ(r[0].value("csp", ""), "frame-src 'none'");
    EXPECT_EQ(r[1].value("status", 0), 403) << r[1].dump();
    EXPECT_EQ(r[2].value("status", 0), 403) << r[2].dump();
    EXPECT_EQ(r[3].value("status", 0), 400) << r[3].dump();
    EXPECT_EQ(r[4].value("status", 0), 404) << r[4].dump();
    EXPECT_EQ(r[5].value("status", 0), 413) << r[5].dump();
    for (size_t i = 1; i < 6; ++i) {
        EXPECT_EQ(r[i].value("body", "?"), "") << i;
        EXPECT_EQ(r[i].value("csp", ""), "frame-src 'none'") << i;
    }
}

// A file of several pieces reaches the page whole and in order, each piece handed over as WebKit takes the last.
TEST(DesktopWebView, SchemeServesAFileOfManyPiecesWhole) {
    DesktopWebFixture web;
    std::string body(5 * QiroFileSchemeHandler::kChunkSize + 12345, '\0');
    uint32_t hash = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
        hash = hash * 31 + static_cast<unsigned char>(body[i]);
    }
    { std::ofstream(web.resourceDir / "web" / "pieces.bin", std::ios::binary) << body; }
    auto page = web.page("#/read", "path=pieces.bin&hash=1");
    EXPECT_EQ(web.waitForTitle(page, "done:"), "done:" + std::to_string(body.size()) + ":" + std::to_string(hash));
    EXPECT_TRUE(web.desktop.runUntil([&] { return web.fileScheme->activeTaskCount() == 0; }, seconds(60)));
}

// A page that cancels its read, or goes away in the middle of one, ends the reads of the file: the largest one
// response serves.
TEST(DesktopWebView, SchemeReadsEndWhenThePageLeaves) {
    for (const bool closed : {false, true}) {
        SCOPED_TRACE(closed ? "page closed" : "read cancelled");
        DesktopWebFixture web;
        const auto huge = web.resourceDir / "web" / "huge.bin";
        std::ofstream(huge).close();
        std::filesystem::resize_file(huge, QiroFileSchemeHandler::kMaxResponseBytes);
        auto page = web.page("#/read", std::string("path=huge.bin&stopAfter=1&then=") + (closed ? "hold" : "cancel"));
        web.waitForTitle(page, closed ? "holding:" : "cancelled:");
        if (closed) page.reset();
        EXPECT_TRUE(web.desktop.runUntil([&] { return web.fileScheme->activeTaskCount() == 0; }, seconds(60),
                                         "the reads to end"));
    }
}

// A page holding more large responses than stream at once has every one of them in turn (the page's process takes
// a held body in whole, which gives its slot to the next), and an image read beside them meanwhile comes whole.
TEST(DesktopWebView, HeldLargeResponsesComeInTurnBesideAnImage) {
    DesktopWebFixture web;
    const size_t count = QiroFileSchemeHandler::kLargeResponseSlots + 2;
    Json paths = Json::array();
    for (size_t i = 0; i < count; ++i) {
        const std::string name = "large" + std::to_string(i) + ".bin";
        std::ofstream(web.resourceDir / "web" / name).close();
        std::filesystem::resize_file(web.resourceDir / "web" / name, QiroFileSchemeHandler::kLargeResponseBytes + 1);
        paths.push_back(name);
    }
    std::string image(size_t{1} << 20, '\0');
    uint32_t hash = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 2654435761u) >> 13);
        hash = hash * 31 + static_cast<unsigned char>(image[i]);
    }
    { std::ofstream(web.resourceDir / "web" / "image.png", std::ios::binary) << image; }
    auto holder = web.page(
        "#/hold", "paths=" + percentEncode(paths.dump(), [](unsigned char c) { return std::isalnum(c) != 0; }));
    auto reader = web.page("#/read", "path=image.png&hash=1");
    EXPECT_EQ(web.waitForTitle(reader, "done:"), "done:" + std::to_string(image.size()) + ":" + std::to_string(hash));
    std::string all = "held:" + std::to_string(count) + "/" + std::to_string(count) + " status:200";
    for (size_t i = 1; i < count; ++i) all += ",200";
    EXPECT_EQ(web.waitForTitle(holder, all), all);
    EXPECT_TRUE(web.desktop.runUntil([&] { return web.fileScheme->activeTaskCount() == 0; }, seconds(60),
                                     "every body handed over"));
    EXPECT_EQ(web.fileScheme->largeResponsesStreaming(), 0u);
}

// A page that holds two large responses and hangs in a script once the first one's body began keeps no other page's
// large file waiting: that file comes whole while the first page still hangs.
TEST(DesktopWebView, APageHangingOnLargeBodiesKeepsNoOtherPagesLargeFileWaiting) {
    DesktopWebFixture web;
    Json paths = Json::array();
    for (int i = 0; i < 2; ++i) {
        const std::string name = "held" + std::to_string(i) + ".bin";
        std::ofstream(web.resourceDir / "web" / name).close();
        std::filesystem::resize_file(web.resourceDir / "web" / name, QiroFileSchemeHandler::kLargeResponseBytes + 1);
        paths.push_back(name);
    }
    std::string wanted(size_t{20} << 20, '\0');
    uint32_t hash = 0;
    for (size_t i = 0; i < wanted.size(); ++i) {
        wanted[i] = static_cast<char>((i * 2654435761u) >> 13);
        hash = hash * 31 + static_cast<unsigned char>(wanted[i]);
    }
    { std::ofstream(web.resourceDir / "web" / "wanted.bin", std::ios::binary) << wanted; }
    auto holder = web.page("#/hold", "hang=120000&paths=" + percentEncode(paths.dump(), [](unsigned char c) {
                                         return std::isalnum(c) != 0;
                                     }));
    ASSERT_TRUE(web.desktop.runUntil([&] { return web.fileScheme->largeResponsesStreaming() > 0; }, seconds(30),
                                     "the first large body streaming"));
    auto reader = web.page("#/read", "path=wanted.bin&hash=1");
    EXPECT_EQ(web.waitForTitle(reader, "done:"), "done:" + std::to_string(wanted.size()) + ":" + std::to_string(hash));
}

// Keeps the requests for files named "wait..." unanswered, as the file scheme keeps a large response waiting its
// turn (or for the test to answer them), watching their readers; passes the others on.
class WaitingSchemeHandler final : public UrlSchemeHandler {
public:
    explicit WaitingSchemeHandler(std::shared_ptr<UrlSchemeHandler> next) : next_(std::move(next)) {}
    void startTask(const std::shared_ptr<UrlSchemeTask>& task) override {
        if (task->requestUrl().value_or("").find("/wait") == std::string::npos) return next_->startTask(task);
        waiting.push_back(task);
        task->observeReader({[this] { ++piecesTaken; }, [this] { ++readersLeft; }});
    }
    void stopTask(const std::shared_ptr<UrlSchemeTask>& task) override { next_->stopTask(task); }

    std::vector<std::shared_ptr<UrlSchemeTask>> waiting;
    int piecesTaken = 0;
    int readersLeft = 0;

private:
    std::shared_ptr<UrlSchemeHandler> next_;
};

// A request waiting for its turn, not yet answered, is told gone when its page goes away: WebKit gives no stop
// notice before an answer, so without it the request would wait and then be read for nobody.
TEST(DesktopWebView, UnansweredRequestEndsWhenItsPageGoesAway) {
    DesktopWebFixture web;
    auto waiter = std::make_shared<WaitingSchemeHandler>(web.fileScheme);
    web.platform->fileScheme = waiter;
    auto page = web.page("#/hold", "paths=" + percentEncode(R"(["wait0.bin","wait1.bin"])",
                                                            [](unsigned char c) { return std::isalnum(c) != 0; }));
    ASSERT_TRUE(web.desktop.runUntil([&] { return waiter->waiting.size() == 2; }, seconds(60), "the requests"));
    EXPECT_EQ(waiter->readersLeft, 0);
    page.reset();
    EXPECT_TRUE(web.desktop.runUntil([&] { return waiter->readersLeft == 2; }, seconds(60), "the readers gone"));
    waiter->waiting.clear();
}

// A piece of a body is taken once the page's process has it, not when WebKit's loader read it (the loader reads as
// fast as pieces come and keeps in the host what that process has not taken in): while the page is busy in a
// script of its own, nothing is taken; after it every piece is, and the body, read to its end and let go, had no
// reader leaving.
TEST(DesktopWebView, APieceIsTakenOnceThePagesProcessHasIt) {
    DesktopWebFixture web;
    auto waiter = std::make_shared<WaitingSchemeHandler>(web.fileScheme);
    web.platform->fileScheme = waiter;
    auto page = web.page("#/read", "path=wait.bin");
    ASSERT_TRUE(web.desktop.runUntil([&] { return waiter->waiting.size() == 1; }, seconds(60), "the request"));
    DesktopWebFixture::viewOf(page)->evaluateScript("var end = Date.now() + 3000; while (Date.now() < end) {}");
    const auto& task = waiter->waiting.front();
    const std::string piece(64 * 1024, 'x');
    task->didReceiveResponse(HttpResponse{
        task->requestUrl().value_or(""), 200, "HTTP/1.1", {{"Content-Length", std::to_string(2 * piece.size())}}});
    task->didReceiveData(piece);
    task->didReceiveData(piece);
    task->didFinish();
    const auto busy = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    web.desktop.runUntil([&] { return std::chrono::steady_clock::now() >= busy; }, seconds(20), "the busy page");
    EXPECT_EQ(waiter->piecesTaken, 0) << "taken while the page's process was busy";
    EXPECT_EQ(web.waitForTitle(page, "done:"), "done:" + std::to_string(2 * piece.size()) + ":0");
    ASSERT_TRUE(web.desktop.runUntil([&] { return waiter->piecesTaken == 2; }, seconds(60), "the pieces taken"));
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    web.desktop.runUntil([&] { return std::chrono::steady_clock::now() >= settled; }, seconds(20), "the body let go");
    EXPECT_EQ(waiter->readersLeft, 0);
    waiter->waiting.clear();
}

// The hidden preview's path: a page in a window that is never shown is snapshot at the window's size, its
// pixels those the page painted (premultiplied RGBA, opaque here).
TEST(DesktopWebView, SnapshotOfAHiddenWindowHasThePagesColours) {
    DesktopWebFixture web;
    auto screens = std::make_shared<DesktopScreens>();
    DesktopWindowFactory windows(screens);
    auto window = windows.makeWindow(WindowKind::window, Rect(0, 0, 200, 100), WindowChrome{});
    auto page = web.page("#/colors");
    window->setContentWebView(page->webView());
    web.waitForTitle(page, "laid-out:");
    std::optional<Image> image;
    std::optional<Error> error;
    bool answered = false;
    page->webView()->takeSnapshot(Rect(0, 0, 200, 100), 1, [&](std::optional<Image> i, std::optional<Error> e) {
        image = std::move(i);
        error = std::move(e);
        answered = true;
    });
    ASSERT_TRUE(web.desktop.runUntil([&] { return answered; }, seconds(60), "the snapshot"));
    ASSERT_TRUE(image.has_value()) << (error ? error->description : "");
    ASSERT_EQ(image->width, 200);
    ASSERT_EQ(image->height, 100);
    EXPECT_TRUE(image->premultiplied);
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = image->rgba.data() + (static_cast<size_t>(y) * image->width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(99, 90), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(100, 10), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(199, 99), (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ(web.desktop.loop.isMainThread(), true);
}

namespace {

// Every top-level window mapped on the X server while it watches, seen by a second client of the server.
class MapWatcher {
public:
    MapWatcher() : display_(XOpenDisplay(nullptr)) {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~MapWatcher() { XCloseDisplay(display_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;
    // "width x height" of each window mapped since the last call.
    std::vector<std::string> mapped() {
        XSync(display_, False);
        std::vector<std::string> out;
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != MapNotify) continue;
            XWindowAttributes a;
            if (!XGetWindowAttributes(display_, event.xmap.window, &a)) continue;
            out.push_back(std::to_string(a.width) + "x" + std::to_string(a.height));
        }
        return out;
    }

private:
    ::Display* display_;
};

}  // namespace

// The hidden preview renders its page off the screen: while it loads, reports ready and is snapshot, no window
// is mapped on the server (none would cover the screen, take the focus or show in a capture), and the snapshot
// holds the page's pixels at the canvas size.
TEST(DesktopWebView, HiddenPreviewMapsNoWindowAndSnapshotsThePage) {
    DesktopWebFixture web;
    auto screens = std::make_shared<DesktopScreens>();
    web.platform->screens = screens;
    web.platform->windows = std::make_shared<DesktopWindowFactory>(screens);
    auto notifications = std::make_shared<LocalNotificationCenter>();
    web.platform->bridgeServices->router->registerHandler(
        "__previewReady", [notifications](const ActionContext& context, const Json& json) -> std::optional<Json> {
            Json info = {{"taskId", json.is_array() && !json.empty() ? json[0] : Json("")}};
            if (context.winId) info["winId"] = *context.winId;
            notifications->post(PreviewWebViewController::readyNotificationName, info);
            return std::nullopt;
        });
    MapWatcher watcher;

    auto preview =
        PreviewWebViewController::make("colors", Size{200, 100}, web.platform, notifications, web.desktop.loop);
    std::optional<Image> image;
    std::optional<Error> error;
    bool answered = false;
    preview->render([&](std::optional<Image> i, std::optional<Error> e) {
        image = std::move(i);
        error = std::move(e);
        answered = true;
    });
    std::vector<std::string> mapped;
    ASSERT_TRUE(web.desktop.runUntil(
        [&] {
            for (auto& m : watcher.mapped()) mapped.push_back(m);
            return answered;
        },
        seconds(60), "the preview's snapshot"));
    preview->tearDown();
    for (auto& m : watcher.mapped()) mapped.push_back(m);
    EXPECT_TRUE(mapped.empty()) << "mapped: " << testing::PrintToString(mapped);

    ASSERT_TRUE(image.has_value()) << (error ? error->description : "");
    ASSERT_EQ(image->width, 200);
    ASSERT_EQ(image->height, 100);
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = image->rgba.data() + (static_cast<size_t>(y) * image->width + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(10, 10), (std::vector<int>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(190, 90), (std::vector<int>{0, 0, 255, 255}));
}
