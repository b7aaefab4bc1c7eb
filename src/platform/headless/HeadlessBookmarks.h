#pragma once
#include "core/Error.h"
#include "core/Sha256.h"
#include "platform/SecurityScopedBookmarks.h"

#include <map>
#include <mutex>
#include <set>

namespace qiro {

// Bookmarks as plain "bookmark:<path>" data, with failures and staleness scripted by the test and every start and
// stop of access counted.
class HeadlessBookmarks final : public SecurityScopedBookmarks {
public:
    std::string createBookmarkData(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        if (failCreate) throw ErrorException(Error("Bookmark", -1, "cannot create bookmark"));
        return "bookmark:" + folder.string();
    }
    ResolvedBookmark resolveBookmarkData(std::string_view data) override {
        std::lock_guard lock(mutex_);
        if (data.substr(0, 9) != "bookmark:") throw ErrorException(Error("Bookmark", -2, "cannot resolve bookmark"));
        std::string path(data.substr(9));
        if (unresolvable.count(path)) throw ErrorException(Error("Bookmark", -2, "cannot resolve bookmark"));
        return {path, stale.count(path) > 0};
    }
    bool startAccessing(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        if (refused.count(folder.string())) return false;
        ++starts[folder.string()];
        return true;
    }
    void stopAccessing(const std::filesystem::path& folder) override {
        std::lock_guard lock(mutex_);
        ++stops[folder.string()];
    }
    // A keyed digest under a fixed key: stable across instances, as one installation's secret is.
    std::string signRecord(std::string_view text) override {
        std::lock_guard lock(mutex_);
        if (failSign) throw ErrorException(Error("Bookmark", -3, "cannot read the secret"));
        return digestHex(hmacSha256("headless grant secret", text));
    }

    // Scripted by the test before use.
    bool failCreate = false;
    bool failSign = false;
    std::set<std::string> unresolvable, stale, refused;
    // Recorded.
    std::map<std::string, int> starts, stops;

private:
    std::mutex mutex_;
};

}  // namespace qiro
