#pragma once
// A repeating timer: first after `first`, then every `interval` (zero: once), its task handed to `target`.
// Cancelled on destruction; a firing already handed to `target` but not yet run is dropped by cancel.
#include "core/Executor.h"
#include "core/MainLoop.h"

#include <atomic>
#include <memory>

namespace qiro {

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

}  // namespace qiro
