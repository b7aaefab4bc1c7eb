/*
 * Spreads a loop's items over the calling thread and pool tasks, which draw indices from one
 * atomic counter until it reaches the count. The caller draws from the same counter, then waits
 * until every item is accounted for, so its `work` outlives each use. The state is held by shared
 * pointer because a helper may start only after the caller has returned.
 */
#include "core/ParallelFor.h"

#include "core/TaskPool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace qiro {

namespace {

// What the caller and its helpers share. Helpers that start after the last item was taken touch only this, which
// they keep alive, never the caller's `work`.
struct LoopState {
    explicit LoopState(size_t count, const std::function<void(size_t)>& work) : count(count), work(&work) {}
    const size_t count;
    const std::function<void(size_t)>* work;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable allDone;
    size_t finished = 0;  // items taken and ended (run, failed or skipped after a failure)
    std::exception_ptr error;

    void run() {
        while (true) {
            // Relaxed order is enough: the atomic increment alone gives each index to one thread,
            // and the mutex below publishes the items' effects to the caller.
            const size_t item = next.fetch_add(1, std::memory_order_relaxed);
            if (item >= count) return;
            std::exception_ptr caught;
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    (*work)(item);
                } catch (...) {
                    caught = std::current_exception();
                    failed = true;
                }
            }
            std::lock_guard lock(mutex);
            // The first error to arrive under the lock is kept. Skipped items count as finished
            // too, or the caller's wait would not end.
            if (caught && !error) error = caught;
            if (++finished == count) allDone.notify_all();
        }
    }
};

}  // namespace

unsigned availableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return 1;
}

void parallelFor(size_t count, const std::function<void(size_t)>& work, unsigned maxThreads) {
    if (count == 0) return;
    const unsigned threads = maxThreads == 0 ? availableProcessors() : maxThreads;
    // The caller takes a share itself: 3 items on 8 threads give min(2, 7) = 2 helpers.
    const size_t helpers = std::min<size_t>(count - 1, threads > 0 ? threads - 1 : 0);
    if (helpers == 0) {
        for (size_t i = 0; i < count; ++i) work(i);
        return;
    }
    auto state = std::make_shared<LoopState>(count, work);
    for (size_t i = 0; i < helpers; ++i) TaskPool::shared().async([state] { state->run(); });
    state->run();
    std::unique_lock lock(state->mutex);
    state->allDone.wait(lock, [&] { return state->finished == state->count; });
    if (state->error) std::rethrow_exception(state->error);
}

}  // namespace qiro
