#include "core/FileIO.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "core/Uuid.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {

void writeNewFile(const std::filesystem::path& file, std::string_view data, unsigned mode) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) throw ErrorException(Error::fromErrno(errno, "create " + file.string()));
    if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
        const int err = errno;
        fd.reset();
        ::unlink(file.c_str());
        throw ErrorException(Error::fromErrno(err, "write " + file.string()));
    }
    if (const int err = fd.close(); err != 0) {
        ::unlink(file.c_str());
        throw ErrorException(Error::fromErrno(err, "close " + file.string()));
    }
}

void writeFileAtomically(const std::filesystem::path& target, std::string_view data) {
    const auto tmp = target.parent_path() / atomicTemporaryName(target.filename().string());
    writeNewFile(tmp, data);
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw ErrorException(Error::fromErrno(err, "rename to " + target.string()));
    }
}

namespace {
constexpr std::string_view kAtomicTemporaryInfix = ".tmp-";
constexpr size_t kUuidLength = 36;
}  // namespace

std::string atomicTemporaryName(std::string_view targetName) {
    std::string name = ".";
    name.append(targetName).append(kAtomicTemporaryInfix).append(makeUuid());
    return name;
}

std::optional<std::string_view> atomicTemporaryTarget(std::string_view name) {
    const size_t suffix = kAtomicTemporaryInfix.size() + kUuidLength;
    if (name.size() < 2 + suffix || name.front() != '.') return std::nullopt;
    const std::string_view tail = name.substr(name.size() - suffix);
    if (tail.substr(0, kAtomicTemporaryInfix.size()) != kAtomicTemporaryInfix ||
        !isUuidText(tail.substr(kAtomicTemporaryInfix.size()))) {
        return std::nullopt;
    }
    return name.substr(1, name.size() - 1 - suffix);
}

bool isUuidText(std::string_view text) {
    if (text.size() != kUuidLength) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

size_t removeStaleTemporaries(const std::filesystem::path& directory,
                              const std::function<bool(std::string_view name)>& isOwnTemporary,
                              std::chrono::seconds minimumAge) {
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const time_t cutoff = now.tv_sec - static_cast<time_t>(minimumAge.count());
    size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!isOwnTemporary(name)) continue;
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A writer still at work touched its file within the last moments; only older files are leftovers.
        if (st.st_mtim.tv_sec >= cutoff) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::filesystem::path moveFileAside(const std::filesystem::path& file, int64_t stampMillis, std::string_view label) {
    const std::string name = file.filename().string();
    for (int attempt = 0; attempt < 1000; ++attempt, ++stampMillis) {
        const auto aside = file.parent_path() / (name + "." + std::string(label) + "-" + std::to_string(stampMillis));
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
        if (errno == EEXIST) continue;
        if (errno != EINVAL && errno != ENOSYS) throw ErrorException(Error::fromErrno(errno, "move aside " + name));
        // A file system without the no-replace rename: look first, then rename.
        struct stat st {};
        if (::lstat(aside.c_str(), &st) == 0) continue;
        if (::rename(file.c_str(), aside.c_str()) == 0) return aside;
        throw ErrorException(Error::fromErrno(errno, "move aside " + name));
    }
    throw ErrorException(Error::fromErrno(EEXIST, "move aside " + name));
}

bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    const auto failure = [&](int err) {
        return ErrorException(Error::fromErrno(err, "move " + from.string() + " to " + to.string()));
    };
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw failure(errno);
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) {
        ::unlink(from.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) throw failure(errno);
    // Neither a no-replace rename nor hard links (some FAT and network mounts): look, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return false;
    if (::rename(from.c_str(), to.c_str()) != 0) throw failure(errno);
    return true;
}

std::filesystem::path writeFileUnderFreeName(const std::filesystem::path& folder,
                                             const std::function<std::string()>& name, int attempts,
                                             const std::function<void(const std::filesystem::path& temporary)>& write) {
    std::string drawn = name();
    const auto temporary = folder / atomicTemporaryName(drawn);
    {
        FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
        if (!fd) throw ErrorException(Error::fromErrno(errno, "create " + (folder / drawn).string()));
    }
    try {
        write(temporary);
        // On disk before it has a name, so that no crash leaves the name on an empty file.
        FileDescriptor fd(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd || ::fsync(fd.get()) != 0) throw ErrorException(Error::fromErrno(errno, "write " + temporary.string()));
        for (int attempt = 0; attempt < attempts; ++attempt) {
            if (attempt > 0) drawn = name();
            const auto file = folder / drawn;
            if (renameWithoutReplacing(temporary, file)) return file;
        }
        throw ErrorException(Error::fromErrno(EEXIST, "no free output name in " + folder.string()));
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* errorCode) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errorCode) *errorCode = errno;
        return std::nullopt;
    }
    return readToEnd(fd.get(), errorCode);
}

void writeWholeFile(const std::filesystem::path& file, std::string_view data) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw ErrorException(Error::fromErrno(errno, "create " + file.string()));
    if (!writeAll(fd.get(), data)) {
        const int err = errno;
        throw ErrorException(Error::fromErrno(err, "write " + file.string()));
    }
    if (const int err = fd.close(); err != 0) throw ErrorException(Error::fromErrno(err, "close " + file.string()));
}

}  // namespace qiro
