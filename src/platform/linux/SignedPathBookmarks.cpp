#include "platform/linux/SignedPathBookmarks.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "core/FileIO.h"
#include "core/Sha256.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "qiro-bookmark-1:";
constexpr size_t kSecretSize = 32;
constexpr size_t kHexSize = 64;

[[noreturn]] void fail(int err, const std::string& context) { throw ErrorException(Error::fromErrno(err, context)); }

[[noreturn]] void invalid(const std::string& why) {
    throw ErrorException(Error("Bookmark", -1, "invalid bookmark data: " + why, nullptr, "BookmarkError"));
}

std::string signedPart(uint64_t dev, uint64_t ino, const std::string& path) {
    return std::to_string(dev) + ":" + std::to_string(ino) + ":" + path;
}

std::optional<uint64_t> parseNumber(std::string_view text) {
    if (text.empty() || text.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

// The secret, or why it cannot be trusted (`untrusted`); throws ErrorException when it cannot be read now.
std::optional<std::string> readSecret(const fs::path& file, std::string& untrusted) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP) {
            untrusted = "a link";
            return std::nullopt;
        }
        fail(errno, "open bookmark secret");
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "read bookmark secret");
    // Anyone else able to read or replace the secret could sign bookmarks.
    if (!S_ISREG(st.st_mode)) {
        untrusted = "not a plain file";
    } else if (st.st_uid != ::geteuid()) {
        untrusted = "owned by user " + std::to_string(st.st_uid);
    } else if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        untrusted = std::string("mode ") + mode;
    }
    if (!untrusted.empty()) return std::nullopt;
    int err = 0;
    auto secret = readToEnd(fd.get(), &err, kSecretSize);
    if (!secret && err != EFBIG) fail(err, "read bookmark secret");
    if (!secret || secret->size() != kSecretSize) {
        untrusted = "a wrong length";
        return std::nullopt;
    }
    return std::string(secret->data(), secret->size());
}

void createSecret(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string bytes(kSecretSize, '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "random bytes for bookmark secret");
        }
        got += static_cast<size_t>(n);
    }
    // The secret must never have a second name, not even for a moment: the scheme refuses it by identity, but a
    // name left behind would be a copy to guard. So it is written whole into an unnamed file in its folder and then
    // given its one name; a reader never sees it partly written, and a secret another process installed first wins
    // over ours. Where the file system has no unnamed files, it is created under its final name only (exclusive,
    // 0600); a reader racing that write sees a short secret and fails rather than trusting it.
    const std::string folder = file.parent_path().string();
    FileDescriptor fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    const bool unnamed = static_cast<bool>(fd);
    if (!unnamed) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(errno, "create bookmark secret");
        fd.reset(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) return;
            fail(errno, "create bookmark secret");
        }
    }
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    int err = errno;
    if (ok && unnamed) {
        // Linking a descriptor by AT_EMPTY_PATH needs a capability; its /proc name does not.
        const std::string procName = "/proc/self/fd/" + std::to_string(fd.get());
        ok = ::linkat(fd.get(), "", AT_FDCWD, file.c_str(), AT_EMPTY_PATH) == 0 ||
             ::linkat(AT_FDCWD, procName.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) == 0;
        err = errno;
        if (!ok && err == EEXIST) ok = true;
    }
    fd.reset();
    if (!ok) {
        if (!unnamed) ::unlink(file.c_str());
        fail(err, "write bookmark secret");
    }
}

}  // namespace

SignedPathBookmarks::SignedPathBookmarks(fs::path secretFile, Warn warn)
    : secretFile_(std::move(secretFile)), warn_(std::move(warn)) {
    // Temporaries of a secret creation that a crash interrupted (each a second name of a secret, once linked).
    const std::string name = secretFile_.filename().string();
    removeStaleTemporaries(secretFile_.parent_path(), [&name](std::string_view entry) {
        auto target = atomicTemporaryTarget(entry);
        return target && *target == name;
    });
}

const std::string& SignedPathBookmarks::secret() {
    std::lock_guard lock(mutex_);
    if (secret_.empty()) {
        struct stat st {};
        if (::lstat(secretFile_.c_str(), &st) != 0) {
            if (errno != ENOENT) fail(errno, "stat bookmark secret");
            createSecret(secretFile_);
        }
        std::string untrusted;
        auto read = readSecret(secretFile_, untrusted);
        if (!read) {
            // Never trusted, never deleted: set aside, and a new secret made in its place.
            const fs::path aside = secretFile_.string() + kUntrustedSuffix;
            std::error_code ec;
            fs::remove_all(aside, ec);
            if (::rename(secretFile_.c_str(), aside.c_str()) != 0) fail(errno, "set aside bookmark secret");
            if (warn_) {
                warn_("bookmark secret not trusted (" + untrusted + "), set aside as " + aside.string() +
                      "; a new one is made and folder grants are asked again");
            }
            createSecret(secretFile_);
            untrusted.clear();
            read = readSecret(secretFile_, untrusted);
            if (!read) fail(EPERM, "read bookmark secret (" + untrusted + ")");
        }
        secret_.assign(read->data(), read->size());
    }
    return secret_;
}

std::string SignedPathBookmarks::createBookmarkData(const fs::path& folder) {
    const std::string path = folder.string();
    if (path.empty() || path.front() != '/') invalid("not an absolute path");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(errno, "bookmark " + path);
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "bookmark " + path);
    const std::string body = signedPart(st.st_dev, st.st_ino, path);
    return std::string(kPrefix) + digestHex(hmacSha256(secret(), body)) + ":" + body;
}

ResolvedBookmark SignedPathBookmarks::resolveBookmarkData(std::string_view data) {
    if (data.substr(0, kPrefix.size()) != kPrefix) invalid("unknown format");
    data.remove_prefix(kPrefix.size());
    if (data.size() < kHexSize + 1 || data[kHexSize] != ':') invalid("no signature");
    const std::string_view mac = data.substr(0, kHexSize);
    const std::string_view body = data.substr(kHexSize + 1);
    if (!constantTimeEquals(mac, digestHex(hmacSha256(secret(), body)))) invalid("signature does not match");
    const auto c1 = body.find(':');
    const auto c2 = c1 == std::string_view::npos ? c1 : body.find(':', c1 + 1);
    if (c2 == std::string_view::npos) invalid("malformed");
    const auto dev = parseNumber(body.substr(0, c1));
    const auto ino = parseNumber(body.substr(c1 + 1, c2 - c1 - 1));
    const std::string path(body.substr(c2 + 1));
    if (!dev || !ino || path.empty() || path.front() != '/') invalid("malformed");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(errno, "resolve " + path);
    if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, "resolve " + path);
    return {fs::path(path), st.st_dev != *dev || st.st_ino != *ino};
}

bool SignedPathBookmarks::startAccessing(const fs::path& folder) { return ::access(folder.c_str(), X_OK) == 0; }

void SignedPathBookmarks::stopAccessing(const fs::path&) {}

std::string SignedPathBookmarks::signRecord(std::string_view text) {
    return digestHex(hmacSha256(secret(), "record:" + std::string(text)));
}

}  // namespace qiro
