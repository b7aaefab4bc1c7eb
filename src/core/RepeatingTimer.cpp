/*
 * Hands a task to an executor through the loop's timers, with a shared flag that lets a late
 * firing drop itself.
 */
#include "core/RepeatingTimer.h"

namespace qiro {

RepeatingTimer::RepeatingTimer(MainLoop& loop, Executor& target, Duration first, Duration interval, Task task)
    : loop_(loop), target_(target), first_(first), interval_(interval), task_(std::move(task)) {}

RepeatingTimer::~RepeatingTimer() { cancel(); }

void RepeatingTimer::start() {
    if (id_ != 0) return;
    // A new flag for each start keeps leftover firings of a cancelled run dropped after a restart.
    live_ = std::make_shared<std::atomic<bool>>(true);
    id_ = loop_.schedule(first_, interval_, &target_, [live = live_, task = task_] {
        if (live->load()) task();
    });
}

void RepeatingTimer::cancel() {
    if (id_ == 0) return;
    live_->store(false);
    loop_.cancel(id_);
    id_ = 0;
}

}  // namespace qiro
