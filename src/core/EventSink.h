#pragma once
// Where host events go: the broadcast hub implements this.
#include "core/Json.h"

#include <optional>
#include <string>
#include <vector>

namespace qiro {

class EventSink {
public:
    virtual ~EventSink() = default;
    // A native emit: `args` is a JSON array, `configs` an object carrying "win_id" ("__native__" for host events).
    // No target means every page. Callable from any thread.
    virtual void emit(const std::string& event, const Json& args, const Json& configs,
                      const std::optional<std::string>& targetWinId = std::nullopt) = 0;
    // "settings_updated" with the changed keys, sent after every settings write.
    virtual void broadcastSettingsUpdated(const std::vector<std::string>& changedKeys) = 0;
};

}  // namespace qiro
