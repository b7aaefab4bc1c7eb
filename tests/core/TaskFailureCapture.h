#pragma once
// Records what executors report about throwing tasks for the life of the object.
#include "core/TaskFailure.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qiro::test {

class TaskFailureCapture {
public:
    TaskFailureCapture()
        : previous_(setTaskFailureHandler([this](std::string_view message) {
              std::lock_guard lock(mutex_);
              messages_.emplace_back(message);
              changed_.notify_all();
          })) {}
    ~TaskFailureCapture() { setTaskFailureHandler(previous_); }
    TaskFailureCapture(const TaskFailureCapture&) = delete;
    TaskFailureCapture& operator=(const TaskFailureCapture&) = delete;

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

    // A group is left while its task's exception is still on its way to the executor's report: wait for it.
    std::vector<std::string> waitForCount(size_t count) const {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> messages_;
    TaskFailureHandler previous_;
};

}  // namespace qiro::test
