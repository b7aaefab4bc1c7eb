#pragma once
// A count of outstanding work that can be waited on with a time limit or notified when it reaches zero.
#include "core/Executor.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace qiro {

class DispatchGroup {
public:
    DispatchGroup();
    void enter();
    void leave();
    // Runs `task` on `executor` inside the group; the group is left even when the task throws.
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
