#pragma once
// The bounded pool of threads behind every dispatch queue and the task pool. Queues and the task pool are lanes of
// one pool: a lane may hold at most three quarters of the threads, so a flood of slow actions never leaves the
// queues (stores, barrier writes) without a thread, nor the other way round. Past a lane's share, work waits in
// that lane's FIFO for a thread of the lane to come free.
#include "core/Executor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qiro {

class WorkerPool {
public:
    enum class Lane { Queue = 0, Task = 1 };
    // Starts a thread running `body`; throws (like std::thread) when no thread can be made.
    using ThreadStarter = std::function<void(std::function<void()> body)>;

    // The process's pool, sized by defaultMaxThreads(); never destroyed, since its threads may outlive statics.
    static WorkerPool& process();
    // max(32, 4 x cores). Pool threads mostly wait (dialogs, files, network, recognition), so the bound is about
    // how many threads the process may hold, not about cores; the floor of 32 keeps a few slow actions from
    // starving the others on a small machine, the multiple bounds a large one.
    static int defaultMaxThreads();

    explicit WorkerPool(int maxThreads, ThreadStarter start = {});
    // Runs what is queued, then waits for every thread to leave. Only pools other than process() are destroyed.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Queues `task` on `lane`, starting a thread when none is idle and the bound allows. Never throws: when no
    // thread can be made the task waits for an existing one (or for the next submit to start one), and the
    // failure is reported through reportTaskFailure. A throwing task is caught and reported the same way.
    void submit(Lane lane, Task task) noexcept;

    int maxThreads() const { return maxThreads_; }
    int laneMaxThreads() const { return laneMax_; }
    int threadCount() const;

private:
    void worker();
    bool hasPickable() const;
    int runnableCount() const;

    const int maxThreads_;
    const int laneMax_;
    const ThreadStarter start_;
    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable exited_;
    std::deque<Task> lanes_[2];
    int running_[2] = {0, 0};
    int idle_ = 0;
    int threads_ = 0;
    bool stopping_ = false;
};

}  // namespace qiro
