#pragma once
// Dispatch primitives: the main loop (virtual or real clock), serial and concurrent queues over one elastic
// thread pool, repeating timers, groups and the task pool that runs actions. No module starts raw threads.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace qiro {

using Task = std::function<void()>;
using Duration = std::chrono::nanoseconds;

inline constexpr Duration seconds(double s) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}
inline constexpr Duration millis(int64_t ms) { return std::chrono::milliseconds(ms); }

// Anything work can be handed to.
class Executor {
public:
    virtual ~Executor() = default;
    virtual void async(Task task) = 0;
};

// Counts background work in flight (queued or running on a queue or the task pool), so a loop on the virtual
// clock can run "until idle" across threads.
class BackgroundWork {
public:
    static void begin();
    static void end();
    static int64_t pending();
    // Waits up to `limit` for the count to change or for `wake` to be notified.
    static void waitForChange(std::chrono::milliseconds limit);
    static void notifyAll();
};

// The loop that owns windows, pages, menus and replies. With the virtual clock, tests drive it step by step
// (runUntilIdle, advance); with the real clock, run() serves it until quit().
class MainLoop final : public Executor {
public:
    enum class ClockMode { Virtual, Real };
    using TimerId = uint64_t;

    explicit MainLoop(ClockMode mode = ClockMode::Virtual);
    ~MainLoop() override;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The process's main loop. Installed by the composition root or a test (ScopedMainLoop); a loop on the
    // virtual clock is created on first use when none is installed.
    static MainLoop& main();
    static void install(MainLoop* loop);
    static bool onMainThread() { return main().isMainThread(); }

    ClockMode mode() const { return mode_; }
    bool isMainThread() const { return std::this_thread::get_id() == thread_; }
    // Makes the calling thread the loop's thread (run() does this itself).
    void adoptCurrentThread() { thread_ = std::this_thread::get_id(); }

    // Thread-safe: runs the task on the loop's thread, in order of posting.
    void async(Task task) override;
    // Thread-safe one-shot timer on the loop; the task runs on the loop after `delay`.
    TimerId after(Duration delay, Task task);
    // Thread-safe timer whose task is handed to `target` when due; repeats every `interval` when it is positive.
    TimerId schedule(Duration delay, Duration interval, Executor* target, Task task);
    void cancel(TimerId id);

    // Monotonic time since the loop was made: virtual or real.
    Duration now() const;

    // Virtual clock: runs loop tasks and due timers until nothing is queued on the loop and no background work is
    // in flight. Returns false when background work did not settle within `realLimit`.
    bool runUntilIdle(std::chrono::milliseconds realLimit = std::chrono::milliseconds(30000));
    // Virtual clock: moves time forward by `d`, firing timers in order of their due times, idling after each.
    void advance(Duration d);

    // Real clock: runs until quit() is called (from any thread or a signal-safe notifier).
    void run();
    void quit();

private:
    struct TimerEntry {
        Duration due;
        uint64_t seq;
        TimerId id;
        Duration interval;
        Executor* target;  // null: the loop itself
        std::shared_ptr<Task> task;
    };
    struct TimerOrder {
        bool operator()(const TimerEntry& a, const TimerEntry& b) const {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
        }
    };

    bool runReadyTasks();
    bool fireDueTimers();

    const ClockMode mode_;
    std::thread::id thread_;
    const std::chrono::steady_clock::time_point origin_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    std::set<TimerEntry, TimerOrder> timers_;
    std::map<TimerId, Duration> timerDue_;  // id -> due, to find entries on cancel
    uint64_t nextSeq_ = 0;
    TimerId nextTimer_ = 1;
    Duration virtualNow_{0};
    bool quit_ = false;
};

// Installs a loop as the process's main loop for the life of the guard.
class ScopedMainLoop {
public:
    explicit ScopedMainLoop(MainLoop& loop);
    ~ScopedMainLoop();

private:
    MainLoop* previous_;
};

// A FIFO queue over the shared pool. Serial: one item at a time. Concurrent: plain items run together, a barrier
// item runs alone after everything before it and before anything after it.
class DispatchQueue : public Executor {
public:
    enum class Kind { Serial, Concurrent };
    DispatchQueue(std::string label, Kind kind);
    ~DispatchQueue() override;

    const std::string& label() const { return label_; }
    void async(Task task) override { enqueue(std::move(task), isSerial()); }
    void barrierAsync(Task task) { enqueue(std::move(task), true); }
    // Runs the task on the calling thread once the queue admits it; never call from the same queue.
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
    struct Item {
        Task task;              // asynchronous work, or empty for a waiting sync caller
        bool barrier = false;
        std::shared_ptr<struct SyncGate> gate;
    };
    bool isSerial() const { return kind_ == Kind::Serial; }
    void enqueue(Task task, bool barrier);
    void runSync(const Task& task, bool barrier);
    void pump(std::unique_lock<std::mutex>& lock);
    void finished(bool barrier);

    const std::string label_;
    const Kind kind_;
    std::mutex mutex_;
    std::deque<Item> items_;
    int running_ = 0;
    bool barrierRunning_ = false;
    std::shared_ptr<std::atomic<bool>> alive_;
};

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(std::string label) : DispatchQueue(std::move(label), Kind::Serial) {}
};

class ConcurrentQueue final : public DispatchQueue {
public:
    explicit ConcurrentQueue(std::string label) : DispatchQueue(std::move(label), Kind::Concurrent) {}
};

// Runs every task at once on its own pool thread (the pool grows while all its threads are busy), so a slow
// action never holds up the others. Used for actions and other unstructured asynchronous work.
class TaskPool final : public Executor {
public:
    static TaskPool& shared();
    void async(Task task) override;
};

// A repeating timer: first after `first`, then every `interval` (zero: once), its task handed to `target`.
// Cancelled on destruction; a firing already handed to `target` but not yet run is dropped by cancel.
class RepeatingTimer {
public:
    RepeatingTimer(MainLoop& loop, Executor& target, Duration first, Duration interval, Task task);
    ~RepeatingTimer();
    RepeatingTimer(const RepeatingTimer&) = delete;
    RepeatingTimer& operator=(const RepeatingTimer&) = delete;
    void start();
    void cancel();
    bool isRunning() const { return id_ != 0; }

private:
    MainLoop& loop_;
    Executor& target_;
    Duration first_, interval_;
    Task task_;
    MainLoop::TimerId id_ = 0;
    std::shared_ptr<std::atomic<bool>> live_;  // cleared by cancel; checked by each firing when it runs
};

// A count of outstanding work that can be waited on with a time limit or notified when it reaches zero.
class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    void async(Executor& executor, Task task);
    // Runs `task` on `executor` once the count is zero (at once when it already is).
    void notify(Executor& executor, Task task);
    // Waits in real time; true when the count reached zero in time.
    bool wait(std::chrono::milliseconds limit);
    int count() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable zero;
        int count = 0;
        std::vector<std::pair<Executor*, Task>> waiters;
    };
    std::shared_ptr<State> state_;
};

}  // namespace qiro
