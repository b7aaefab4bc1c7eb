#pragma once
// An executor that holds its tasks until the test runs them, so work queued "in the background" runs at a point
// the test chooses, on the test's thread.
#include "core/Executor.h"

#include <deque>
#include <mutex>

namespace qiro::test {

class HeldExecutor final : public Executor {
public:
    void async(Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    size_t pending() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    // Runs the held tasks in order, including those they queue.
    void runAll() {
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace qiro::test
