#include "core/DispatchGroup.h"

#include <cassert>

namespace qiro {

DispatchGroup::DispatchGroup() : state_(std::make_shared<State>()) {}

void DispatchGroup::enter() {
    std::lock_guard lock(state_->mutex);
    ++state_->count;
}

void DispatchGroup::leave() {
    // A waiter may destroy the group as soon as the count reaches zero: keep the state alive through the notify.
    const std::shared_ptr<State> state = state_;
    std::vector<std::pair<Executor*, Task>> ready;
    {
        std::lock_guard lock(state->mutex);
        assert(state->count > 0);
        if (--state->count == 0) ready.swap(state->waiters);
    }
    state->zero.notify_all();
    for (auto& [executor, task] : ready) executor->async(std::move(task));
}

void DispatchGroup::async(Executor& executor, Task task) {
    enter();
    executor.async([self = *this, task = std::move(task)]() mutable {
        // Left on the way out either way; what the task throws goes on to the executor, which reports it.
        struct Leave {
            DispatchGroup& group;
            ~Leave() { group.leave(); }
        } leave{self};
        task();
    });
}

void DispatchGroup::notify(Executor& executor, Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->count > 0) {
            state_->waiters.emplace_back(&executor, std::move(task));
            return;
        }
    }
    executor.async(std::move(task));
}

bool DispatchGroup::wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    return state_->zero.wait_for(lock, limit, [this] { return state_->count == 0; });
}

int DispatchGroup::count() const {
    std::lock_guard lock(state_->mutex);
    return state_->count;
}

}  // namespace qiro
