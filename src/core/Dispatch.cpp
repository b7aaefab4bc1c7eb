/*
 * Runs tasks on threads: one elastic pool serves both DispatchQueue and TaskPool, while MainLoop
 * runs posted tasks and timers on the thread that drives it. A queue admits items from its front
 * under its own mutex, hands them to the pool and is pumped again as each finishes. Asynchronous
 * tasks are counted by BackgroundWork from submission to completion, and MainLoop::runUntilIdle
 * reads that count to tell whether more may still arrive. RepeatingTimer posts ticks from a loop
 * to an executor, and DispatchGroup posts its waiters once its count drops to zero.
 */
#include "core/Dispatch.h"

#include <cassert>

namespace qiro {

// ---------------------------------------------------------------------------------------------------------------
// Background work accounting

namespace {
std::mutex gWorkMutex;
std::condition_variable gWorkChanged;
int64_t gWorkPending = 0;
}  // namespace

void BackgroundWork::begin() {
    std::lock_guard lock(gWorkMutex);
    ++gWorkPending;
}

void BackgroundWork::end() {
    {
        std::lock_guard lock(gWorkMutex);
        --gWorkPending;
    }
    gWorkChanged.notify_all();
}

int64_t BackgroundWork::pending() {
    std::lock_guard lock(gWorkMutex);
    return gWorkPending;
}

// There is no predicate, so a return may mean a change, a spurious wake-up or the limit; callers
// must check the state again.
void BackgroundWork::waitForChange(std::chrono::milliseconds limit) {
    std::unique_lock lock(gWorkMutex);
    gWorkChanged.wait_for(lock, limit);
}

void BackgroundWork::notifyAll() {
    { std::lock_guard lock(gWorkMutex); }
    gWorkChanged.notify_all();
}

// ---------------------------------------------------------------------------------------------------------------
// The elastic pool behind every queue and the task pool

namespace {

class ThreadPool {
public:
    static ThreadPool& instance() {
        static ThreadPool* pool = new ThreadPool();  // never destroyed: threads may outlive static destruction
        return *pool;
    }

    void submit(Task task) {
        std::unique_lock lock(mutex_);
        tasks_.push_back(std::move(task));
        // A notified thread counts as idle until it wakes, so idle threads are compared with all
        // queued tasks, not with zero. With 2 idle and 2 tasks queued including this one, one is
        // woken; with 3 queued, a new thread starts.
        if (idle_ > static_cast<int>(tasks_.size()) - 1) {
            lock.unlock();
            cv_.notify_one();
            return;
        }
        ++threads_;
        lock.unlock();
        std::thread([this] { worker(); }).detach();
    }

private:
    void worker() {
        std::unique_lock lock(mutex_);
        for (;;) {
            while (tasks_.empty()) {
                ++idle_;
                const bool woke = cv_.wait_for(lock, std::chrono::seconds(20), [this] { return !tasks_.empty(); });
                --idle_;
                // After 20 seconds without work a thread leaves only while more than kKeepThreads
                // exist; otherwise it goes back to waiting.
                if (!woke && threads_ > kKeepThreads) {
                    --threads_;
                    return;
                }
            }
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            // Destroys the captures now, outside the lock, rather than holding them until this
            // thread gets its next task.
            task = nullptr;
            lock.lock();
        }
    }

