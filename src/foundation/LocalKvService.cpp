/*
 * Gives callers on different threads ordered access to the dictionaries in one folder under the
 * user data folder. Reads run as plain blocks on the store's queue and may overlap each other,
 * while changes run as barriers, alone.
 */
#include "foundation/LocalKvService.h"

#include "foundation/PathService.h"

namespace qiro {

LocalKvService::LocalKvService(const std::filesystem::path& userDataDir)
    : db_(std::make_unique<JsonDictDb>(userDataDir / PathService::kLocalStoreDir)) {}

Json LocalKvService::read(const std::string& name) const {
    // The call waits for its block, so capturing the arguments by reference is sound.
    return db_->queue().syncResult([&] { return db_->read(name); });
}

std::optional<Json> LocalKvService::get(const std::string& name, const std::string& key) const {
    return db_->queue().syncResult([&] { return db_->get(name, key); });
}

bool LocalKvService::set(const std::string& name, const std::string& key, const Json& value) {
    // The barrier spans load and store; as a plain block, two changes could load the same
    // dictionary and the later one would lose the other's key.
    return db_->queue().barrierSyncResult([&] { return db_->set(name, key, value); });
}

bool LocalKvService::merge(const std::string& name, const Json& patch) {
    return db_->queue().barrierSyncResult([&] { return db_->merge(name, patch); });
}

bool LocalKvService::remove(const std::string& name, const std::string& key) {
    return db_->queue().barrierSyncResult([&] { return db_->remove(name, key); });
}

bool LocalKvService::clear(const std::string& name) {
    return db_->queue().barrierSyncResult([&] { return db_->clear(name); });
}

}  // namespace qiro
