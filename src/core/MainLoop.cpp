#include "core/MainLoop.h"

#include "core/BackgroundWork.h"
#include "core/TaskFailure.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace qiro {

namespace {
std::atomic<MainLoop*> gMainLoop{nullptr};
}

MainLoop::MainLoop(ClockMode mode)
    : mode_(mode), thread_(std::this_thread::get_id()), origin_(std::chrono::steady_clock::now()) {}

MainLoop::~MainLoop() {
    MainLoop* self = this;
    gMainLoop.compare_exchange_strong(self, nullptr);
}

MainLoop& MainLoop::shared() {
    MainLoop* loop = gMainLoop.load();
    if (!loop) throw std::logic_error("MainLoop::shared() used before it was installed");
    return *loop;
}

MainLoop* MainLoop::sharedIfInstalled() { return gMainLoop.load(); }

MainLoop* MainLoop::setShared(MainLoop* loop) { return gMainLoop.exchange(loop); }

void MainLoop::async(Task task) {
    std::shared_ptr<MainLoopDriver> toWake;
    {
        std::lock_guard lock(mutex_);
        // A driver is woken when the queue stops being empty: it drains the queue before it sleeps again.
        const bool wasEmpty = tasks_.empty();
        tasks_.push_back(std::move(task));
        if (driver_) {
            // Only a driver that may be asleep is woken (a wake-up is a system call); nothing waits on the loop's
            // own signals while a driver serves it.
            if (!wasEmpty || !driverMaySleep_) return;
            driverMaySleep_ = false;
            toWake = driver_;
        }
    }
    // Woken outside the lock, so other posting threads do not wait on the system call.
    if (toWake) {
        toWake->wake();
        return;
    }
    wake_.notify_all();
    BackgroundWork::notifyAll();
}

MainLoop::TimerId MainLoop::after(Duration delay, Task task) { return schedule(delay, Duration{0}, nullptr, std::move(task)); }

MainLoop::TimerId MainLoop::schedule(Duration delay, Duration interval, Executor* target, Task task) {
    if (delay < Duration{0}) delay = Duration{0};
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        const Duration due = (mode_ == ClockMode::Virtual ? virtualNow_ : now()) + delay;
        id = nextTimer_++;
        auto placed = timers_.insert(
            TimerEntry{due, nextSeq_++, id, interval, target, std::make_shared<Task>(std::move(task))});
        timerDue_[id] = due;
        // Only a new earliest timer changes how long the driver may sleep.
        if (driver_ && driverMaySleep_ && placed.first == timers_.begin()) {
            driverMaySleep_ = false;
            driver_->wake();
        }
    }
    wake_.notify_all();
    return id;
}

void MainLoop::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    auto it = timerDue_.find(id);
    if (it == timerDue_.end()) return;
    for (auto t = timers_.lower_bound(TimerEntry{it->second, 0, 0, {}, nullptr, nullptr});
         t != timers_.end() && t->due == it->second; ++t) {
        if (t->id == id) {
            timers_.erase(t);
            break;
        }
    }
    timerDue_.erase(it);
}

Duration MainLoop::now() const {
    if (mode_ == ClockMode::Virtual) {
        std::lock_guard lock(mutex_);
        return virtualNow_;
    }
    return std::chrono::steady_clock::now() - origin_;
}

bool MainLoop::runReadyTasks() {
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        batch.swap(tasks_);
    }
    for (auto& t : batch) runReportingFailure("main loop", t);
    return !batch.empty();
}

bool MainLoop::fireDueTimers() {
    bool fired = false;
    for (;;) {
        TimerEntry entry;
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty()) break;
            const Duration current = mode_ == ClockMode::Virtual ? virtualNow_ : std::chrono::steady_clock::now() - origin_;
            auto first = timers_.begin();
            if (first->due > current) break;
            entry = *first;
            timers_.erase(first);
            if (entry.interval > Duration{0}) {
                TimerEntry next = entry;
                next.due = entry.due + entry.interval;
                if (mode_ == ClockMode::Real && next.due < current) next.due = current + entry.interval;
                next.seq = nextSeq_++;
                timers_.insert(next);
                timerDue_[entry.id] = next.due;
            } else {
                timerDue_.erase(entry.id);
            }
        }
        fired = true;
        if (entry.target) {
            auto task = entry.task;
            entry.target->async([task] { (*task)(); });
        } else {
            runReportingFailure("main loop", *entry.task);
        }
    }
    return fired;
}

