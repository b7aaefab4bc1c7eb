/*
 * Drives WorkerPool with a replaceable thread starter, so that running out of threads can be
 * staged, and checks how the pool shares its threads between the Task and Queue lanes. Tasks
 * report through counters guarded by a mutex, and the tests wait on those with a time limit. Each
 * pool lives in an inner block, after the state its tasks refer to; the totals are checked once
 * the block has ended, so they also rely on the pool's destructor having let submitted work
 * finish.
 */
#include "core/DispatchGroup.h"
#include "core/WorkerPool.h"
#include "TaskFailureCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

using namespace qiro;

namespace {

// Starts real threads, refusing (as std::thread does when the system has none to give) while `refuse` says so.
WorkerPool::ThreadStarter starter(std::function<bool()> refuse, std::atomic<int>& started) {
    // Owns refuse but only refers to started, so the counter must outlive the pool. A refusal
    // throws before the increment, so started counts granted threads only.
    return [refuse = std::move(refuse), &started](std::function<void()> body) {
        if (refuse()) throw std::system_error(EAGAIN, std::generic_category(), "thread refused");
        ++started;
        // Detached, so nothing here can join the thread; knowing when the body is done is up to
        // the pool.
        std::thread(std::move(body)).detach();
    };
}

// Counts finished tasks and lets a test wait for a number of them.
struct Finished {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    void add() {
        std::lock_guard lock(mutex);
        ++count;
        // Notifying under the lock means a waiter cannot return, and the object go away, before
        // this call is finished with it.
        changed.notify_all();
    }
    bool waitFor(int n) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
};

}  // namespace

TEST(WorkerPool, NoThreadAtAllQueuesTheTaskForTheNextThreadStarted) {
    test::TaskFailureCapture failures;
    std::atomic<int> started{0};
    std::atomic<bool> refuse{true};
    Finished finished;
    {
        WorkerPool pool(8, starter([&] { return refuse.load(); }, started));
        // The starter's exception must not reach the submitter: the task stays queued and one
        // failure is reported instead.
        EXPECT_NO_THROW(pool.submit(WorkerPool::Lane::Task, [&] { finished.add(); }));
        EXPECT_EQ(pool.threadCount(), 0);
        EXPECT_EQ(failures.messages().size(), 1u);
        EXPECT_NE(failures.messages().at(0).find("no thread"), std::string::npos) << failures.messages().at(0);

        refuse = false;
        // This submission gets a thread, which has to run the earlier task too, hence the wait for
        // 2.
        pool.submit(WorkerPool::Lane::Task, [&] { finished.add(); });
        EXPECT_TRUE(finished.waitFor(2));
    }
    EXPECT_EQ(finished.count, 2);
}

TEST(WorkerPool, RefusedThreadsLeaveTasksToTheThreadsThereAre) {
    test::TaskFailureCapture failures;
    std::atomic<int> started{0};
    Finished finished;
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    {
        // One thread is granted, every further one refused.
        WorkerPool pool(8, starter([&] { return started.load() >= 1; }, started));
        // Occupies the only thread until the gate opens, so the 20 tasks submitted next can do
        // nothing but queue.
        pool.submit(WorkerPool::Lane::Task, [&] {
            std::unique_lock lock(gateMutex);
            gateChanged.wait(lock, [&] { return open; });
            finished.add();
        });
        for (int i = 0; i < 20; ++i) {
            // Odd numbers go to the Task lane and even ones to the Queue lane, ten each, so the
            // single thread has to serve both.
            EXPECT_NO_THROW(pool.submit(i % 2 ? WorkerPool::Lane::Task : WorkerPool::Lane::Queue, [&] { finished.add(); }));
        }
        EXPECT_EQ(pool.threadCount(), 1);
        EXPECT_FALSE(failures.messages().empty());
        {
            std::lock_guard lock(gateMutex);
            open = true;
        }
        gateChanged.notify_all();
        // The 20 queued tasks plus the one that held the gate.
        EXPECT_TRUE(finished.waitFor(21));
    }
    EXPECT_EQ(started, 1);
    EXPECT_EQ(finished.count, 21);
}

// A lane holds at most its share of the threads; the other lane still gets the rest.
TEST(WorkerPool, EachLaneLeavesThreadsForTheOther) {
    std::atomic<int> started{0};
    std::mutex mutex;
    std::condition_variable changed;
    int blocked = 0;
    bool release = false;
    Finished finished;
    {
        WorkerPool pool(8, starter([] { return false; }, started));
        // With 8 threads a lane may use 6, which leaves 2 that the other lane can count on.
        ASSERT_EQ(pool.laneMaxThreads(), 6);
        for (int i = 0; i < 50; ++i) {
            pool.submit(WorkerPool::Lane::Task, [&] {
                std::unique_lock lock(mutex);
                // Never decremented, so it counts calls that have started: 6 while the lane is
                // full, 50 once all have run.
                ++blocked;
                changed.notify_all();
                changed.wait(lock, [&] { return release; });
            });
        }
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return blocked == 6; }));
        }
        // With six threads stuck, these ten have to get by on the remaining two.
        for (int i = 0; i < 10; ++i) pool.submit(WorkerPool::Lane::Queue, [&] { finished.add(); });
        EXPECT_TRUE(finished.waitFor(10));
        EXPECT_LE(pool.threadCount(), 8);
        {
            std::lock_guard lock(mutex);
            // Looked at again after the Queue work is done: the threads that served it must not
            // have taken up waiting Task calls beyond the lane's share.
            EXPECT_EQ(blocked, 6);
            release = true;
        }
        changed.notify_all();
    }
    // Nothing waits for the 44 calls still queued at the release, so this holds only if the pool's
    // destructor runs them before returning.
    EXPECT_EQ(blocked, 50);
    EXPECT_LE(started, 8);
}
