#pragma once
#include "core/Time.h"
#include "platform/UserDefaults.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace qiro {

// User defaults kept in one JSON file, rewritten atomically on every change. Opening the file removes the
// temporaries a crashed save left beside it more than a minute ago. A file that was read but is not a usable
// JSON object is renamed to "<file name>.corrupt-<epoch ms>" (stamped by `clock`) before the first save replaces
// it; a file that exists but cannot be read is never overwritten: saves keep their values in memory only.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(std::filesystem::path file, const WallClock& clock = SystemWallClock::instance());
    std::optional<Json> object(const std::string& key) const override;
    void set(const std::string& key, const Json& value) override;
    void remove(const std::string& key) override;

private:
    enum class FileState { missing, good, bad, unreadable };
    void save();
    std::filesystem::path file_;
    const WallClock& clock_;
    mutable std::mutex mutex_;
    FileState state_ = FileState::missing;
    Json values_ = Json::object();
};

}  // namespace qiro
