#include "platform/linux/JsonFileUserDefaults.h"

#include "core/Error.h"
#include "core/FileIO.h"

#include <cerrno>

namespace qiro {

JsonFileUserDefaults::JsonFileUserDefaults(std::filesystem::path file, const WallClock& clock)
    : file_(std::move(file)), clock_(clock) {
    const std::string name = file_.filename().string();
    removeStaleTemporaries(file_.parent_path(), [&name](std::string_view entry) {
        auto target = atomicTemporaryTarget(entry);
        return target && *target == name;
    });
    int err = 0;
    auto text = readWholeFile(file_, &err);
    if (!text) {
        state_ = err == ENOENT ? FileState::missing : FileState::unreadable;
        return;
    }
    // A file nested deeper than kMaxJsonDepth reads as broken: it could not be copied or saved again.
    auto parsed = parseJson(*text);
    if (parsed && parsed->is_object()) {
        values_ = std::move(*parsed);
        state_ = FileState::good;
    } else {
        state_ = FileState::bad;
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
    // User defaults are best effort: a failed save keeps the value in memory, and the next change tries again.
    if (state_ == FileState::unreadable) return;
    try {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
        const std::string text = toFileText(values_);
        if (state_ == FileState::bad) {
            try {
                moveFileAside(file_, clock_.epochMillis());
            } catch (const ErrorException& e) {
                if (e.error().code != ENOENT) return;  // the bad file stays until it can be kept aside
            }
            state_ = FileState::missing;
        }
        writeFileAtomically(file_, text);
        state_ = FileState::good;
    } catch (const std::exception&) {
    }
}

}  // namespace qiro
