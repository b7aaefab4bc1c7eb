/*
 * Keeps JSON values by key in a map that lasts as long as the object, locking on each access so
 * that threads can share it.
 */
#pragma once
#include "platform/UserDefaults.h"

#include <map>
#include <mutex>

namespace qiro {

// User defaults in memory.
class MemoryUserDefaults final : public UserDefaults {
public:
    std::optional<Json> object(const std::string& key) const override {
        std::lock_guard lock(mutex_);
        auto it = values_.find(key);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, const Json& value) override {
        std::lock_guard lock(mutex_);
        values_[key] = value;
    }
    // Removing an absent key does nothing; afterwards object answers nullopt for that key.
    void remove(const std::string& key) override {
        std::lock_guard lock(mutex_);
        values_.erase(key);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Json> values_;
};

}  // namespace qiro
