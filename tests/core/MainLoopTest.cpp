/*
 * Covers the loop on its own: timers and posted tasks, the slot for the shared loop, tasks that
 * throw, and the slice calls an outside driver uses in place of run. With virtual time,
 * runUntilIdle runs what is ready and advance moves the clock through the timers that come due.
 * With real time, the loop either runs until quit or is stepped by runSlice, with delayUntilWork
 * telling how long the driver may sleep. Tasks may be posted from other threads, but they run on
 * the thread that drives the loop.
 */
#include "core/MainLoop.h"
#include "core/TaskPool.h"
#include "TaskFailureCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace qiro;

TEST(MainLoop, TimersFireInDueOrderOnVirtualClock) {
    MainLoop loop;
    std::vector<std::string> order;
    loop.after(seconds(1.5), [&] { order.push_back("1.5"); });
    loop.after(millis(200), [&] { order.push_back("0.2"); });
    auto cancelled = loop.after(millis(300), [&] { order.push_back("cancelled"); });
    loop.cancel(cancelled);
    loop.async([&] { order.push_back("now"); });
    loop.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"now"}));
    loop.advance(millis(199));
    EXPECT_EQ(order.size(), 1u);
    loop.advance(millis(1));
    EXPECT_EQ(order.back(), "0.2");
    loop.advance(seconds(2));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "0.2", "1.5"}));
    EXPECT_EQ(loop.now(), millis(2200));
}

TEST(MainLoop, TimerSetDuringAdvanceFiresWithinTheSameAdvance) {
    MainLoop loop;
    std::vector<int64_t> at;
    loop.after(seconds(1), [&] {
        at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now()).count());
        loop.after(seconds(1), [&] { at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now()).count()); });
    });
    loop.advance(seconds(5));
    EXPECT_EQ(at, (std::vector<int64_t>{1000, 2000}));
}

// Time spent busy runs nothing; the driver's next slice fires what came due meanwhile before the tasks queued.
TEST(MainLoop, TimeSpentBusyLeavesDueTimersAndQueuedTasksForTheNextSlice) {
    MainLoop loop;
    std::vector<std::string> order;
    loop.after(millis(100), [&] { order.push_back("timer"); });
    loop.async([&] { order.push_back("task"); });
    loop.elapseWhileBusy(millis(150));
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(loop.now(), millis(150));
    loop.runSlice(10, seconds(10));
    EXPECT_EQ(order, (std::vector<std::string>{"timer", "task"}));
    MainLoop real(MainLoop::ClockMode::Real);
    EXPECT_THROW(real.elapseWhileBusy(millis(1)), std::logic_error);
}

TEST(MainLoop, RunUntilIdleWaitsForBackgroundWorkThatHopsBack) {
    MainLoop loop;
    std::atomic<bool> onMain{false};
    TaskPool::shared().async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // The lambda posts to a local loop, which stays alive because runUntilIdle waits for pool
        // work as well.
        loop.async([&] { onMain = loop.isMainThread(); });
    });
    EXPECT_TRUE(loop.runUntilIdle());
    EXPECT_TRUE(onMain);
}

TEST(MainLoop, RealClockRunsUntilQuit) {
    MainLoop loop(MainLoop::ClockMode::Real);
    int fired = 0;
    loop.after(millis(5), [&] { ++fired; });
    // run() blocks until this call; at 10 ms it leaves the 5 ms timer room to fire first.
    loop.after(millis(10), [&] { loop.quit(); });
    loop.run();
    EXPECT_EQ(fired, 1);
}

TEST(MainLoop, SharedSlotThrowsUntilALoopIsInstalled) {
    // Keeps whatever loop was installed before, so the last line can put it back for other tests
    // in the process.
    MainLoop* const outer = MainLoop::setShared(nullptr);
    EXPECT_EQ(MainLoop::sharedIfInstalled(), nullptr);
    EXPECT_THROW(MainLoop::shared(), std::logic_error);
    {
        MainLoop loop;
        ScopedMainLoop installed(loop);
        EXPECT_EQ(&MainLoop::shared(), &loop);
        {
            MainLoop inner;
            ScopedMainLoop nested(inner);
            EXPECT_EQ(&MainLoop::shared(), &inner);
        }
        // The nested guard puts back the loop it found, not an empty slot.
        EXPECT_EQ(&MainLoop::shared(), &loop);
    }
    EXPECT_EQ(MainLoop::sharedIfInstalled(), nullptr);
    {
        // A loop destroyed while installed leaves the slot empty, never dangling.
        MainLoop loop;
        MainLoop::setShared(&loop);
    }
    EXPECT_EQ(MainLoop::sharedIfInstalled(), nullptr);
    MainLoop::setShared(outer);
}

