#pragma once
#include "platform/UserDefaults.h"

#include <filesystem>
#include <map>
#include <mutex>

namespace qiro {

// User defaults kept in one JSON file, rewritten atomically on every change.
class JsonFileUserDefaults final : public UserDefaults {
public:
    explicit JsonFileUserDefaults(std::filesystem::path file);
    std::optional<Json> object(const std::string& key) const override;
    void set(const std::string& key, const Json& value) override;
    void remove(const std::string& key) override;

private:
    void save();
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    Json values_ = Json::object();
};

}  // namespace qiro
