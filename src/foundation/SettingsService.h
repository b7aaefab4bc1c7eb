#pragma once
// The user's preferences: the dictionary "settings" of a JsonDictDb under the base folder, over a built-in table
// of 32 defaults. Every write is announced as "settings_updated" with the changed keys.
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "foundation/JsonDictDb.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qiro {

class SettingsService : public SharedInstance<SettingsService> {
public:
    // The store lives in `userDataDir`/_qo_settings/dict (created now); writes are announced through `events`.
    SettingsService(const std::filesystem::path& userDataDir, std::shared_ptr<EventSink> events);

    JsonDictDb& db() const { return *db_; }
    static constexpr const char* dictName = "settings";

    // The stored value (whatever JSON it holds, null included), else the default, else nothing.
    std::optional<Json> get(const std::string& key) const;
    // Stores one value, then announces [key], even when the value is unchanged or the write failed. True when the
    // write landed.
    bool set(const std::string& key, const Json& value);
    // Stores every pair of an object patch in one write, then announces the patch's keys. True when the write
    // landed.
    bool update(const Json& patch);
    // The defaults overlaid with every stored pair, with "hotkeys" merged over the default hot keys.
    Json getAll() const;

    // Typed reads: the stored value or default when it has the expected type, else `fallback`.
    // A Bool also accepts the integers 1 and 0; an integer also accepts a float with an integral value.
    std::string getString(const std::string& key, const std::string& fallback) const;
    bool getBool(const std::string& key, bool fallback) const;
    int64_t getInt(const std::string& key, int64_t fallback) const;

    static const Json& defaults();        // object of the 32 defaults
    static const Json& defaultHotkeys();  // array of the 14 default {"name", "key"} entries
    // The list's entries in order, then every default entry whose name the list does not carry. Nothing or an
    // empty list gives the defaults.
    static Json mergeHotkeys(const std::optional<Json>& list);
    // The text "name" members of the list's entries.
    static std::set<std::string> hotkeyNames(const Json& list);

private:
    std::unique_ptr<JsonDictDb> db_;
    std::shared_ptr<EventSink> events_;
};

}  // namespace qiro
