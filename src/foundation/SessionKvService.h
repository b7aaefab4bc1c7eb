#pragma once
// A memory-only dictionary for the pages, empty at launch; callable from any thread.
#include "core/Json.h"
#include "core/SharedInstance.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qiro {

class SessionKvService : public SharedInstance<SessionKvService> {
public:
    std::optional<Json> get(const std::string& key) const;
    // Stores the value, or removes the key when there is none.
    void set(const std::string& key, const std::optional<Json>& value);

private:
    std::map<std::string, Json> store_;
    mutable std::mutex lock_;
};

}  // namespace qiro
