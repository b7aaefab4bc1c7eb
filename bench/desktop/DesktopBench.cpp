// Desktop benchmarks, run under the desktop tests' harness (bench/README.md): tasks through the GLib source
// against g_idle_add (what g_main_context_invoke does from another thread), page round trips through the real
// bridge, start to first page loaded, a page holding a huge "qiro-file" response unread, a page holding several
// large ones beside an ordinary image, a capture request to every overlay on screen, and a screen run of the
// screenshot tool to its task.
#include "BenchDesktopColour.h"
#include "app/DesktopComposition.h"
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "capture/CaptureDisplays.h"
#include "capture/CaptureService.h"
#include "capture/CaptureTempFolder.h"
#include "capture/OverlayWindowController.h"
#include "core/Dispatch.h"
#include "core/UrlText.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/desktop/DesktopWebView.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/GlibMainLoopDriver.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/StaticMimeTypes.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "support/FixedWallClock.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebViewController.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qiro;

namespace {

MainLoop& benchLoop() {
    static MainLoop loop(MainLoop::ClockMode::Real);
    static bool ready = [] {
        MainLoop::setShared(&loop);
        loop.setDriver(std::make_shared<GlibMainLoopDriver>(loop));
        return true;
    }();
    (void)ready;
    return loop;
}

// Runs the loop until `done`, checked every millisecond of loop time.
void runUntil(const std::function<bool()>& done) {
    MainLoop& loop = benchLoop();
    std::function<void()> poll = [&] {
        if (done()) {
            loop.quit();
        } else {
            loop.after(millis(1), poll);
        }
    };
    loop.async(poll);
    loop.run();
}

constexpr int kTasks = 20000;

// kTasks tasks posted from state.range(0) threads, until the main thread ran them all: the last one quits the loop,
// so the time has no polling granularity in it.
void BM_PostThroughGSource(benchmark::State& state) {
    MainLoop& loop = benchLoop();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // One pointer captured, as in the invoke case: the task fits std::function's inline storage.
        struct Count {
            int ran = 0;
            int total = 0;
            MainLoop* loop = nullptr;
        } count{0, kTasks / threads * threads, &loop};
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < kTasks / threads; ++i) {
                    loop.async([c = &count] {
                        if (++c->ran == c->total) c->loop->quit();
                    });
                }
            });
        }
        loop.run();
        for (auto& p : posters) p.join();
    }
    state.SetItemsProcessed(state.iterations() * (kTasks / threads * threads));
}
BENCHMARK(BM_PostThroughGSource)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

struct InvokeCount {
    std::atomic<int> ran{0};
    int total = 0;
};

void BM_PostThroughMainContextInvoke(benchmark::State& state) {
    MainLoop& loop = benchLoop();
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        InvokeCount count;
        count.total = kTasks / threads * threads;
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < kTasks / threads; ++i) {
                    g_main_context_invoke(
                        nullptr,
                        +[](gpointer data) -> gboolean {
                            auto* c = static_cast<InvokeCount*>(data);
                            if (++c->ran == c->total) MainLoop::shared().quit();
                            return G_SOURCE_REMOVE;
                        },
                        &count);
                }
            });
        }
        loop.run();
        for (auto& p : posters) p.join();
    }
    state.SetItemsProcessed(state.iterations() * (kTasks / threads * threads));
}
BENCHMARK(BM_PostThroughMainContextInvoke)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The test pages over the real scheme handler and bridge.
struct Pages {
    Pages() {
        namespace fs = std::filesystem;
        resources = dir / "resources";
        fs::create_directories(resources);
        fs::copy(fs::path(QIRO_SOURCE_DIR) / "tests/desktop/pages/web", resources / "web", fs::copy_options::recursive);
        QiroFileSchemeHandler::Context context;
        context.userDataDir = [this] { return dir / "user"; };
        context.baseDataDir = [this] { return dir / "user" / "Qiro.data"; };
        context.webFolder = [this] { return std::optional<fs::path>(resources / "web"); };
        context.readFailureCheck = [](const fs::path&, const Error&) {};
        auto mimeTypes = std::make_shared<StaticMimeTypes>();
        mimeTypes->table = {{"html", "text/html"}, {"png", "image/png"}};
        fileScheme =
            std::make_shared<QiroFileSchemeHandler>(context, mimeTypes, QiroFileSchemeHandler::defaultReadQueue());
        hub = std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &benchLoop());
    }

    std::shared_ptr<WebPlatform> platform(std::shared_ptr<DesktopWebViewFactory> webViews) {
        auto router = std::make_shared<ActionRouter>();
        ActionRouter::registerBridgeActions(*router);
        auto services = std::make_shared<BridgeServices>();
        services->router = router;
        services->hub = hub;
        services->menus = std::make_shared<PopupMenuPresenter>(
            std::make_shared<HeadlessMenuPopUp>(), hub, [] {}, &benchLoop());
        services->webViews = webViews;
        services->frontEndIndexPath = webIndexFile(resources).string();
        services->loop = &benchLoop();
        auto p = std::make_shared<WebPlatform>();
        p->webViews = webViews;
        p->events = hub;
        p->resourceDir = resources;
        p->bridgeServices = services;
        p->fileScheme = fileScheme;
        return p;
    }

    qiro::test::TempDir dir;
    std::filesystem::path resources;
    std::shared_ptr<QiroFileSchemeHandler> fileScheme;
    std::shared_ptr<BroadcastHub> hub;
};

