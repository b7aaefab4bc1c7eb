/*
 * Puts serial and concurrent queues under load and checks what order and overlap their tasks show.
 * Tasks record what they see in locals captured by reference, so a test drains its queue, by a
 * sync call, a group wait or the queue's destructor, before it reads the results. Ordinary reads
 * on the concurrent queue may overlap, while a barrier waits for the work queued before it and
 * holds back the work queued after it.
 */
#include "core/ConcurrentQueue.h"
#include "core/DispatchGroup.h"
#include "core/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace qiro;

TEST(SerialQueue, RunsInOrderOneAtATime) {
    SerialQueue queue("serial");
    std::vector<int> seen;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    for (int i = 0; i < 200; ++i) {
        queue.async([&, i] {
            // The vector has no lock, so two tasks inside at once would race on it; the counter
            // going above 1 records an overlap even if the order came out right.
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
                // This thread's own barrier was queued before its read, so the read must see at
                // least 1, whatever the other threads have added.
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
            // Raises the maximum without a lock: a failed exchange reloads prev, and the loop
            // stops once another task has stored a value at least as high.
            while (now > prev && !maxInside.compare_exchange_weak(prev, now)) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            --inside;
        });
    }
    EXPECT_TRUE(group.wait(std::chrono::seconds(5)));
    EXPECT_GT(maxInside.load(), 1);
}

TEST(ConcurrentQueue, BarrierRunsAloneBetweenTheReadsAroundIt) {
    ConcurrentQueue queue("barrier");
    std::mutex mutex;
    std::condition_variable changed;
    int readersInside = 0;
    bool release = false;
    bool barrierStarted = false, barrierDone = false;
    int readersAtBarrier = -1;
    bool laterReadSawBarrierDone = false;

    constexpr int kReaders = 3;
    for (int i = 0; i < kReaders; ++i) {
        queue.async([&] {
            std::unique_lock lock(mutex);
            ++readersInside;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            --readersInside;
        });
    }
    {
        std::unique_lock lock(mutex);
        // Reaching 3 shows that the readers overlap, since wait gives up the mutex but none can
        // leave before release.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return readersInside == kReaders; }));
    }
    queue.barrierAsync([&] {
        std::lock_guard lock(mutex);
        barrierStarted = true;
        readersAtBarrier = readersInside;
        changed.notify_all();
    });
    queue.barrierAsync([&] {
        std::lock_guard lock(mutex);
        barrierDone = true;
    });
    queue.async([&] {
        std::lock_guard lock(mutex);
        laterReadSawBarrierDone = barrierDone;
    });
    {
        // The readers hold their thread until released; a barrier admitted beside them starts at once, so give it
        // the chance to show up before letting them go.
        std::unique_lock lock(mutex);
        EXPECT_FALSE(changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return barrierStarted; }));
        release = true;
        changed.notify_all();
    }
    // This barrier comes last, so its return means the tasks queued above have finished with the
    // captured locals.
    queue.barrierSync([] {});
    std::lock_guard lock(mutex);
    EXPECT_TRUE(barrierStarted);
    EXPECT_EQ(readersAtBarrier, 0);
    EXPECT_TRUE(laterReadSawBarrierDone);
}

TEST(DispatchQueue, DestructionWaitsForWorkAlreadyQueued) {
    std::atomic<int> done{0};
    {
        SerialQueue serial("serial-drain");
        ConcurrentQueue concurrent("concurrent-drain");
        for (int i = 0; i < 50; ++i) {
            serial.async([&] {
                std::this_thread::yield();
                ++done;
            });
            concurrent.async([&] { ++done; });
            concurrent.barrierAsync([&] { ++done; });
        }
    }
    // 50 rounds of one serial task, one read and one barrier.
    EXPECT_EQ(done, 150);
}
