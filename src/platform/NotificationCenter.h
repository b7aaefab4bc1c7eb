#pragma once
// In-process notifications by name, delivered synchronously on the posting thread to every observer of that name.
#include "core/Json.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qiro {

class NotificationCenter {
public:
    using ObserverId = uint64_t;
    using Observer = std::function<void(const std::string& name, const Json& userInfo)>;

    virtual ~NotificationCenter() = default;
    // Thread-safe. Observers run on the posting thread, in the order they were added; an observer may add or
    // remove observers while it runs.
    virtual void post(const std::string& name, const Json& userInfo) = 0;
    virtual ObserverId addObserver(const std::string& name, Observer observer) = 0;
    // Posts that begin after it returns no longer call the observer.
    virtual void removeObserver(ObserverId id) = 0;
};

}  // namespace qiro