    static constexpr int kKeepThreads = 4;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Task> tasks_;
    int idle_ = 0;
    int threads_ = 0;
};

thread_local const DispatchQueue* tCurrentQueue = nullptr;

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// MainLoop

namespace {
std::atomic<MainLoop*> gMainLoop{nullptr};
}

MainLoop::MainLoop(ClockMode mode)
    : mode_(mode), thread_(std::this_thread::get_id()), origin_(std::chrono::steady_clock::now()) {}

MainLoop::~MainLoop() {
    MainLoop* self = this;
    // Clears the global pointer only if it still names this loop, so destroying another loop
    // leaves the installed one in place.
    gMainLoop.compare_exchange_strong(self, nullptr);
}

MainLoop& MainLoop::main() {
    MainLoop* loop = gMainLoop.load();
    if (loop) return *loop;
    static MainLoop* fallback = new MainLoop(ClockMode::Virtual);
    MainLoop* expected = nullptr;
    // If another thread installed a loop in the meantime, the exchange fails and that loop is
    // returned instead of the fallback.
    gMainLoop.compare_exchange_strong(expected, fallback);
    return *gMainLoop.load();
}

void MainLoop::install(MainLoop* loop) { gMainLoop.store(loop); }

void MainLoop::async(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
    // A thread in runUntilIdle sleeps on BackgroundWork's condition, not on wake_, so both have to
    // be signalled.
    BackgroundWork::notifyAll();
}

MainLoop::TimerId MainLoop::after(Duration delay, Task task) { return schedule(delay, Duration{0}, nullptr, std::move(task)); }

MainLoop::TimerId MainLoop::schedule(Duration delay, Duration interval, Executor* target, Task task) {
    if (delay < Duration{0}) delay = Duration{0};
    TimerId id;
    {
        std::lock_guard lock(mutex_);
        // The virtual time is read directly because now() would lock mutex_ a second time in that
        // mode.
        const Duration due = (mode_ == ClockMode::Virtual ? virtualNow_ : now()) + delay;
        id = nextTimer_++;
        timers_.insert(TimerEntry{due, nextSeq_++, id, interval, target, std::make_shared<Task>(std::move(task))});
        timerDue_[id] = due;
    }
    wake_.notify_all();
    return id;
}

// timerDue_ gives the due time, which narrows the search to the entries sharing it. An unknown id,
// or a one-shot timer that has fired, is ignored; a task already taken out by fireDueTimers still
// runs.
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
        // Tasks run unlocked and may post more; those land in the emptied tasks_ and wait for the
        // next call, so timers get their turn in between.
        batch.swap(tasks_);
    }
    for (auto& t : batch) t();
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
            // The timer is re-armed before its task runs, which lets the task cancel its own
            // timer.
            if (entry.interval > Duration{0}) {
                TimerEntry next = entry;
                next.due = entry.due + entry.interval;
                // On the real clock missed ticks are skipped: due at 100 ms with an interval of
                // 50, but handled at 180, the next is due at 230 rather than 150. The virtual
                // clock keeps every tick.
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
            (*entry.task)();
        }
    }
    return fired;
}

bool MainLoop::runUntilIdle(std::chrono::milliseconds realLimit) {
    const auto deadline = std::chrono::steady_clock::now() + realLimit;
    for (;;) {
        bool did = runReadyTasks();
        // The call comes first in the expression so that timers fire even when tasks ran.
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
        // The limit is tested only in rounds that ran nothing while background work remains.
        // Timers due later do not keep the loop from being idle.
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A change between reading the count and starting to wait would go unnoticed; the short
        // limit bounds that delay.
        BackgroundWork::waitForChange(std::chrono::milliseconds(2));
    }
}

// Steps the clock from one due time to the next and settles all work at each, so tasks see the
// time they were due at. Advancing 100 ms from 0 with a 40 ms repeating timer fires at 40 and 80,
// then stops at 100.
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
            // An entry already overdue fires at the current time; the clock is not moved back to
            // it.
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

void MainLoop::run() {
    adoptCurrentThread();
    for (;;) {
        runReadyTasks();
        fireDueTimers();
        std::unique_lock lock(mutex_);
        if (quit_) {
            // Resetting the flag lets run() be called again. A quit() made before run() ends it
            // after one pass.
            quit_ = false;
            return;
        }
        if (!tasks_.empty()) continue;
        if (timers_.empty()) {
            wake_.wait(lock, [this] { return quit_ || !tasks_.empty() || !timers_.empty(); });
        } else {
            const auto due = origin_ + timers_.begin()->due;
            // Wakes at the earliest due time, or sooner for a quit, a task or a newly added timer
            // that is due before it.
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
    }
    wake_.notify_all();
}

ScopedMainLoop::ScopedMainLoop(MainLoop& loop) : previous_(gMainLoop.load()) { MainLoop::install(&loop); }
// Scopes must end in the reverse order of their creation for the right loop to be restored.
ScopedMainLoop::~ScopedMainLoop() { MainLoop::install(previous_); }

// ---------------------------------------------------------------------------------------------------------------
// DispatchQueue

struct SyncGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool admitted = false;
};

DispatchQueue::DispatchQueue(std::string label, Kind kind)
    : label_(std::move(label)), kind_(kind), alive_(std::make_shared<std::atomic<bool>>(true)) {}

DispatchQueue::~DispatchQueue() {
    // Wait for work already handed out; a queue is destroyed only when nothing will be added to it.
    std::unique_lock lock(mutex_);
    while (running_ > 0 || barrierRunning_ || !items_.empty()) {
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        lock.lock();
    }
}

bool DispatchQueue::isCurrent() const { return tCurrentQueue == this; }

void DispatchQueue::enqueue(Task task, bool barrier) {
    // Counted before the item is queued, so pending() cannot read zero while it waits; the
    // matching end() is in pump()'s pool task.
    BackgroundWork::begin();
    std::unique_lock lock(mutex_);
    items_.push_back(Item{std::move(task), barrier, nullptr});
    pump(lock);
}

