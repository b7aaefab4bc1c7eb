#include "core/MainLoop.h"
#include "core/RepeatingTimer.h"
#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace qiro;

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
        target.runAll();
        EXPECT_EQ(fired, 0);

        timer.start();  // a restarted timer fires again
        loop.advance(seconds(1));
        target.runAll();
        EXPECT_EQ(fired, 1);
        loop.advance(seconds(1));
    }
    // Destroyed with a firing still held: the owner of the task may be gone too.
    ASSERT_EQ(target.held.size(), 1u);
    target.runAll();
    EXPECT_EQ(fired, 1);
}