bool MainLoop::runUntilIdle(std::chrono::milliseconds realLimit) {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        bool did = runReadyTasks();
        did = fireDueTimers() || did;
        if (did) continue;
        {
            std::lock_guard lock(mutex_);
            if (!tasks_.empty()) continue;
        }
        if (BackgroundWork::pending() == 0) {
            // Work that ended just now may have posted a task or a timer already due: settle those too.
            std::lock_guard lock(mutex_);
            const bool timerDue = mode_ == ClockMode::Virtual && !timers_.empty() && timers_.begin()->due <= virtualNow_;
            if (tasks_.empty() && !timerDue) return true;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        BackgroundWork::waitForChange(std::chrono::milliseconds(2));
    }
}

void MainLoop::advance(Duration d) {
    runUntilIdle();
    Duration end;
    {
        std::lock_guard lock(mutex_);
        end = virtualNow_ + d;
    }
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (timers_.empty() || timers_.begin()->due > end) break;
            if (timers_.begin()->due > virtualNow_) virtualNow_ = timers_.begin()->due;
        }
        fireDueTimers();
        runUntilIdle();
    }
    {
        std::lock_guard lock(mutex_);
        virtualNow_ = end;
    }
    runUntilIdle();
}

void MainLoop::elapseWhileBusy(Duration d) {
    if (mode_ != ClockMode::Virtual) throw std::logic_error("only a virtual clock is moved by hand");
    std::lock_guard lock(mutex_);
    if (d > Duration{0}) virtualNow_ += d;
}

void MainLoop::run() {
    adoptCurrentThread();
    std::shared_ptr<MainLoopDriver> driver;
    {
        std::lock_guard lock(mutex_);
        driver = driver_;
    }
    if (driver) {
        driver->run(*this);
        return;
    }
    for (;;) {
        runReadyTasks();
        fireDueTimers();
        std::unique_lock lock(mutex_);
        if (quit_) {
            quit_ = false;
            return;
        }
        if (!tasks_.empty()) continue;
        if (timers_.empty()) {
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty() || !timers_.empty(); });
        } else {
            const auto due = origin_ + timers_.begin()->due;
            wake_.wait_until(lock, due, [this, due] {
                return quit_ || !tasks_.empty() || (!timers_.empty() && origin_ + timers_.begin()->due < due);
            });
        }
    }
}

void MainLoop::quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        if (driver_) driver_->wake();
    }
    wake_.notify_all();
}

void MainLoop::setDriver(std::shared_ptr<MainLoopDriver> driver) {
    std::lock_guard lock(mutex_);
    driver_ = std::move(driver);
}

std::optional<Duration> MainLoop::delayUntilWork() const {
    std::lock_guard lock(mutex_);
    if (quit_ || !tasks_.empty()) {
        // The driver works now and asks again before it sleeps: posting meanwhile wakes nothing.
        driverMaySleep_ = false;
        return Duration{0};
    }
    // The driver may sleep now: the next task or earlier timer wakes it.
    driverMaySleep_ = true;
    if (timers_.empty()) return std::nullopt;
    const Duration current = mode_ == ClockMode::Virtual ? virtualNow_ : std::chrono::steady_clock::now() - origin_;
    const Duration due = timers_.begin()->due;
    return due > current ? due - current : Duration{0};
}

bool MainLoop::runSlice(size_t maxTasks, Duration budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    fireDueTimers();
    // Only tasks queued when the slice starts, taken in one go: a task that posts another cannot keep the slice
    // going, and posting threads meet the lock once per slice.
    std::deque<Task> batch;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.size() <= maxTasks) {
            // The usual case: the whole queue in one swap, so posting threads never wait on the lock for copies.
            batch.swap(tasks_);
        } else {
            for (size_t i = 0; i < maxTasks; ++i) {
                batch.push_back(std::move(tasks_.front()));
                tasks_.pop_front();
            }
        }
    }
    while (!batch.empty()) {
        Task task = std::move(batch.front());
        batch.pop_front();
        runReportingFailure("main loop", task);
        if (!batch.empty() && std::chrono::steady_clock::now() >= deadline) break;
    }
    if (!batch.empty()) {
        // Out of time: the untouched tasks go back to the front, in order.
        std::lock_guard lock(mutex_);
        while (!batch.empty()) {
            tasks_.push_front(std::move(batch.back()));
            batch.pop_back();
        }
    }
    const auto delay = delayUntilWork();
    return delay && *delay == Duration{0};
}

bool MainLoop::takeQuitRequest() {
    std::lock_guard lock(mutex_);
    const bool asked = quit_;
    quit_ = false;
    return asked;
}

ScopedMainLoop::ScopedMainLoop(MainLoop& loop) : previous_(MainLoop::setShared(&loop)) {}
ScopedMainLoop::~ScopedMainLoop() { MainLoop::setShared(previous_); }

}  // namespace qiro