std::string titleOf(const std::shared_ptr<WebViewController>& page) {
    return std::static_pointer_cast<DesktopWebView>(page->webView())->title();
}

constexpr int kRoundTrips = 200;

void BM_PageRoundTrip(benchmark::State& state) {
    Pages pages;
    auto webViews = std::make_shared<DesktopWebViewFactory>((pages.dir / "webdata").string(), &qiroFileFailureStatus);
    auto page = std::make_shared<WebViewController>(WebViewRoute{"#/pingloop", std::nullopt, std::nullopt}, makeWinId(),
                                                    false, false, pages.platform(webViews));
    page->view();
    runUntil([&] { return titleOf(page) == "ready"; });
    int rounds = 0;
    for (auto _ : state) {
        page->webView()->evaluateScript("runPings(" + std::to_string(kRoundTrips) + ");");
        const std::string expected = "pinged:" + std::to_string(++rounds);
        runUntil([&] { return titleOf(page) == expected; });
    }
    state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_PageRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new web context each time: web and network processes start, the page loads and its bootstrap runs.
void BM_StartToFirstPage(benchmark::State& state) {
    Pages pages;
    int run = 0;
    for (auto _ : state) {
        auto webViews = std::make_shared<DesktopWebViewFactory>(
            (pages.dir / ("webdata" + std::to_string(run++))).string(), &qiroFileFailureStatus);
        auto page = std::make_shared<WebViewController>(WebViewRoute{"#/pingloop", std::nullopt, std::nullopt},
                                                        makeWinId(), false, false, pages.platform(webViews));
        page->view();
        runUntil([&] { return titleOf(page) == "ready"; });
    }
}
BENCHMARK(BM_StartToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The resident size of a process in KiB (VmRSS), -1 when it is gone.
long residentKiB(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

double millisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// An ordinary image of the pages, "image.png" of 4 MiB in `web`; the title a page reading it whole with "hash=1" ends
// on ("done:<size>:<hash>").
std::string writeOrdinaryImage(const std::filesystem::path& web) {
    std::string image(size_t{4} << 20, '\0');
    uint32_t hash = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 2654435761u) >> 13);
        hash = hash * 31 + static_cast<unsigned char>(image[i]);
    }
    { std::ofstream(web / "image.png", std::ios::binary) << image; }
    return "done:" + std::to_string(image.size()) + ":" + std::to_string(hash);
}

