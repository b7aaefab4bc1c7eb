#pragma once
// Runs actions and other unstructured asynchronous work on the worker pool's task lane: tasks start at once while
// the lane has threads to give (so a slow action does not hold up the others), and wait in order past its bound.
#include "core/Executor.h"

namespace qiro {

class TaskPool final : public Executor {
public:
    static TaskPool& shared();
    // Never throws; a task that throws is reported through reportTaskFailure.
    void async(Task task) override;
    // A task that spends its time blocked on something outside the process (a descriptor, a signal): it runs on
    // the same lane but is not counted as background work, so a virtual-clock loop's runUntilIdle does not wait
    // for it. Whatever it hands on (to a queue, the loop) is counted there.
    void asyncBlocking(Task task);
};

}  // namespace qiro