TEST(MainLoop, ThrowingTasksAndTimersAreReportedAndTheLoopGoesOn) {
    test::TaskFailureCapture failures;
    MainLoop loop;
    std::vector<std::string> ran;
    loop.async([] { throw std::runtime_error("task"); });
    loop.async([&] { ran.push_back("after task"); });
    loop.after(seconds(1), [] { throw std::runtime_error("timer"); });
    // Due at the same moment as the throwing timer and set after it, so it shows that the
    // exception ends neither the advance nor the firings that follow.
    loop.after(seconds(1), [&] { ran.push_back("after timer"); });
    loop.runUntilIdle();
    loop.advance(seconds(1));
    EXPECT_EQ(ran, (std::vector<std::string>{"after task", "after timer"}));
    EXPECT_EQ(failures.messages(), (std::vector<std::string>{R"(task on main loop threw: "task")",
                                                             R"(task on main loop threw: "timer")"}));
}

// What a driver sees: the delay until work, bounded slices that leave newly posted tasks for the next slice, and
// a quit request taken once.
TEST(MainLoop, DriverSlicesAreBoundedAndReportTheNextWork) {
    MainLoop loop(MainLoop::ClockMode::Real);
    EXPECT_EQ(loop.delayUntilWork(), std::nullopt);
    loop.after(seconds(3600), [] {});
    auto delay = loop.delayUntilWork();
    ASSERT_TRUE(delay.has_value());
    // Real time passes between setting the timer and asking, so the delay is a little under 3600 s
    // and is checked loosely.
    EXPECT_GT(*delay, seconds(3500));

    std::vector<int> ran;
    for (int i = 0; i < 5; ++i) {
        loop.async([&, i] {
            ran.push_back(i);
            loop.async([&, i] { ran.push_back(100 + i); });
        });
    }
    EXPECT_EQ(loop.delayUntilWork(), Duration{0});
    // Runs 0, 1 and 2, which post 100, 101 and 102 behind 3 and 4; true means ready work is left.
    EXPECT_TRUE(loop.runSlice(3, seconds(10)));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(loop.runSlice(100, seconds(10)));
    // The tasks queued when the slice began, in order; 103 and 104, posted by 3 and 4, wait.
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 100, 101, 102}));
    // 103 and 104 run here and post nothing, so the result is false: the timer an hour away does
    // not count as ready work.
    EXPECT_FALSE(loop.runSlice(100, seconds(10)));
    EXPECT_EQ(ran.size(), 10u);

    EXPECT_FALSE(loop.takeQuitRequest());
    loop.quit();
    // A quit request counts as work, so a driver that asks for the delay is told not to sleep.
    EXPECT_EQ(loop.delayUntilWork(), Duration{0});
    EXPECT_TRUE(loop.takeQuitRequest());
    EXPECT_FALSE(loop.takeQuitRequest());
}

TEST(MainLoop, PostsFromManyThreadsRunOnceEachInEachThreadsOrderThroughSlices) {
    MainLoop loop(MainLoop::ClockMode::Real);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<int>> seen(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // Posting happens on four threads, but the push_back runs inside runSlice on this one,
            // so seen needs no lock.
            for (int i = 0; i < kPerThread; ++i) loop.async([&seen, t, i] { seen[t].push_back(i); });
        });
    }
    go = true;
    size_t total = 0;
    int slices = 0;
    // Ends when all 20000 tasks have run; a lost post would keep it spinning.
    while (total < size_t{kThreads} * kPerThread) {
        // Every other slice has no time at all: it runs one task and puts the rest back in front, in order.
        loop.runSlice(64, (slices++ % 2) ? seconds(10) : Duration{0});
        total = 0;
        for (const auto& s : seen) total += s.size();
    }
    // Joined before the ASSERT checks, which return early on failure and would then destroy
    // std::thread objects that are still joinable, ending the process.
    for (auto& p : posters) p.join();
    EXPECT_FALSE(loop.runSlice(64, seconds(10)));
    for (const auto& s : seen) {
        ASSERT_EQ(s.size(), size_t{kPerThread});
        for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(s[i], i);
    }
}
