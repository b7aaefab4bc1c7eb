#pragma once
// The facts an application package carries about itself (version, build number, channel), read by key.
#include "core/Json.h"

#include <optional>
#include <string>

namespace qiro {

class BundleInfo {
public:
    virtual ~BundleInfo() = default;
    // The value stored under `key`, or nothing when the package has no such key.
    virtual std::optional<Json> infoValue(const std::string& key) const = 0;
};

}  // namespace qiro
