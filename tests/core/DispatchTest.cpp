/*
 * Exercises loops, timers, queues, groups and the shared task pool together. A loop built without
 * a clock mode keeps virtual time that advance moves, so hours of timer work need no real waiting;
 * the real-clock loop runs until a task calls quit. A repeating timer hands its firings to an
 * executor, which lets a test hold one back and cancel the timer in between. Work on other threads
 * is awaited through the loop, a sync call or a group before its results are read.
 */
#include "core/Dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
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
    // Time stands at 0 until advance is called: 199 ms leaves the 200 ms timer waiting, 1 ms more
    // fires it, and the last 2 s passes 1.5 s on the way to 2200 ms.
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
        // Its delay counts from the firing time, 1000 ms, not from the 5000 ms the advance is
        // heading for, so it is due at 2000 ms.
        loop.after(seconds(1), [&] { at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(loop.now()).count()); });
    });
    loop.advance(seconds(5));
    EXPECT_EQ(at, (std::vector<int64_t>{1000, 2000}));
}

TEST(MainLoop, RunUntilIdleWaitsForBackgroundWorkThatHopsBack) {
    MainLoop loop;
    std::atomic<bool> onMain{false};
    // The loop has nothing queued while the pool task sleeps, so runUntilIdle must count pool work
    // as pending or it would return before the hop back.
    TaskPool::shared().async([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loop.async([&] { onMain = loop.isMainThread(); });
    });
    EXPECT_TRUE(loop.runUntilIdle());
    EXPECT_TRUE(onMain);
}

TEST(MainLoop, RealClockRunsUntilQuit) {
    MainLoop loop(MainLoop::ClockMode::Real);
    int fired = 0;
    loop.after(millis(5), [&] { ++fired; });
    loop.after(millis(10), [&] { loop.quit(); });
    loop.run();
    EXPECT_EQ(fired, 1);
}

TEST(RepeatingTimer, FirstDelayThenIntervalUntilCancelled) {
    MainLoop loop;
    SerialQueue queue("timer");
    std::atomic<int> fired{0};
    {
        RepeatingTimer timer(loop, queue, seconds(60), seconds(6 * 3600), [&] { ++fired; });
        timer.start();
        loop.advance(seconds(59));
        EXPECT_EQ(fired, 0);
        loop.advance(seconds(1));
        EXPECT_EQ(fired, 1);
        // The first firing was at 60 s, so 12 hours more reaches the firings at 60 s plus 6 h and
        // plus 12 h, the last one exactly on the boundary.
        loop.advance(seconds(6 * 3600 * 2));
        EXPECT_EQ(fired, 3);
    }
    loop.advance(seconds(6 * 3600 * 2));
    EXPECT_EQ(fired, 3);
}

// Holds what it is handed until the test runs it, like a busy queue.
class HeldExecutor final : public Executor {
public:
    void async(Task task) override { held.push_back(std::move(task)); }
    void runAll() {
        // Moves the list out first, so a task that calls async adds to a fresh list and does not
        // disturb the loop; what it adds waits for the next runAll.
        auto tasks = std::move(held);
        held.clear();
        for (auto& t : tasks) t();
    }
    std::vector<Task> held;
};

TEST(RepeatingTimer, CancelDropsAFiringAlreadyHandedToItsTarget) {
    MainLoop loop;
    HeldExecutor target;
    int fired = 0;
    {
        RepeatingTimer timer(loop, target, seconds(1), seconds(1), [&] { ++fired; });
        timer.start();
        loop.advance(seconds(1));
        ASSERT_EQ(target.held.size(), 1u);
        timer.cancel();
        // The task still runs on its target, but the cancel that came after the hand-over keeps it
        // from calling the handler.
        target.runAll();
        EXPECT_EQ(fired, 0);

        timer.start();  // a restarted timer fires again
        loop.advance(seconds(1));
        target.runAll();
        EXPECT_EQ(fired, 1);
        // Leaves one firing in held for the destructor to overtake.
        loop.advance(seconds(1));
    }
    // Destroyed with a firing still held: the owner of the task may be gone too.
    ASSERT_EQ(target.held.size(), 1u);
    target.runAll();
    EXPECT_EQ(fired, 1);
}

TEST(SerialQueue, RunsInOrderOneAtATime) {
    SerialQueue queue("serial");
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            if (++inside > 1) overlap = true;
            seen.push_back(i);
            --inside;
        });
    }
    queue.sync([] {});
    EXPECT_FALSE(overlap);
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(seen[i], i);
}

TEST(ConcurrentQueue, BarrierWritesAreOrderedWithReads) {
    ConcurrentQueue queue("concurrent");
    int value = 0;  // guarded by the queue's barrier discipline
    std::vector<std::thread> threads;
    std::atomic<int> badReads{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                queue.barrierAsync([&] { ++value; });
                int seen = queue.syncResult([&] { return value; });
                if (seen < 1) ++badReads;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(queue.barrierSyncResult([&] { return value; }), 1000);
    EXPECT_EQ(badReads, 0);
}

TEST(ConcurrentQueue, ReadsRunTogether) {
    ConcurrentQueue queue("reads");
    std::atomic<int> inside{0}, maxInside{0};
    DispatchGroup group;
    for (int i = 0; i < 4; ++i) {
        group.async(queue, [&] {
            int now = ++inside;
            int prev = maxInside.load();
            while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --inside;
        });
    }
    EXPECT_TRUE(group.wait(std::chrono::seconds(5)));
    EXPECT_GT(maxInside.load(), 1);
}

TEST(DispatchGroup, WaitWithLimitAndNotify) {
    MainLoop loop;
    DispatchGroup group;
    group.enter();
    EXPECT_FALSE(group.wait(std::chrono::milliseconds(10)));
    bool notified = false;
    group.notify(loop, [&] { notified = true; });
    loop.runUntilIdle();
    EXPECT_FALSE(notified);
    group.leave();
    EXPECT_TRUE(group.wait(std::chrono::milliseconds(10)));
    loop.runUntilIdle();
    EXPECT_TRUE(notified);
}

TEST(TaskPool, SlowTaskDoesNotHoldUpOthers) {
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    DispatchGroup slow;
    // Sixteen tasks hold their threads until release, so the fast task can finish within its 5 s
    // only if the pool gives it a thread that none of them holds.
    for (int i = 0; i < 16; ++i) {
        slow.async(TaskPool::shared(), [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    DispatchGroup fast;
    fast.async(TaskPool::shared(), [&] { ++done; });
    EXPECT_TRUE(fast.wait(std::chrono::seconds(5)));
    // Set even if the check above failed, since EXPECT does not return; the blocked tasks use
    // these locals and must end before the test does.
    release = true;
    EXPECT_TRUE(slow.wait(std::chrono::seconds(5)));
}
