// What the single-instance listener costs while nobody launches a second copy: a primary listening on a real-clock
// main loop that nothing else wakes, against the same loop without it. Each iteration idles for one second;
// `wakeups_per_s` counts the process's context switches (every thread, voluntary or not) and `cpu_pct` its user plus
// system time, both per second of wall time.
#include "core/Dispatch.h"
#include "platform/linux/PollDescriptorWatcher.h"
#include "platform/linux/UnixSocketSingleInstance.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

using namespace qiro;

namespace {

struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

Usage processUsage() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
}

// Runs `loop` for one idle second per iteration and reports what the process spent meanwhile.
void idle(benchmark::State& state, MainLoop& loop) {
    double wall = 0, cpu = 0;
    long switches = 0;
    for (auto _ : state) {
        const Usage before = processUsage();
        const auto start = std::chrono::steady_clock::now();
        loop.after(std::chrono::seconds(1), [&loop] { loop.quit(); });
        loop.run();
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const Usage after = processUsage();
        cpu += after.cpuSeconds - before.cpuSeconds;
        switches += after.switches - before.switches;
    }
    state.counters["wakeups_per_s"] = static_cast<double>(switches) / wall;
    state.counters["cpu_pct"] = 100.0 * cpu / wall;
}

void BM_IdleLoopAlone(benchmark::State& state) {
    MainLoop loop(MainLoop::ClockMode::Real);
    ScopedMainLoop installed(loop);
    idle(state, loop);
}
BENCHMARK(BM_IdleLoopAlone)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleListener(benchmark::State& state) {
    test::TempDir folder;
    MainLoop loop(MainLoop::ClockMode::Real);
    ScopedMainLoop installed(loop);
    auto primary = PrimaryInstance::tryAcquire(folder.path());
    primary->startListening(
        loop, [](const std::string&) {}, std::make_shared<PollDescriptorWatcher>());
    // Let the listener settle (its first round, worker start-up) before measuring.
    loop.after(std::chrono::milliseconds(200), [&loop] { loop.quit(); });
    loop.run();
    idle(state, loop);
    primary.reset();
}
BENCHMARK(BM_IdleListener)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
