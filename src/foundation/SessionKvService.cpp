/*
 * One mutex guards the map; get hands out a copy made under the lock, so a later set cannot change
 * what a caller holds.
 */
#include "foundation/SessionKvService.h"

namespace qiro {

std::optional<Json> SessionKvService::get(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = store_.find(key);
    if (it == store_.end()) return std::nullopt;
    return it->second;
}

void SessionKvService::set(const std::string& key, const std::optional<Json>& value) {
    std::lock_guard guard(lock_);
    if (value)
        store_[key] = *value;
    else
        store_.erase(key);
}

}  // namespace qiro
