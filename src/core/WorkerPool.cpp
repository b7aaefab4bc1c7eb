#include "core/WorkerPool.h"

#include "core/TaskFailure.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace qiro {

namespace {

// Idle threads above this many leave after kIdleExit without work.
constexpr int kKeepThreads = 4;
constexpr auto kIdleExit = std::chrono::seconds(20);

void startDetached(std::function<void()> body) { std::thread(std::move(body)).detach(); }

}  // namespace

WorkerPool& WorkerPool::process() {
    static WorkerPool* pool = new WorkerPool(defaultMaxThreads());
    return *pool;
}

int WorkerPool::defaultMaxThreads() {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(32, 4 * cores);
}

WorkerPool::WorkerPool(int maxThreads, ThreadStarter start)
    : maxThreads_(std::max(2, maxThreads)),
      laneMax_(std::max(1, maxThreads_ - maxThreads_ / 4)),
      start_(start ? std::move(start) : ThreadStarter(startDetached)) {}

WorkerPool::~WorkerPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    exited_.wait(lock, [this] { return threads_ == 0; });
}

int WorkerPool::threadCount() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

bool WorkerPool::hasPickable() const {
    for (int lane = 0; lane < 2; ++lane) {
        if (!lanes_[lane].empty() && running_[lane] < laneMax_) return true;
    }
    return false;
}

int WorkerPool::runnableCount() const {
    int runnable = 0;
    for (int lane = 0; lane < 2; ++lane) {
        runnable += std::min(static_cast<int>(lanes_[lane].size()), std::max(0, laneMax_ - running_[lane]));
    }
    return runnable;
}

void WorkerPool::submit(Lane lane, Task task) noexcept {
    std::unique_lock lock(mutex_);
    lanes_[static_cast<int>(lane)].push_back(std::move(task));
    if (idle_ >= runnableCount() || threads_ >= maxThreads_) {
        // An idle thread takes it, or every thread is busy and it waits its turn in the lane.
        lock.unlock();
        work_.notify_one();
        return;
    }
    ++threads_;
    lock.unlock();
    try {
        start_([this] { worker(); });
    } catch (...) {
        lock.lock();
        --threads_;
        const bool none = threads_ == 0;
        lock.unlock();
        work_.notify_one();
        // With a thread left the task waits for it; with none, for the next submit that manages to start one.
        reportTaskFailure(none ? "worker pool (no thread; the task waits for the next one started)" : "worker pool",
                          std::current_exception());
    }
}

void WorkerPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!hasPickable()) {
            if (stopping_) {
                --threads_;
                exited_.notify_all();
                return;
            }
            ++idle_;
            const bool woke = work_.wait_for(lock, kIdleExit, [this] { return stopping_ || hasPickable(); });
            --idle_;
            if (!woke && threads_ > kKeepThreads) {
                --threads_;
                exited_.notify_all();
                return;
            }
        }
        const int lane = !lanes_[0].empty() && running_[0] < laneMax_ ? 0 : 1;
        Task task = std::move(lanes_[lane].front());
        lanes_[lane].pop_front();
        ++running_[lane];
        lock.unlock();
        // Queues and the task pool catch their own tasks' exceptions; this is the last line for anything else.
        runReportingFailure("worker pool", task);
        task = nullptr;
        lock.lock();
        --running_[lane];
    }
}

}  // namespace qiro
