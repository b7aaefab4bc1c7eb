#pragma once
// The loop that owns windows, pages, menus and replies. With the virtual clock, tests drive it step by step
// (runUntilIdle, advance); with the real clock, run() serves it until quit().
#include "core/Executor.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace qiro {

class MainLoop;

// Serves a real-clock loop from another event loop (the desktop's GLib context) instead of MainLoop::run's own
// wait: the driver waits for work, runs the loop in slices (runSlice) and returns from run() once quit was asked.
class MainLoopDriver {
public:
    virtual ~MainLoopDriver() = default;
    // Any thread, whenever a task, a timer or a quit request arrives (with or without the loop's lock held): wakes
    // the driver's event loop. Must not call back into the loop.
    virtual void wake() = 0;
    // Main thread: serves the loop until takeQuitRequest() answers true.
    virtual void run(MainLoop& loop) = 0;
};

class MainLoop final : public Executor {
public:
    enum class ClockMode { Virtual, Real };
    using TimerId = uint64_t;

    explicit MainLoop(ClockMode mode = ClockMode::Virtual);
    // Clears the process slot when this loop is the one installed.
    ~MainLoop() override;
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // The process's main loop, installed by the composition root or a test (ScopedMainLoop). The slot does not
    // own the loop. shared() throws std::logic_error when none is installed: a run that forgot to install its loop
    // fails at once instead of posting to a loop nobody serves.
    static MainLoop& shared();
    static MainLoop* sharedIfInstalled();
    // Installs `loop` (null clears the slot) and returns the previous one.
    static MainLoop* setShared(MainLoop* loop);
    static bool onMainThread() { return shared().isMainThread(); }

    ClockMode mode() const { return mode_; }
    bool isMainThread() const { return std::this_thread::get_id() == thread_; }
    // Makes the calling thread the loop's thread (run() does this itself).
    void adoptCurrentThread() { thread_ = std::this_thread::get_id(); }

    // Thread-safe: runs the task on the loop's thread, in order of posting. A task that throws is reported
    // through reportTaskFailure and the loop goes on.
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
    // Virtual clock: moves time forward by `d` as one task holding the loop that long would: nothing runs, so the
    // timers that come due meanwhile wait with the queued tasks for the loop's next turn.
    void elapseWhileBusy(Duration d);

    // Real clock: runs until quit() is called (from any thread or a signal-safe notifier); through the driver
    // when one is set.
    void run();
    void quit();

    // Real clock, main thread, before run(): lets `driver` serve the loop (null: run() waits by itself again).
    void setDriver(std::shared_ptr<MainLoopDriver> driver);
    // For drivers, before they sleep. The time until the loop has work: zero when tasks wait, a timer is due or
    // quit was asked; the time to the next timer otherwise; nothing when nothing is queued. Any other answer than
    // zero arms one wake() for the next task or earlier timer; while the driver works, posting wakes nothing.
    std::optional<Duration> delayUntilWork() const;
    // Runs the due timers, then queued tasks in order until `maxTasks` ran or `budget` passed (tasks posted
    // meanwhile wait for the next slice). True when work is still ready.
    bool runSlice(size_t maxTasks, Duration budget);
    // True once after quit() was called.
    bool takeQuitRequest();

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
    std::shared_ptr<MainLoopDriver> driver_;  // guarded by mutex_
    mutable bool driverMaySleep_ = true;      // guarded by mutex_
};

// Installs a loop as the process's main loop for the life of the guard, then puts the previous one back.
class ScopedMainLoop {
public:
    explicit ScopedMainLoop(MainLoop& loop);
    ~ScopedMainLoop();
    ScopedMainLoop(const ScopedMainLoop&) = delete;
    ScopedMainLoop& operator=(const ScopedMainLoop&) = delete;

private:
    MainLoop* previous_;
};

}  // namespace qiro
