#pragma once
// Persistent grants to folders the user picked: bookmark data that resolves back to the folder, and the start and
// stop of access to it. Callable from any thread.
#include <filesystem>
#include <string>
#include <string_view>

namespace qiro {

// The per-installation signing secret of folder grants, kept in the base folder; never served to pages.
inline constexpr const char* kBookmarkSecretFileName = "_qo_bookmark_secret";

struct ResolvedBookmark {
    std::filesystem::path folder;
    // The data still resolves but should be made again (the folder at the path is not the one bookmarked).
    bool isStale = false;
};

class SecurityScopedBookmarks {
public:
    virtual ~SecurityScopedBookmarks() = default;
    // Throws ErrorException when no bookmark can be made for the folder.
    virtual std::string createBookmarkData(const std::filesystem::path& folder) = 0;
    // Throws ErrorException when the data does not resolve (malformed, forged, or the folder is gone).
    virtual ResolvedBookmark resolveBookmarkData(std::string_view data) = 0;
    // False when access is refused.
    virtual bool startAccessing(const std::filesystem::path& folder) = 0;
    virtual void stopAccessing(const std::filesystem::path& folder) = 0;
    // A signature of `text` under the same installation secret, for another record the host must trust later
    // (never valid as bookmark data); throws ErrorException when the secret cannot be read.
    virtual std::string signRecord(std::string_view text) = 0;
};

}  // namespace qiro
