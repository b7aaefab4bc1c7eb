/*
 * Delivers named notifications synchronously, on the posting thread, to the observers registered
 * under exactly that name, in the order they were added; the mutex guards the list and the id
 * counter.
 */
#include "platform/LocalNotificationCenter.h"

namespace qiro {

void LocalNotificationCenter::post(const std::string& name, const Json& userInfo) {
    // Observers run outside the lock, over a copy, so they may post or change observers themselves.
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(mutex_);
        for (const auto& e : entries_) {
            if (e.name == name) matching.push_back(e.observer);
        }
    }
    for (const auto& observer : matching) (*observer)(name, userInfo);
}

NotificationCenter::ObserverId LocalNotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(mutex_);
    const ObserverId id = nextId_++;
    entries_.push_back({id, name, std::make_shared<Observer>(std::move(observer))});
    return id;
}

void LocalNotificationCenter::removeObserver(ObserverId id) {
    // Declared before the lock so it is destroyed after the unlock: an observer's captured state
    // may then call back in here. A post that already copied the observer still runs it.
    std::shared_ptr<Observer> released;
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->id == id) {
            released = std::move(it->observer);
            entries_.erase(it);
            return;
        }
    }
}

}  // namespace qiro
