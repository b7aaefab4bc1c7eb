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
};

}  // namespace qiro
