/*
 * Keeps one process-wide count under a mutex and wakes waiters after each end(), while begin()
 * changes the count silently.
 */
#include "core/BackgroundWork.h"

#include <condition_variable>
#include <mutex>

namespace qiro {

namespace {
std::mutex gWorkMutex;
std::condition_variable gWorkChanged;
int64_t gWorkPending = 0;
}  // namespace

void BackgroundWork::begin() {
    std::lock_guard lock(gWorkMutex);
    ++gWorkPending;
}

void BackgroundWork::end() {
    {
        std::lock_guard lock(gWorkMutex);
        --gWorkPending;
    }
    gWorkChanged.notify_all();
}

int64_t BackgroundWork::pending() {
    std::lock_guard lock(gWorkMutex);
    return gWorkPending;
}

void BackgroundWork::waitForChange(std::chrono::milliseconds limit) {
    std::unique_lock lock(gWorkMutex);
    gWorkChanged.wait_for(lock, limit);
}

// Passing through the mutex first means the notification cannot fall between a waiter's locking
// and its going to sleep.
void BackgroundWork::notifyAll() {
    { std::lock_guard lock(gWorkMutex); }
    gWorkChanged.notify_all();
}

}  // namespace qiro
