#pragma once
// Keeps the user's choice of folders usable across launches: a bookmark per chosen folder in the local dictionary
// "bookmarks" (key: MD5 of the path text; value: the bookmark data in Base64), resolved and started before a path
// in that folder or below it is used. Every folder whose access starts is also served to the pages.
#include "core/SharedInstance.h"
#include "platform/SecurityScopedBookmarks.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qiro {

class LocalKvService;
class SettingsService;

class BookmarkService : public SharedInstance<BookmarkService> {
public:
    static constexpr const char* dictName = "bookmarks";
    // Adds a standardized folder path to the roots the "qiro-file" scheme serves (taking the scheme's own lock;
    // it never calls back into this service).
    using AddSchemeRoot = std::function<void(const std::string& standardizedPath)>;

    // `home` expands a leading "~".
    BookmarkService(std::shared_ptr<LocalKvService> kv, std::shared_ptr<const SettingsService> settings,
                    std::shared_ptr<SecurityScopedBookmarks> platform, AddSchemeRoot addSchemeRoot,
                    std::filesystem::path home);

    // True when access for the path is active afterwards (already, or started now from the nearest bookmarked
    // ancestor). Never throws.
    bool startAccessing(const std::string& path);
    // Stores the bookmark of a folder the user has just picked, then starts access to it.
    void saveBookmark(const std::filesystem::path& folder);
    // Stops access for the path and deletes its stored bookmark (with and without a trailing "/").
    void forget(const std::string& path);
    // At launch: starts access for the settings "base_data_dir" and "export_location".
    void restoreSavedLocations();
    // At quit.
    void stopAccessingAll();
    // Signs a record the host keeps for a later start with the secret folder grants are signed with; throws
    // ErrorException when the secret cannot be read.
    std::string signRecord(std::string_view text);

    // MD5 of the path text's UTF-8 bytes, 32 lower-case hex digits.
    static std::string bookmarkKey(const std::string& path);
    // The bookmark data of the path or of its nearest bookmarked ancestor.
    std::optional<std::string> lookupBookmarkData(const std::string& path) const;
    void refreshStaleBookmark(const std::string& path, const std::filesystem::path& resolved);

    // Tilde expansion, then absolute with empty, "." and ".." components removed; "" stays "".
    std::string standardize(const std::string& path) const;

    // The cache: path as callers passed it -> resolved folder whose access is active.
    std::map<std::string, std::filesystem::path> accessing() const;

private:
    std::optional<std::string> storedData(const std::string& path) const;

    std::shared_ptr<LocalKvService> kv_;
    std::shared_ptr<const SettingsService> settings_;
    std::shared_ptr<SecurityScopedBookmarks> platform_;
    AddSchemeRoot addSchemeRoot_;
    std::filesystem::path home_;
    mutable std::mutex lock_;
    std::map<std::string, std::filesystem::path> accessing_;
};

}  // namespace qiro
