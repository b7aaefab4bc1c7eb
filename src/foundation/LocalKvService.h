#pragma once
// Named dictionaries on disk for native services and pages ("bookmarks", "presets", "ratio", names chosen by
// pages), in a JsonDictDb of their own under the base folder. The convenience calls below keep the store's queue
// discipline; a multi-step change runs its own barrier block on db().queue().
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "foundation/JsonDictDb.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class LocalKvService : public SharedInstance<LocalKvService> {
public:
    // The store lives in `userDataDir`/_qo_local/dict (created now).
    explicit LocalKvService(const std::filesystem::path& userDataDir);

    JsonDictDb& db() const { return *db_; }

    Json read(const std::string& name) const;
    std::optional<Json> get(const std::string& name, const std::string& key) const;
    bool set(const std::string& name, const std::string& key, const Json& value);
    bool merge(const std::string& name, const Json& patch);
    bool remove(const std::string& name, const std::string& key);
    bool clear(const std::string& name);

private:
    std::unique_ptr<JsonDictDb> db_;
};

}  // namespace qiro
