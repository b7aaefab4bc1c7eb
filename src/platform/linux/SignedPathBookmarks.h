#pragma once
// Bookmarks without a sandbox: the folder's path and identity (device, inode), signed with HMAC-SHA-256 under a
// per-installation secret, so bookmark data that a page manages to store cannot grant it a folder. The secret is
// 32 random bytes in a file of mode 0600 that is made on first use. A secret that cannot be trusted (readable or
// writable by others, another owner, not a plain file, a wrong length: what a copy without Unix modes or a restore by
// another user leaves) is set aside under "<name>.untrusted" and a new one is made, as for a missing one: the grants
// signed with it are asked again. A folder that was replaced at its path still resolves (the user chose the path) but
// is reported stale so its bookmark is made again.
#include "platform/SecurityScopedBookmarks.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace qiro {

class SignedPathBookmarks final : public SecurityScopedBookmarks {
public:
    using Warn = std::function<void(const std::string&)>;
    static constexpr const char* kUntrustedSuffix = ".untrusted";

    // Removes the temporaries of the secret that a crash left beside it more than a minute ago. `warn` hears why a
    // secret was set aside.
    explicit SignedPathBookmarks(std::filesystem::path secretFile, Warn warn = nullptr);

    std::string createBookmarkData(const std::filesystem::path& folder) override;
    ResolvedBookmark resolveBookmarkData(std::string_view data) override;
    // No sandbox: access is granted while the folder can be searched.
    bool startAccessing(const std::filesystem::path& folder) override;
    void stopAccessing(const std::filesystem::path& folder) override;
    // HMAC-SHA-256 of "record:" + text in hexadecimal; a bookmark's signed part begins with a digit instead.
    std::string signRecord(std::string_view text) override;

private:
    const std::string& secret();

    std::filesystem::path secretFile_;
    Warn warn_;
    std::mutex mutex_;
    std::string secret_;  // empty until first read (a secret is never empty)
};

}  // namespace qiro
