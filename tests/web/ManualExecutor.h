#pragma once
// An executor that holds its work until the test runs it, so a test can act between hand-off and execution.
#include "core/Dispatch.h"

#include <deque>
#include <mutex>

namespace qiro::test {

class ManualExecutor final : public Executor {
public:
    void async(Task task) override {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    size_t pending() const {
        std::lock_guard lock(mutex_);
        return tasks_.size();
    }
    void runAll() {
        for (;;) {
            Task next;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                next = std::move(tasks_.front());
                tasks_.pop_front();
            }
            next();
        }
    }

private:
    mutable std::mutex mutex_;
    std::deque<Task> tasks_;
};

}  // namespace qiro::test
