#pragma once
// A FIFO queue over the worker pool. Serial: one item at a time. Concurrent: plain items run together, a barrier
// item runs alone after everything before it and before anything after it.
#include "core/Executor.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qiro {

class DispatchQueue : public Executor {
public:
    enum class Kind { Serial, Concurrent };
    DispatchQueue(std::string label, Kind kind);
    // Waits for work already handed to the queue; a queue is destroyed only when nothing will be added to it.
    ~DispatchQueue() override;
    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    const std::string& label() const { return label_; }
    // A task that throws is reported through reportTaskFailure (with the queue's label); the queue goes on.
    void async(Task task) override { enqueue(std::move(task), isSerial()); }
    void barrierAsync(Task task) { enqueue(std::move(task), true); }
    // Runs the task on the calling thread once the queue admits it; never call from the same queue. What the
    // task throws reaches the caller, and the queue goes on.
    void sync(const Task& task) { runSync(task, isSerial()); }
    void barrierSync(const Task& task) { runSync(task, true); }

    template <class F>
    auto syncResult(F&& f) -> decltype(f()) {
        std::optional<decltype(f())> out;
        sync([&] { out.emplace(f()); });
        return std::move(*out);
    }
    template <class F>
    auto barrierSyncResult(F&& f) -> decltype(f()) {
        std::optional<decltype(f())> out;
        barrierSync([&] { out.emplace(f()); });
        return std::move(*out);
    }

    // True while called from a task this queue is running.
    bool isCurrent() const;

private:
    struct SyncGate;
    struct Item {
        Task task;  // asynchronous work, or empty for a waiting sync caller
        bool barrier = false;
        std::shared_ptr<SyncGate> gate;
    };
    bool isSerial() const { return kind_ == Kind::Serial; }
    void enqueue(Task task, bool barrier);
    void runSync(const Task& task, bool barrier);
    void pump();
    void finished(bool barrier);
    bool drained() const { return running_ == 0 && !barrierRunning_ && items_.empty(); }

    const std::string label_;
    const Kind kind_;
    std::mutex mutex_;
    std::condition_variable drained_;
    std::deque<Item> items_;
    int running_ = 0;
    bool barrierRunning_ = false;
};

}  // namespace qiro
