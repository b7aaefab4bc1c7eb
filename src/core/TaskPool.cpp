/*
 * Wraps each task so that its exceptions are reported, then submits it to the process's worker
 * pool; async also counts it as background work from before submission.
 */
#include "core/TaskPool.h"

#include "core/BackgroundWork.h"
#include "core/TaskFailure.h"
#include "core/WorkerPool.h"

namespace qiro {

TaskPool& TaskPool::shared() {
    static TaskPool pool;
    return pool;
}

void TaskPool::async(Task task) {
    BackgroundWork::begin();
    WorkerPool::process().submit(WorkerPool::Lane::Task, [task = std::move(task)]() mutable {
        runReportingFailure("task pool", task);
        // Destroys the captures while the task still counts as background work.
        task = nullptr;
        BackgroundWork::end();
    });
}

void TaskPool::asyncBlocking(Task task) {
    WorkerPool::process().submit(WorkerPool::Lane::Task,
                                 [task = std::move(task)]() mutable { runReportingFailure("task pool", task); });
}

}  // namespace qiro