// Runs the task on the calling thread once the queue admits it, so no pool thread is used. Asking
// for a barrier from within an item of the same queue would wait for that very item and never
// return.
void DispatchQueue::runSync(const Task& task, bool barrier) {
    auto gate = std::make_shared<SyncGate>();
    {
        std::unique_lock lock(mutex_);
        items_.push_back(Item{nullptr, barrier, gate});
        pump(lock);
    }
    {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->admitted; });
    }
    const DispatchQueue* previous = tCurrentQueue;
    tCurrentQueue = this;
    try {
        task();
    } catch (...) {
        tCurrentQueue = previous;
        // The slot is released on an exception too, or items behind this one would stay blocked.
        finished(barrier);
        throw;
    }
    tCurrentQueue = previous;
    finished(barrier);
}

// Needs mutex_ held by the caller. Admission is strictly from the front: with A, B, a barrier and
// C queued, A and B start together, the barrier waits until both finish, and C starts after it.
void DispatchQueue::pump(std::unique_lock<std::mutex>& lock) {
    (void)lock;
    while (!items_.empty()) {
        Item& front = items_.front();
        if (barrierRunning_) break;
        if (front.barrier) {
            if (running_ > 0) break;
            barrierRunning_ = true;
        } else {
            ++running_;
        }
        Item item = std::move(front);
        items_.pop_front();
        if (item.gate) {
            {
                std::lock_guard gl(item.gate->mutex);
                item.gate->admitted = true;
            }
            item.gate->cv.notify_one();
        } else {
            const bool barrier = item.barrier;
            // The pool's mutex is taken here while the queue's is held; workers release the pool's
            // before running a task, so finished() can lock the queue without a cycle.
            ThreadPool::instance().submit([this, task = std::move(item.task), barrier]() mutable {
                const DispatchQueue* previous = tCurrentQueue;
                tCurrentQueue = this;
                task();
                // Captures are destroyed while the item still counts as running, so their
                // destructors finish before a following barrier starts.
                task = nullptr;
                tCurrentQueue = previous;
                // The queue's destructor may return once this releases the last item, so the
                // members are not used afterwards.
                finished(barrier);
                BackgroundWork::end();
            });
        }
        if (barrierRunning_) break;
    }
}

void DispatchQueue::finished(bool barrier) {
    std::unique_lock lock(mutex_);
    if (barrier) barrierRunning_ = false;
    else --running_;
    pump(lock);
}

// ---------------------------------------------------------------------------------------------------------------
// TaskPool

TaskPool& TaskPool::shared() {
    static TaskPool pool;
    return pool;
}

void TaskPool::async(Task task) {
    BackgroundWork::begin();
    ThreadPool::instance().submit([task = std::move(task)]() mutable {
        task();
        task = nullptr;
        BackgroundWork::end();
    });
}

// ---------------------------------------------------------------------------------------------------------------
// RepeatingTimer

RepeatingTimer::RepeatingTimer(MainLoop& loop, Executor& target, Duration first, Duration interval, Task task)
    : loop_(loop), target_(target), first_(first), interval_(interval), task_(std::move(task)) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::start() {
    if (id_ != 0) return;
    // Each start gets its own flag, so ticks left over from a cancelled run stay dead after a
    // restart. The closure holds copies and does not touch the timer object.
    live_ = std::make_shared<std::atomic<bool>>(true);
    id_ = loop_.schedule(first_, interval_, &target_, [live = live_, task = task_] {
        if (live->load()) task();
    });
}

void RepeatingTimer::cancel() {
    if (id_ == 0) return;
    // A tick may already be queued on the target, where the loop cannot recall it; the flag makes
    // it do nothing. A task already running is not waited for.
    live_->store(false);
    loop_.cancel(id_);
    id_ = 0;
}

// ---------------------------------------------------------------------------------------------------------------
// DispatchGroup

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    // A waiter may destroy the group as soon as the count reaches zero: keep the state alive through the notify.
    const std::shared_ptr<State> state = state_;
    std::vector<std::pair<Executor*, Task>> ready;
    {
        std::lock_guard lock(state->mutex);
        assert(state->count > 0);
        // Swapping empties the list, so each waiter is posted once, and only after the mutex is
        // released.
        if (--state->count == 0) ready.swap(state->waiters);
    }
    state->zero.notify_all();
    for (auto& [executor, task] : ready) executor->async(std::move(task));
}

void DispatchGroup::async(Executor& executor, Task task) {
    // Entering before the hand-over keeps the count above zero while the task is still queued; the
    // copied group shares the same state.
    enter();
    executor.async([self = *this, task = std::move(task)]() mutable {
        task();
        self.leave();
    });
}

// With a count of zero the task is posted at once. Otherwise only the executor's address is kept,
// so it must live until the group empties.
void DispatchGroup::notify(Executor& executor, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->waiters.emplace_back(&executor, std::move(task));
            return;
        }
    }
    executor.async(std::move(task));
}

bool DispatchGroup::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->zero.wait_for(lock, limit, [this] { return state_->count == 0; });
}

int DispatchGroup::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

}  // namespace qiro