// A page holds a "qiro-file" response without reading it (it reads its first bytes, then keeps the response) for
// QIRO_BENCH_HOLD_SECONDS (default 60), while the host's resident size is sampled every 100 ms; then an ordinary
// image (4 MiB) is read whole by another page. The held file: /0 a 16 GiB sparse file, /1 the largest file one
// response serves. Counters: "host_growth_MiB" the host's largest resident size above the one before the page
// loaded; "held_status" the held response's HTTP status (0: the page's fetch failed); "image_ms" the image's read,
// checked whole.
void BM_PageHoldsHugeResponse(benchmark::State& state) {
    const char* secondsText = std::getenv("QIRO_BENCH_HOLD_SECONDS");
    const double holdSeconds = secondsText ? std::atof(secondsText) : 60.0;
    Pages pages;
    const auto web = pages.resources / "web";
    const uint64_t heldSize = state.range(0) == 0 ? uint64_t{16} << 30 : QiroFileSchemeHandler::kMaxResponseBytes;
    std::ofstream(web / "held.bin").close();
    std::filesystem::resize_file(web / "held.bin", heldSize);
    const std::string expected = writeOrdinaryImage(web);
    const std::string self = std::to_string(::getpid());
    double hostGrowth = 0, status = 0, imageMs = 0;
    int run = 0;
    for (auto _ : state) {
        auto webViews = std::make_shared<DesktopWebViewFactory>(
            (pages.dir / ("webdata-hold" + std::to_string(run++))).string(), &qiroFileFailureStatus);
        auto platform = pages.platform(webViews);
        // The web process runs first, so its own start is not counted.
        auto warm = std::make_shared<WebViewController>(WebViewRoute{"#/pingloop", std::nullopt, std::nullopt},
                                                        makeWinId(), false, false, platform);
        warm->view();
        runUntil([&] { return titleOf(warm) == "ready"; });
        const long hostBefore = residentKiB(self);
        long hostMost = hostBefore;
        auto held = std::make_shared<WebViewController>(
            WebViewRoute{"#/read", std::string("path=held.bin&stopAfter=1&then=hold&status=1"), std::nullopt},
            makeWinId(), false, false, platform);
        held->view();
        const auto start = std::chrono::steady_clock::now();
        auto sampleUntil = [&](double seconds) {
            while (millisSince(start) < seconds * 1000) {
                const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
                runUntil([&] { return std::chrono::steady_clock::now() >= next; });
                hostMost = std::max(hostMost, residentKiB(self));
            }
        };
        sampleUntil(holdSeconds);
        const std::string heldTitle = titleOf(held);
        const auto statusAt = heldTitle.find("status:");
        status = statusAt == std::string::npos ? 0 : std::atof(heldTitle.c_str() + statusAt + 7);
        const auto imageStart = std::chrono::steady_clock::now();
        auto reader = std::make_shared<WebViewController>(
            WebViewRoute{"#/read", std::string("path=image.png&hash=1"), std::nullopt}, makeWinId(), false, false,
            platform);
        reader->view();
        runUntil([&] { return titleOf(reader).rfind("done:", 0) == 0 || titleOf(reader).rfind("error:", 0) == 0; });
        imageMs = millisSince(imageStart);
        if (titleOf(reader) != expected) state.SkipWithError(("image read as " + titleOf(reader)).c_str());
        hostGrowth = (hostMost - hostBefore) / 1024.0;
        std::fprintf(stderr, "held %s: %s; host +%.0f MiB, image %.0f ms\n",
                     state.range(0) == 0 ? "16 GiB" : "the largest served", heldTitle.c_str(), hostGrowth, imageMs);
    }
    state.counters["host_growth_MiB"] = hostGrowth;
    state.counters["held_status"] = status;
    state.counters["image_ms"] = imageMs;
}
BENCHMARK(BM_PageHoldsHugeResponse)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// The summed resident size in KiB of the processes descended from `root` (the web engine's page and network
// processes, through their sandbox), read from /proc.
long descendantsResidentKiB(pid_t root) {
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the command may hold spaces and parentheses, so read after its last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
    long total = 0;
    for (const auto& [pid, parent] : parents) {
        for (pid_t up = parent; up > 1;) {
            if (up == root) {
                total += std::max(0L, residentKiB(std::to_string(pid)));
                break;
            }
            auto it = parents.find(up);
            if (it == parents.end()) break;
            up = it->second;
        }
    }
    return total;
}

