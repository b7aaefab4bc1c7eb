/*
 * Keeps a copy of what each emit was given, in order and under a mutex, so a test can check events
 * sent from any thread.
 */
#pragma once
// An event sink that keeps every emit, for tests.
#include "core/EventSink.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

class RecordingEventSink final : public EventSink {
public:
    struct Event {
        std::string event;
        Json args;
        Json configs;
        std::optional<std::string> targetWinId;
    };

    void emit(const std::string& event, const Json& args, const Json& configs,
              const std::optional<std::string>& targetWinId = std::nullopt) override {
        std::lock_guard lock(mutex_);
        events_.push_back({event, args, configs, targetWinId});
    }

    // Goes through emit, which takes the lock itself, so this must not hold it. The keys are one
    // argument: "a" and "b" are recorded as args [["a","b"]].
    void broadcastSettingsUpdated(const std::vector<std::string>& changedKeys) override {
        emit("settings_updated", Json::array({Json(changedKeys)}), Json{{"win_id", "__native__"}});
    }

    // Returns a copy, so a caller can walk it while other threads go on emitting.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace qiro
