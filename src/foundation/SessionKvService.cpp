#include "foundation/SessionKvService.h"

#include "foundation/SharedInstance.h"

namespace qiro {

namespace {
SharedInstance<SessionKvService>& slot() {
    static SharedInstance<SessionKvService> s("SessionKvService", [] { return std::make_shared<SessionKvService>(); });
    return s;
}
}  // namespace

SessionKvService& SessionKvService::shared() { return slot().get(); }

std::shared_ptr<SessionKvService> SessionKvService::setShared(std::shared_ptr<SessionKvService> instance) {
    return slot().install(std::move(instance));
}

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
