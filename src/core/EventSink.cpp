/*
 * Keeps emitted events in memory, in order, behind one mutex.
 */
#include "core/EventSink.h"

namespace qiro {

void RecordingEventSink::emit(const std::string& event, const Json& args, const Json& configs,
                              const std::optional<std::string>& targetWinId) {
    std::lock_guard lock(mutex_);
    events_.push_back({event, args, configs, targetWinId});
}

void RecordingEventSink::broadcastSettingsUpdated(const std::vector<std::string>& changedKeys) {
    // Takes no lock itself because emit does. Keys a and b become one argument, [["a","b"]].
    emit("settings_updated", Json::array({Json(changedKeys)}), Json{{"win_id", "__native__"}});
}

// Returns a copy, so callers can iterate while other threads emit.
std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

void RecordingEventSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

}  // namespace qiro