// One page fetches state.range(0) files of the largest size one response serves at once, reads each response's
// first bytes and holds it unread for QIRO_BENCH_HOLD_SECONDS (default 60), while the host's resident size is
// sampled every 100 ms. As soon as the first of them is held, another page reads an ordinary 4 MiB image whole
// beside them (checked by its hash); the run fails when the image is not read by the end of the hold. Counters:
// "host_growth_MiB" the host's largest resident size above the one before the page loaded; "pages_growth_MiB" the
// same for the web engine's processes (where a held body goes); "held" the responses whose first bytes came by
// the end; "image_ms" the image's read.
void BM_PageHoldsLargeResponses(benchmark::State& state) {
    const char* secondsText = std::getenv("QIRO_BENCH_HOLD_SECONDS");
    const double holdSeconds = secondsText ? std::atof(secondsText) : 60.0;
    const int count = static_cast<int>(state.range(0));
    Pages pages;
    const auto web = pages.resources / "web";
    std::string paths = "[";
    for (int i = 0; i < count; ++i) {
        const std::string name = "held" + std::to_string(i) + ".bin";
        std::ofstream(web / name).close();
        std::filesystem::resize_file(web / name, QiroFileSchemeHandler::kMaxResponseBytes);
        paths += (i ? ",\"" : "\"") + name + "\"";
    }
    paths += "]";
    const std::string expected = writeOrdinaryImage(web);
    const std::string self = std::to_string(::getpid());
    double hostGrowth = 0, pagesGrowth = 0, heldCount = 0, imageMs = -1;
    int run = 0;
    for (auto _ : state) {
        auto webViews = std::make_shared<DesktopWebViewFactory>(
            (pages.dir / ("webdata-held" + std::to_string(run++))).string(), &qiroFileFailureStatus);
        auto platform = pages.platform(webViews);
        // The web process runs first, so its own start is not counted.
        auto warm = std::make_shared<WebViewController>(WebViewRoute{"#/pingloop", std::nullopt, std::nullopt},
                                                        makeWinId(), false, false, platform);
        warm->view();
        runUntil([&] { return titleOf(warm) == "ready"; });
        const long hostBefore = residentKiB(self), pagesBefore = descendantsResidentKiB(::getpid());
        long hostMost = hostBefore, pagesMost = pagesBefore;
        auto held = std::make_shared<WebViewController>(
            WebViewRoute{"#/hold",
                         "paths=" + percentEncode(paths, [](unsigned char c) { return std::isalnum(c) != 0; }),
                         std::nullopt},
            makeWinId(), false, false, platform);
        held->view();
        const auto start = std::chrono::steady_clock::now();
        std::shared_ptr<WebViewController> reader;
        std::chrono::steady_clock::time_point imageStart;
        imageMs = -1;
        int sample = 0;
        while (millisSince(start) < holdSeconds * 1000) {
            const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            runUntil([&] { return std::chrono::steady_clock::now() >= next; });
            hostMost = std::max(hostMost, residentKiB(self));
            // Every process of /proc is read: once a second is enough.
            if (++sample % 10 == 0) pagesMost = std::max(pagesMost, descendantsResidentKiB(::getpid()));
            if (!reader && titleOf(held).rfind("held:", 0) == 0 && titleOf(held).rfind("held:0/", 0) != 0) {
                imageStart = std::chrono::steady_clock::now();
                reader = std::make_shared<WebViewController>(
                    WebViewRoute{"#/read", std::string("path=image.png&hash=1"), std::nullopt}, makeWinId(), false,
                    false, platform);
                reader->view();
            }
            if (reader && imageMs < 0 && titleOf(reader).rfind("done:", 0) == 0) imageMs = millisSince(imageStart);
        }
        const std::string heldTitle = titleOf(held);
        heldCount = heldTitle.rfind("held:", 0) == 0 ? std::atof(heldTitle.c_str() + 5) : 0;
        hostGrowth = (hostMost - hostBefore) / 1024.0;
        pagesGrowth = (pagesMost - pagesBefore) / 1024.0;
        const std::string imageTitle = reader ? titleOf(reader) : "not started (nothing held)";
        std::fprintf(stderr, "%d held: %s; host +%.0f MiB, pages +%.0f MiB, image %s after %.0f ms\n", count,
                     heldTitle.c_str(), hostGrowth, pagesGrowth, imageTitle.c_str(), imageMs);
        if (imageTitle != expected) state.SkipWithError(("image not served: " + imageTitle).c_str());
    }
    state.counters["host_growth_MiB"] = hostGrowth;
    state.counters["pages_growth_MiB"] = pagesGrowth;
    state.counters["held"] = heldCount;
    state.counters["image_ms"] = imageMs;
}
BENCHMARK(BM_PageHoldsLargeResponses)->Arg(1)->Arg(8)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// A page reads a file of state.range(0) MiB (an export's 4K PNG is about 18) through "qiro-file" whole, with its
// content process already running: from the page's view made to its "done" (the page's load is a small part).
// WebKit hands each read of the body to the page's process as one message, so the read's largest answer sets how
// the body travels (bench/README.md, "Scheme bodies in pieces of one message").
void BM_PageReadsLargeFile(benchmark::State& state) {
    Pages pages;
    const auto size = static_cast<size_t>(state.range(0)) << 20;
    {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        std::ofstream(pages.resources / "web" / "large.bin", std::ios::binary) << bytes;
    }
    auto webViews =
        std::make_shared<DesktopWebViewFactory>((pages.dir / "webdata-read").string(), &qiroFileFailureStatus);
    auto platform = pages.platform(webViews);
    auto warm = std::make_shared<WebViewController>(WebViewRoute{"#/pingloop", std::nullopt, std::nullopt}, makeWinId(),
                                                    false, false, platform);
    warm->view();
    runUntil([&] { return titleOf(warm) == "ready"; });
    const std::string expected = "done:" + std::to_string(size) + ":0";
    for (auto _ : state) {
        auto reader = std::make_shared<WebViewController>(
            WebViewRoute{"#/read", std::string("path=large.bin"), std::nullopt}, makeWinId(), false, false, platform);
        reader->view();
        runUntil([&] { return titleOf(reader).rfind("done:", 0) == 0 || titleOf(reader).rfind("error:", 0) == 0; });
        if (titleOf(reader) != expected) state.SkipWithError(("read as " + titleOf(reader)).c_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_PageReadsLargeFile)->Arg(18)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The desktop the sessions freeze: flat (one colour) or photo-like (smooth gradients with per-pixel noise, about
// what a photo costs the tool's PNG encoder), on a pixmap made once and set as the root window's background.
struct BenchDesktop {
    static constexpr unsigned long kAfterFreeze = 0x00ff00ff;  // the live desktop once frozen: magenta

    static unsigned long colourAt(bool photo, int x, int y) {
        // The photo's blue stays below 128: never the after-freeze magenta.
        return photo ? qiroBenchDesktopColour(x, y) : 0x002060a0;
    }

    BenchDesktop(Display* x, bool photo) : x(x), photo(photo) {
        const int screen = DefaultScreen(x);
        width = DisplayWidth(x, screen);
        height = DisplayHeight(x, screen);
        pixmap = XCreatePixmap(x, DefaultRootWindow(x), width, height, DefaultDepth(x, screen));
        XImage* image = XCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, 0, nullptr, width,
                                     height, 32, 0);
        image->data = static_cast<char*>(std::malloc(static_cast<size_t>(image->bytes_per_line) * height));
        for (int row = 0; row < height; ++row)
            for (int col = 0; col < width; ++col) XPutPixel(image, col, row, colourAt(photo, col, row));
        GC gc = XCreateGC(x, pixmap, 0, nullptr);
        XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, width, height);
        changed = XCreatePixmap(x, DefaultRootWindow(x), width, height, DefaultDepth(x, screen));
        XSetForeground(x, gc, kAfterFreeze);
        XFillRectangle(x, changed, gc, 0, 0, width, height);
        XFreeGC(x, gc);
        XDestroyImage(image);
        XSync(x, False);
    }
    ~BenchDesktop() {
        XFreePixmap(x, pixmap);
        XFreePixmap(x, changed);
    }

    void showFrozen() const { show(pixmap); }
    // After the freeze the desktop changes, so only a window showing the still image shows its colours.
    void change() const { show(changed); }
    // The root window's background, and the desktop picture a compositing window manager draws instead of it.
    void show(Pixmap picture) const {
        const ::Window root = DefaultRootWindow(x);
        XSetWindowBackgroundPixmap(x, root, picture);
        XClearWindow(x, root);
        const Atom property = XInternAtom(x, "_XROOTPMAP_ID", False);
        XChangeProperty(x, root, property, XA_PIXMAP, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&picture), 1);
        XSync(x, False);
    }
    // What a monitor shows at its corners and in its middle, where the bench's overlay page draws a mark over its
    // image: the still image (the overlay's backdrop, or the desktop before it changed), the page's own image, or
    // something else (black, grey, the changed desktop).
    enum class Seen { still, page, other };
    static constexpr unsigned long kPageMark = 0x0000ff00;
    Seen seen(Display* through, const Rect& root) const {
        if (!showsStill(through, root)) return Seen::other;
        const int cx = static_cast<int>(root.x() + root.width() / 2),
                  cy = static_cast<int>(root.y() + root.height() / 2);
        XImage* image = XGetImage(through, DefaultRootWindow(through), cx, cy, 1, 1, AllPlanes, ZPixmap);
        if (!image) return Seen::other;
        const unsigned long middle = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        if (middle == kPageMark) return Seen::page;
        return middle == colourAt(photo, cx, cy) ? Seen::still : Seen::other;
    }
    // Whether the screen shows the still image at the corners of `frame` (root pixels).
    bool showsStill(const Rect& root) const { return showsStill(x, root); }
    // The same read through another connection (a watcher of its own).
    bool showsStill(Display* through, const Rect& root) const {
        const int left = static_cast<int>(root.x()) + 2, top = static_cast<int>(root.y()) + 2;
        const int right = static_cast<int>(root.maxX()) - 3, bottom = static_cast<int>(root.maxY()) - 3;
        const std::pair<int, int> corners[] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
        for (auto [px, py] : corners) {
            XImage* image = XGetImage(through, DefaultRootWindow(through), px, py, 1, 1, AllPlanes, ZPixmap);
            if (!image) return false;
            const unsigned long seen = XGetPixel(image, 0, 0) & 0xffffff;
            XDestroyImage(image);
            if (seen != colourAt(photo, px, py)) return false;
        }
        return true;
    }

    Display* x;
    bool photo;
    int width = 0, height = 0;
    Pixmap pixmap = 0;
    Pixmap changed = 0;
};

