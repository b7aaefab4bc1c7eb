#include "platform/linux/JsonFileUserDefaults.h"

#include "core/FileIO.h"

namespace qiro {

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file) : file_(std::move(file)) {
    if (auto text = readWholeFile(file_)) {
        if (auto parsed = parseJson(*text); parsed && parsed->is_object()) values_ = std::move(*parsed);
    }
}

std::optional<Json> JsonFileUserDefaults::object(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return *it;
}

void JsonFileUserDefaults::set(const std::string& key, const Json& value) {
    std::lock_guard lock(mutex_);
    values_[key] = value;
    save();
}

void JsonFileUserDefaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    values_.erase(key);
    save();
}

void JsonFileUserDefaults::save() {
    try {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        writeFileAtomically(file_, toFileText(values_));
    } catch (const std::exception&) {
        // User defaults are best effort, as on the original platform: a failed save keeps the value in memory.
    }
}

}  // namespace qiro
