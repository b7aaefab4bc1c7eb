#pragma once
// Records what executors report about throwing tasks for the life of the object.
#include "core/TaskFailure.h"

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
          })) {}
    ~TaskFailureCapture() { setTaskFailureHandler(previous_); }
    TaskFailureCapture(const TaskFailureCapture&) = delete;
    TaskFailureCapture& operator=(const TaskFailureCapture&) = delete;

    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    TaskFailureHandler previous_;
};

}  // namespace qiro::test