// The steps of an overlay page that reports "painted:<display id>", each " name=milliseconds" after it; nothing for any
// other title.
std::optional<std::map<std::string, double>> paintedSteps(const std::string& title, uint32_t displayId) {
    const std::string prefix = "painted:" + std::to_string(displayId);
    if (title.rfind(prefix, 0) != 0 || (title.size() > prefix.size() && title[prefix.size()] != ' '))
        return std::nullopt;
    std::map<std::string, double> steps;
    std::istringstream words(title.substr(prefix.size()));
    for (std::string word; words >> word;) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos) steps[word.substr(0, equals)] = std::atof(word.c_str() + equals + 1);
    }
    return steps;
}

// The road of a selection session from the request to every overlay on screen: one overlay per monitor built
// hidden with its page loading, every monitor frozen by the screenshot tool at once (one process each), and each
// overlay revealed as its freeze ends, or (today's road, backdrop 3) the tools started first and each overlay
// revealed as its tool has read the screen (the first one taking the key and the seat grab). The overlays are the real
// ones; the page is the tests' overlay page (transparent until it draws the still image). Times from the request:
// "freeze_ms" every tool has ended; "decoded_ms" every overlay has decoded its still image (drawn beneath the
// page); "map_ms" every overlay is mapped; "still_ms" every monitor shows the still
// image (read back from the screen: the desktop changes once frozen, so a grey window or an empty page is
// seen as such); the iteration's time: every overlay mapped and its page has drawn a frame with the still image.
// Arguments: 0 the overlays show the page alone, 1 the overlay window draws the still image behind its page; and
// 0 a flat desktop, 1 a photo-like one.
void BM_CaptureRequestToOverlaysShown(benchmark::State& state) {
    namespace fs = std::filesystem;
    // 0: the page alone shows the still image; 1: decoded from the tool's file; 2: copied from the screen.
    const int64_t backdropKind = state.range(0);
    const bool backdrop = backdropKind != 0;
    Pages pages;
    fs::copy_file(fs::path(QIRO_SOURCE_DIR) / "bench/desktop/overlay-page/index.html",
                  pages.resources / "web/index.html", fs::copy_options::overwrite_existing);
    fs::create_directories(pages.dir / "user");
    auto webViews = std::make_shared<DesktopWebViewFactory>((pages.dir / "webdata").string(), &qiroFileFailureStatus);
    auto platform = pages.platform(webViews);
    auto screens = std::make_shared<DesktopScreens>();
    platform->screens = screens;
    platform->windows = std::make_shared<DesktopWindowFactory>(screens);
    platform->input = std::make_shared<DesktopInputState>(screens);
    const auto displays = screens->screens();
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const BenchDesktop desktop(x, state.range(1) != 0);
    LinuxProcessLauncher launcher;
    runUntil([n = 0]() mutable { return ++n > 500; });
    int run = 0;
    double freezeMs = 0, decodeMs = 0, mapMs = 0, stillMs = 0, shownMs = 0, pageMs = 0, otherReads = 0;
    // The page's own steps ("fetch", "decode", "draw", "frames"), summed over every overlay's page.
    std::map<std::string, double> pageSteps;
    int pagesReported = 0;
    int pageSeen = 0, pageUnseen = 0;
    // As the host does: a content process per display started beforehand, for the overlays' pages.
    webViews->keepProcessesReady([n = displays.size()] { return n; });
    for (auto _ : state) {
        state.PauseTiming();
        desktop.showFrozen();
        // A person's captures are seconds apart: the processes the last one took are started again meanwhile.
        const auto waitFrom = std::chrono::steady_clock::now();
        runUntil([&] { return webViews->readyProcesses() >= displays.size() || millisSince(waitFrom) > 15000; });
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const fs::path folder = pages.dir / "user/Qiro.data/_qo_tmp" / ("capture_" + std::to_string(run++));
        fs::create_directories(folder);
        std::vector<std::shared_ptr<OverlayWindowController>> overlays;
        const auto buildOverlays = [&] {
            for (size_t i = 0; i < displays.size(); ++i) {
                auto overlay = BaseWindowController::make<OverlayWindowController>(
                    displays[i].displayId, static_cast<int>(i), i == 0, "area", true, displays[i].frame, false,
                    platform);
                overlay->window()->setAlphaValue(0);
                overlay->window()->setIgnoresMouseEvents(true);
                overlay->window()->setFrame(displays[i].frame, false);
                overlay->window()->orderFrontRegardless();
                overlays.push_back(overlay);
            }
            // The copy of each display, taken as its tool reads the screen.
            if (backdropKind >= 2) {
                for (auto& overlay : overlays) overlay->window()->setBackdropFromScreen();
            }
        };
        // Every road builds the overlays first; today's starts each tool once its overlay holds a copy of the
        // display, and the tool puts what it read into that copy.
        buildOverlays();
        struct Freeze {
            std::function<void()> grabbed;
            std::function<void()> done;
        };
        std::vector<std::unique_ptr<Freeze>> freezes;
        std::vector<std::shared_ptr<ChildProcess>> children;
        std::vector<bool> frozen(displays.size()), asked(displays.size());
        std::vector<std::string> files(displays.size());
        size_t frozenCount = 0, grabbedCount = 0;
        std::optional<double> frozenAt, decodedAt, mappedAt, stillAt;
        // Another client watches the screen from the moment it changed after the freeze, reading it every 3 ms:
        // when every monitor shows its still image is when a person sees it, whatever the main thread is doing
        // meantime; when every monitor shows the page's own image is when they see the overlay they select on;
        // and every read between the two that shows anything else on a monitor is a frame they should not see.
        std::atomic<bool> changed{false}, watching{true};
        std::atomic<double> shownAt{-1}, pageAt{-1};
        std::atomic<int> others{0};
        std::thread watcher([&] {
            Display* own = XOpenDisplay(nullptr);
            if (!own) return;
            while (watching && pageAt < 0) {
                if (!changed) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                bool still = true, page = true;
                for (const auto& d : displays) {
                    const auto seen = desktop.seen(own, screens->toRoot(d.frame));
                    still = still && seen != BenchDesktop::Seen::other;
                    page = page && seen == BenchDesktop::Seen::page;
                }
                if (still && shownAt < 0) shownAt = millisSince(start);
                if (!still && shownAt >= 0) ++others;
                if (page) pageAt = millisSince(start);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
            XCloseDisplay(own);
        });
        auto announce = [&](size_t i) {
            const Json record{{"display_id", displays[i].displayId}, {"image_path", files[i]}};
            pages.hub->emit("overlay_display_image_ready", Json::array({record}), Json{{"win_id", "__native__"}});
        };
        for (size_t i = 0; i < displays.size(); ++i) {
            const std::string file = (folder / (std::to_string(displays[i].displayId) + ".png")).string();
            const std::string number = std::to_string(i + 1);
            auto freeze = std::make_unique<Freeze>();
            files[i] = file;
            const auto reveal = [&, i] {
                auto& window = overlays[i]->window();
                if (backdropKind == 1) window->setBackdropImage(fs::path(files[i]));
                window->setIgnoresMouseEvents(false);
                window->setAlphaValue(1);
                if (i == 0) window->makeKeyAndOrderFront();
            };
            freeze->grabbed = [&, i, reveal] {
                reveal();
                if (++grabbedCount == displays.size()) {
                    desktop.change();
                    changed = true;
                }
            };
            freeze->done = [&, i, reveal] {
                frozen[i] = true;
                if (++frozenCount == displays.size()) {
                    frozenAt = millisSince(start);
                    if (backdropKind != 3) {
                        desktop.change();
                        changed = true;
                    }
                }
                announce(i);
                if (backdropKind != 3) reveal();
            };
            // Run as the host runs it (posix_spawn, its output watched for the grab in today's road).
            Freeze* f = freeze.get();
            ProcessSpec spec{QIRO_SCREENCAPTURE_TOOL, {"-x", "-D", number, file}};
            if (backdropKind == 3) {
                spec.onOutputClosed = [f] { benchLoop().async([f] { f->grabbed(); }); };
                if (auto copy = overlays[i]->window()->screenCopyName()) {
                    spec.environment.push_back(std::string(CaptureDisplays::kScreenCopyVariable) + "=" + *copy);
                }
            }
            try {
                children.push_back(launcher.launch(spec, [f](ProcessExit) { benchLoop().async([f] { f->done(); }); }));
            } catch (const ErrorException&) {
                state.SkipWithError("the screenshot tool did not start");
                return;
            }
            freezes.push_back(std::move(freeze));
        }
        bool late = false;
        runUntil([&] {
            if (millisSince(start) > 60000) return late = true;
            for (size_t i = 0; i < overlays.size(); ++i) {
                // A page that loaded after its display was frozen asks for the image (as the overlay page does
                // through getDisplayImage): answered here by the event again.
                const std::string waiting = "waiting:" + std::to_string(displays[i].displayId);
                if (frozen[i] && !asked[i] && titleOf(overlays[i]->webViewController()) == waiting) {
                    asked[i] = true;
                    announce(i);
                }
            }
            bool mapped = true, still = frozenAt.has_value(), painted = true, decoded = backdrop;
            for (size_t i = 0; i < overlays.size(); ++i) {
                if (!paintedSteps(titleOf(overlays[i]->webViewController()), displays[i].displayId)) painted = false;
                auto window = std::static_pointer_cast<DesktopWindow>(overlays[i]->window());
                decoded = decoded && window->hasBackdrop();
                XWindowAttributes a;
                GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->gtkWindow()));
                if (!gdk || !XGetWindowAttributes(x, gdk_x11_window_get_xid(gdk), &a) || a.map_state != IsViewable)
                    mapped = false;
                if (still && !stillAt && !desktop.showsStill(screens->toRoot(displays[i].frame))) still = false;
            }
            if (decoded && !decodedAt) decodedAt = millisSince(start);
            if (mapped && !mappedAt) mappedAt = millisSince(start);
            if (mapped && still && !stillAt) stillAt = millisSince(start);
            return mapped && painted && stillAt.has_value();
        });
        if (late) {
            watching = false;
            watcher.join();
            state.SkipWithError("the road did not end within 60 s");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        freezeMs += *frozenAt;
        decodeMs += decodedAt.value_or(0);
        mapMs += *mappedAt;
        stillMs += *stillAt;
        // The page's image reaches the screen a little after its page reports the frame drawn: the host's main loop
        // runs meanwhile, as it would in the host (the frame may still need it to reach the window).
        const auto painted = std::chrono::steady_clock::now();
        runUntil([&] { return pageAt >= 0 || std::chrono::steady_clock::now() - painted >= std::chrono::seconds(2); });
        watching = false;
        watcher.join();
        for (size_t i = 0; i < overlays.size(); ++i) {
            const auto steps = paintedSteps(titleOf(overlays[i]->webViewController()), displays[i].displayId);
            if (!steps) continue;
            for (const auto& [step, ms] : *steps) pageSteps[step] += ms;
            ++pagesReported;
        }
        shownMs += shownAt >= 0 ? shownAt.load() : *stillAt;
        // A page whose image the watcher never saw (within 2 s of its frame) is counted apart, not averaged in.
        if (pageAt >= 0) {
            pageMs += pageAt.load();
            ++pageSeen;
        } else {
            ++pageUnseen;
        }
        otherReads += others.load();
        for (auto& overlay : overlays) {
            overlay->window()->setAlphaValue(0);
            overlay->window()->orderOut();
            overlay->window()->close();
        }
        runUntil([n = 0]() mutable { return ++n > 20; });  // the closes and the web processes settle
        fs::remove_all(folder);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["freeze_ms"] = freezeMs / n;
    if (backdrop) state.counters["decoded_ms"] = decodeMs / n;
    state.counters["map_ms"] = mapMs / n;
    state.counters["still_ms"] = stillMs / n;
    state.counters["shown_ms"] = shownMs / n;
    state.counters["page_ms"] = pageSeen > 0 ? pageMs / pageSeen : 0;
    state.counters["page_unseen"] = pageUnseen;
    for (const auto& [step, ms] : pageSteps) state.counters["page_" + step + "_ms"] = ms / std::max(pagesReported, 1);
    state.counters["other_reads"] = otherReads;
    state.counters["monitors"] = static_cast<double>(displays.size());
    state.counters["width"] = displays.empty() ? 0 : displays[0].frame.width();
}
BENCHMARK(BM_CaptureRequestToOverlaysShown)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"backdrop", "photo"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// A screen run as the host makes it, to its task: the screenshot tool reads the whole screen (the bench's desktop,
// flat or photo-like) into its file (`tool_ms`, the tool's whole process), then the host decodes that file and
// writes the task: "capture.png" through the codec, the editor document and "meta.json" (`task_ms`). The iteration's
// time is the two together. `decode_ms` is a copy of the tool's file decoded once more on its own (not in the
// iteration's time): the reader's share of `task_ms`. `file_kB` is the tool's file.
void BM_ScreenRunToTask(benchmark::State& state) {
    namespace fs = std::filesystem;
    qiro::test::TempDir dir;
    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const BenchDesktop desktop(x, state.range(0) != 0);
    desktop.showFrozen();
    auto events = std::make_shared<RecordingEventSink>();
    auto settings = std::make_shared<SettingsService>(dir / "base", events);
    HeadlessEnvironment env("/nonexistent-home", dir.path().string());
    auto clock = std::make_shared<FixedWallClock>(1714545000123);
    auto screens = std::make_shared<DesktopScreens>();
    auto codec = std::make_shared<LinuxImageCodec>();
    CaptureService::Collaborators c;
    c.paths = std::make_shared<PathService>(dir / "base", settings);
    c.settings = settings;
    c.codec = codec;
    c.library = std::make_shared<NullCaptureLibrary>();
    c.events = events;
    c.reporter = std::make_shared<NullDataDirAccessReporter>();
    c.screens = screens;
    c.input = std::make_shared<DesktopInputState>(screens);
    c.temp = std::make_shared<CaptureTempFolder>(env, clock);
    c.tool = std::make_shared<ScreenshotTool>(std::make_shared<LinuxProcessLauncher>(), QIRO_SCREENCAPTURE_TOOL);
    c.clock = clock;
    CaptureService service(c);
    const auto dataDir = dir / "data";
    const auto target = service.screenCaptureTargetUnderMouse();
    if (!target) {
        state.SkipWithError("no screen");
        return;
    }
    double toolMs = 0, taskMs = 0, decodeMs = 0, fileBytes = 0;
    int run = 0;
    for (auto _ : state) {
        const fs::path output = dir / ("screen_" + std::to_string(run++) + ".png");
        const auto start = std::chrono::steady_clock::now();
        const ProcessExit exit = c.tool->runAndWait(
            CaptureService::screenRunArguments(target->displayIndex, true, false, output), std::chrono::seconds(30));
        const double tool = millisSince(start);
        std::error_code ec;
        fileBytes += static_cast<double>(fs::file_size(output, ec));
        const fs::path copy = dir / "reader.png";
        fs::copy_file(output, copy, fs::copy_options::overwrite_existing, ec);
        const auto written = std::chrono::steady_clock::now();
        const auto outcome = service.handleScreencaptureExit(output, exit, 1.0);
        const double task = millisSince(written);
        state.SetIterationTime((tool + task) / 1000.0);
        const auto* result = std::get_if<CaptureResult>(&outcome);
        if (!result) {
            state.SkipWithError("the screen run made no task");
            return;
        }
        toolMs += tool;
        taskMs += task;
        // The reader's share: a copy of the tool's file decoded once more on its own.
        const auto decodeStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(codec->decodeFile(copy));
        decodeMs += millisSince(decodeStart);
        fs::remove(output, ec);
        fs::remove_all(fs::path(result->basePngPath).parent_path(), ec);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["tool_ms"] = toolMs / n;
    state.counters["task_ms"] = taskMs / n;
    state.counters["decode_ms"] = decodeMs / n;
    state.counters["file_kB"] = fileBytes / n / 1000;
}
BENCHMARK(BM_ScreenRunToTask)
    ->ArgsProduct({{0, 1}})
    ->ArgNames({"photo"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    std::string whyNot;
    if (!DesktopToolkit::start(whyNot)) {
        std::fprintf(stderr, "bench_desktop needs an X11 display (run it through run-with-display.sh): %s\n",
                     whyNot.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
