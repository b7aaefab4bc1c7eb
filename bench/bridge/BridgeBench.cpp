// Round trips of "ping" through a page's bridge (script message in, task pool, reply script out on the main loop)
// and the cost of one event fanned out to 20 pages, over the headless web view.
#include "support/PageHarness.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using qiro::Json;
using qiro::test::Page;
using qiro::test::PageEnvironment;

// One call at a time: post, run the loop until the reply is in.
void BM_PingRoundTrip(benchmark::State& state) {
    PageEnvironment env;
    Page page(env, "bench");
    for (auto _ : state) {
        page.call("ping");
        env.run();
        benchmark::DoNotOptimize(page.webView->takeEvaluatedScripts());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

// Many calls in flight at once, as a busy page has them.
void BM_PingBurst(benchmark::State& state) {
    const int burst = static_cast<int>(state.range(0));
    PageEnvironment env;
    Page page(env, "bench");
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) page.call("ping");
        env.run();
        auto replies = page.webView->takeEvaluatedScripts();
        if (static_cast<int>(replies.size()) != burst) state.SkipWithError("missing replies");
    }
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_PingBurst)->Arg(64)->UseRealTime();

// One native emit reaching 20 pages: serialising once, the in-process notice, and 20 script evaluations on the
// main loop.
void BM_EventFanOut20Pages(benchmark::State& state) {
    PageEnvironment env;
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<Page>(env, "page_" + std::to_string(i)));
    const Json args = Json::array({Json{{"task_id", "20240101_120000_abcdefghjkmnpqrs"}, {"width", 1920}}});
    const Json configs{{"win_id", "__native__"}};
    for (auto _ : state) {
        env.hub->emit("new_task_added", args, configs);
        env.run();
        for (auto& p : pages) benchmark::DoNotOptimize(p->webView->takeEvaluatedScripts());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventFanOut20Pages);

// The emitting thread's share alone: the notice, the serialisation and queueing the delivery.
void BM_EmitCallerCost20Pages(benchmark::State& state) {
    PageEnvironment env;
    std::vector<std::unique_ptr<Page>> pages;
    for (int i = 0; i < 20; ++i) pages.push_back(std::make_unique<Page>(env, "page_" + std::to_string(i)));
    const Json args = Json::array({Json{{"task_id", "20240101_120000_abcdefghjkmnpqrs"}, {"width", 1920}}});
    const Json configs{{"win_id", "__native__"}};
    int64_t n = 0;
    for (auto _ : state) {
        env.hub->emit("new_task_added", args, configs);
        if (++n % 256 == 0) {
            state.PauseTiming();
            env.run();
            for (auto& p : pages) p->webView->takeEvaluatedScripts();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EmitCallerCost20Pages);

}  // namespace

BENCHMARK_MAIN();
