// Desktop benchmarks, run under the desktop tests' harness (bench/README.md): tasks through the GLib source
// against g_idle_add (what g_main_context_invoke does from another thread), page round trips through the real
// bridge, and start to first page loaded.
#include "app/DesktopComposition.h"
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "core/Dispatch.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/desktop/DesktopToolkit.h"
#include "platform/desktop/DesktopWebView.h"
#include "platform/desktop/GlibMainLoopDriver.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/StaticMimeTypes.h"
#include "support/TempDir.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebViewController.h"

#include <benchmark/benchmark.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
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
    const int total = kTasks / threads * threads;
    for (auto _ : state) {
        int ran = 0;
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t) {
            posters.emplace_back([&] {
                for (int i = 0; i < kTasks / threads; ++i) {
                    loop.async([&ran, &loop, total] {
                        if (++ran == total) loop.quit();
                    });
                }
            });
        }
        loop.run();
        for (auto& p : posters) p.join();
    }
    state.SetItemsProcessed(state.iterations() * total);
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
        mimeTypes->table = {{"html", "text/html"}};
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
