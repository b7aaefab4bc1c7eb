/*
 * Checks that blocking tasks on the shared task pool neither hold up other work nor make the
 * process grow threads without limit. Both tests park tasks on a flag, look at the pool while they
 * are stuck, then set the flag and wait for the group. The tasks use the test's local variables by
 * reference, so they have to finish before those go away.
 */
#include "core/DispatchGroup.h"
#include "core/SerialQueue.h"
#include "core/TaskPool.h"
#include "core/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

using namespace qiro;

namespace {

// Linux lists one directory entry per thread here, so this counts every thread of the process, not
// just the pool's.
int threadsInProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<int>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace

TEST(TaskPool, SlowTaskDoesNotHoldUpOthers) {
    std::atomic<bool> release{false};
    std::atomic<int> done{0};
    DispatchGroup slow;
    // None of the sixteen can end until release is set, so the fast task must get a thread while
    // they are all pending.
    for (int i = 0; i < 16; ++i) {
        slow.async(TaskPool::shared(), [&] {
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    }
    DispatchGroup fast;
    fast.async(TaskPool::shared(), [&] { ++done; });
    EXPECT_TRUE(fast.wait(std::chrono::seconds(5)));
    release = true;
    EXPECT_TRUE(slow.wait(std::chrono::seconds(5)));
}

// Thousands of calls that block: the lane runs as many as it may, the rest wait their turn, the process keeps a
// bounded number of threads, and queues still get threads meanwhile.
TEST(TaskPool, AFloodOfBlockedCallsKeepsTheThreadCountBounded) {
    WorkerPool& pool = WorkerPool::process();
    // May already include pool workers from earlier tests, which only makes the bound below
    // looser.
    const int before = threadsInProcess();
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, maxRunning = 0;
    bool release = false;

    constexpr int kCalls = 3000;
    DispatchGroup calls;
    // The calls wait on this frame's state: let them go and finish before it ends, whatever the outcome.
    struct ReleaseOnExit {
        std::mutex& mutex;
        std::condition_variable& changed;
        bool& release;
        DispatchGroup& calls;
        // Also runs when the ASSERT below returns early. The lock is dropped before waiting, since
        // each call needs the mutex to wake up and finish; on the normal path this merely repeats
        // the release.
        ~ReleaseOnExit() {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            changed.notify_all();
            calls.wait(std::chrono::seconds(60));
        }
    } releaseOnExit{mutex, changed, release, calls};
    for (int i = 0; i < kCalls; ++i) {
        calls.async(TaskPool::shared(), [&] {
            std::unique_lock lock(mutex);
            // Counted under the mutex, so maxRunning is the true peak of calls inside at once.
            maxRunning = std::max(maxRunning, ++running);
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            --running;
        });
    }
    {
        std::unique_lock lock(mutex);
        // Each call notifies as it enters, so this wakes up until the lane is full; the remaining
        // calls are still waiting for a thread.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return running == pool.laneMaxThreads(); }));
    }
    EXPECT_LE(threadsInProcess(), before + pool.maxThreads());
    EXPECT_LE(pool.threadCount(), pool.maxThreads());

    SerialQueue queue("during-flood");
    EXPECT_EQ(queue.syncResult([] { return 7; }), 7);
    std::atomic<bool> queued{false};
    DispatchGroup onQueue;
    onQueue.async(queue, [&] { queued = true; });
    EXPECT_TRUE(onQueue.wait(std::chrono::seconds(20)));
    EXPECT_TRUE(queued);

    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(calls.wait(std::chrono::seconds(60)));
    // Checked after the backlog has drained, so it also covers calls that started after the
    // release.
    EXPECT_EQ(maxRunning, pool.laneMaxThreads());
}
