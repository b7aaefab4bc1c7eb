/*
 * Turns stored folder bookmarks into active access. A path is looked up by the MD5 of its text,
 * then by that of its parents, and the data found is resolved and started through the platform
 * object. A successful start is kept in accessing_, guarded by lock_, until forget or
 * stopAccessingAll ends it. Saving a folder writes the dictionary first, because the start that
 * follows reads the bookmark back from there.
 */
#include "foundation/BookmarkService.h"

#include "core/Base64.h"
#include "core/Error.h"
#include "core/Md5.h"
#include "foundation/LocalKvService.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"

namespace qiro {

namespace {

constexpr const char* kCategory = "Bookmark";

// "/a/b" -> "/a", "/a" -> "/", "/" -> "/", "a" -> "".
std::string withoutLastComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

BookmarkService::BookmarkService(std::shared_ptr<LocalKvService> kv, std::shared_ptr<const SettingsService> settings,
                                 std::shared_ptr<SecurityScopedBookmarks> platform, AddSchemeRoot addSchemeRoot,
                                 std::filesystem::path home)
    : kv_(std::move(kv)),
      settings_(std::move(settings)),
      platform_(std::move(platform)),
      addSchemeRoot_(std::move(addSchemeRoot)),
      home_(std::move(home)) {}

std::string BookmarkService::bookmarkKey(const std::string& path) { return md5Hex(path); }

std::string BookmarkService::standardize(const std::string& path) const {
    if (path.empty()) return "";
    std::string expanded = path;
    // Only the caller's own home is expanded: with home "/Users/me", "~/Pictures" becomes
    // "/Users/me/Pictures", while "~other/x" passes through with its tilde.
    if (expanded == "~" || expanded.rfind("~/", 0) == 0) expanded = home_.string() + expanded.substr(1);
    return standardizedPath(expanded);
}

std::map<std::string, std::filesystem::path> BookmarkService::accessing() const {
    std::lock_guard guard(lock_);
    return accessing_;
}

std::optional<std::string> BookmarkService::storedData(const std::string& path) const {
    auto value = kv_->get(dictName, bookmarkKey(path));
    if (!value || !value->is_string()) return std::nullopt;
    return base64Decode(value->get<std::string>());
}

std::optional<std::string> BookmarkService::lookupBookmarkData(const std::string& path) const {
    std::string current = standardize(path);
    if (current.empty()) return std::nullopt;
    for (;;) {
        if (auto data = storedData(current)) return data;
        // The MD5 of "/a/b/" has nothing in common with that of "/a/b", so a bookmark saved with a
        // trailing slash needs a lookup of its own. For "/a/b" the order is "/a/b", "/a/b/", "/a",
        // "/a/" and last the root.
        if (auto data = storedData(current + "/")) return data;
        const std::string parent = withoutLastComponent(current);
        // "/" is its own parent and a single relative name has the parent "", so this is what ends
        // the loop when nothing is stored.
        if (parent == current || parent.empty()) return std::nullopt;
        current = parent;
    }
}

bool BookmarkService::startAccessing(const std::string& path) {
    // Held to the end, so two threads cannot both start the same path. The mutex is not recursive:
    // lookupBookmarkData and refreshStaleBookmark run under it and must not take it.
    std::lock_guard guard(lock_);
    if (accessing_.count(path)) return true;
    auto data = lookupBookmarkData(path);
    if (!data) return false;
    ResolvedBookmark resolved;
    try {
        resolved = platform_->resolveBookmarkData(*data);
    } catch (const std::exception& e) {
        logWarn(kCategory, "resolve failed " + path + ": " + describeError(e));
        return false;
    }
    if (!platform_->startAccessing(resolved.folder)) {
        logWarn(kCategory, "startAccessing failed: " + path);
        return false;
    }
    // Entered only after the platform start succeeded, so an entry stands for one start that is
    // owed one stop. The key is the path as passed, not the bookmarked ancestor.
    accessing_[path] = resolved.folder;
    if (addSchemeRoot_) addSchemeRoot_(standardizedPath(resolved.folder));
    if (resolved.isStale) refreshStaleBookmark(path, resolved.folder);
    return true;
}

void BookmarkService::saveBookmark(const std::filesystem::path& folder) {
    std::string data;
    try {
        data = platform_->createBookmarkData(folder);
    } catch (const std::exception& e) {
        logWarn(kCategory, "saveBookmark failed: " + describeError(e));
        return;
    }
    kv_->set(dictName, bookmarkKey(folder.string()), base64Encode(data));
    startAccessing(folder.string());
}

// The new data goes under the resolved folder's own path, which can differ from the requested one
// when the bookmark was found at an ancestor. A failure is only logged, and the access already
// started stays active.
void BookmarkService::refreshStaleBookmark(const std::string& path, const std::filesystem::path& resolved) {
    std::string data;
    try {
        data = platform_->createBookmarkData(resolved);
    } catch (const std::exception& e) {
        logWarn(kCategory, "refresh stale bookmark failed: " + describeError(e));
        return;
    }
    kv_->set(dictName, bookmarkKey(resolved.string()), base64Encode(data));
    logInfo(kCategory, "refreshed stale bookmark for " + path);
}

void BookmarkService::forget(const std::string& path) {
    const std::string standardized = standardize(path);
    {
        std::lock_guard guard(lock_);
        auto it = accessing_.find(standardized);
        // startAccessing keys its entries by the caller's spelling, so the raw text is tried when
        // the standardized one has no entry.
        if (it == accessing_.end()) it = accessing_.find(path);
        if (it != accessing_.end()) {
            platform_->stopAccessing(it->second);
            accessing_.erase(it);
        }
    }
    // Keys are hashes and cannot be matched by prefix, so each spelling that may have been stored
    // is removed by its own key.
    kv_->remove(dictName, bookmarkKey(standardized));
    kv_->remove(dictName, bookmarkKey(path));
    kv_->remove(dictName, bookmarkKey(standardized + "/"));
}

void BookmarkService::restoreSavedLocations() {
    for (const char* key : {"base_data_dir", "export_location"}) {
        auto value = settings_ ? settings_->get(key) : std::nullopt;
        if (value && value->is_string() && !value->get<std::string>().empty()) startAccessing(value->get<std::string>());
    }
}

std::string BookmarkService::signRecord(std::string_view text) {
    if (!platform_) throw ErrorException(Error("Bookmark", -1, "no grant secret to sign with"));
    return platform_->signRecord(text);
}

void BookmarkService::stopAccessingAll() {
    std::lock_guard guard(lock_);
    // Two paths below one bookmarked folder have an entry each and started that folder twice, so
    // it is stopped once per entry.
    for (const auto& [path, folder] : accessing_) platform_->stopAccessing(folder);
    accessing_.clear();
}

}  // namespace qiro
