/*
 * Creates, replaces, moves and reads files so that a name is taken only when the caller allows it.
 * Replacement goes through a temporary file beside the target and a rename; writing under a free
 * name prefers a nameless file that gets linked once complete, and falls back to a named
 * temporary. Failures are mostly thrown as ErrorException built from errno, which is why errno is
 * saved before any cleanup call. Leftover temporaries are recognised by their name pattern and
 * removed by age.
 */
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
#include <vector>

namespace qiro {

// Creates the file exclusively, so an existing one gives EEXIST and is left untouched. Once
// created, the file is removed again if writing, syncing or closing fails.
void writeNewFile(const std::filesystem::path& file, std::string_view data, unsigned mode) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (!fd) throw ErrorException(Error::fromErrno(errno, "create " + file.string()));
    if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
        // Saved first, because closing and unlinking can overwrite errno.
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

void writeFileAtomically(const std::filesystem::path& target, std::string_view data, unsigned mode) {
    // The temporary sits in the target's own folder, since rename cannot cross file systems.
    // Readers of the target see either the old content or the new, never a part.
    const auto tmp = target.parent_path() / atomicTemporaryName(target.filename().string());
    writeNewFile(tmp, data, mode);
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

// The inverse of atomicTemporaryName. The suffix is 5 + 36 = 41 characters, so the shortest match
// has 43: the dot, one character of target and the suffix. For target "a.txt" the name has 47 and
// the result is substr(1, 5). The view points into `name` and is valid only as long as that text.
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

// Accepts the 8-4-4-4-12 layout with upper-case hex digits only; lower-case text is refused.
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

// Counts the files it removed. A folder that cannot be opened gives 0, and a file that cannot be
// examined or unlinked is skipped, so cleanup never fails the caller for those reasons.
size_t removeStaleTemporaries(const std::filesystem::path& directory,
                              const std::function<bool(std::string_view name)>& isOwnTemporary,
                              std::chrono::seconds minimumAge) {
    std::error_code ec;
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return 0;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // At time 1000 with a minimum age of 60 the cutoff is 940: a file modified at 940 stays, one
    // modified at 939 goes.
    const time_t cutoff = now.tv_sec - static_cast<time_t>(minimumAge.count());
    size_t removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!isOwnTemporary(name)) continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link fails the regular-file test and is left
        // alone, as are files of other users.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        // A writer still at work touched its file within the last moments; only older files are leftovers.
        if (st.st_mtim.tv_sec >= cutoff) continue;
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

// Renames within the same folder and returns the new path. For "a.json", label "old" and stamp 5
// it tries "a.json.old-5", then "a.json.old-6" if that is taken, up to 1000 stamps before giving
// up with EEXIST.
std::filesystem::path moveFileAside(const std::filesystem::path& file, int64_t stampMillis, std::string_view label) {
    const std::string name = file.filename().string();
    for (int attempt = 0; attempt < 1000; ++attempt, ++stampMillis) {
        const auto aside = file.parent_path() / (name + "." + std::string(label) + "-" + std::to_string(stampMillis));
        try {
            if (renameWithoutReplacing(file, aside)) return aside;
        } catch (const ErrorException& e) {
            // Keeps the errno but replaces the text, which would otherwise carry both full paths.
            throw ErrorException(Error::fromErrno(e.error().code, "move aside " + name));
        }
    }
    throw ErrorException(Error::fromErrno(EEXIST, "move aside " + name));
}

namespace {

// renameWithoutReplacing between two folders open as descriptors (or AT_FDCWD), errno set when it fails:
// 1: renamed; 0: the name is taken; -1: failed.
int renameNoReplaceAt(int fromDir, const char* from, int toDir, const char* to) {
    if (::renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0) return 1;
    if (errno == EEXIST) return 0;
    // EINVAL or ENOSYS means that the no-replace flag is not supported here, so other ways are
    // tried; any other error is final.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A hard link also refuses an existing name, which makes the check and the claim one step. The
    // old name is removed only after the new one exists.
    if (::linkat(fromDir, from, toDir, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return 1;
    }
    if (errno == EEXIST) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    // Neither a no-replace rename nor hard links (some FAT and network mounts): the name is claimed with a file of
    // our own first, so a writer racing for the same name gets EEXIST, and only that file is then replaced.
    FileDescriptor claim(::openat(toDir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!claim) return errno == EEXIST ? 0 : -1;
    // Closes the descriptor but leaves the empty file in place, holding the name until the rename
    // replaces it.
    claim.reset();
    if (::renameat(fromDir, from, toDir, to) != 0) {
        // Callers read errno after a -1, so the rename's error is put back once the empty claim
        // has been unlinked.
        const int err = errno;
        ::unlinkat(toDir, to, 0);
        errno = err;
        return -1;
    }
    return 1;
}

// Gives the nameless file open as `fd` the name `name` in the folder open as `dir`; never replaces a file. 0, or
// the errno of the link (EEXIST: the name is taken).
int linkNameless(int fd, int dir, const std::string& name) {
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    // The /proc entry is a symbolic link to the open file; without AT_SYMLINK_FOLLOW the link
    // itself would be the source.
    if (::linkat(AT_FDCWD, self, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT) return errno;
    // Without /proc: linking the descriptor itself (the kernel may ask for a capability here).
    if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    return errno;
}

bool writeAndSync(int fd, std::string_view data) { return writeAll(fd, data) && ::fsync(fd) == 0; }

// The draws of one write, made once each.
class Draws {
public:
    // Keeps a reference, so the draw function must outlive this object.
    explicit Draws(const FreeNameDraw& draw) : draw_(draw) {}
    // Draws any names up to `attempt` in order and remembers them, so a second pass and the error
    // texts use the same names as the first. The reference may dangle after a later call that
    // draws more, so use it before then.
    const std::string& at(int attempt) {
        while (static_cast<int>(names_.size()) <= attempt) names_.push_back(draw_(static_cast<int>(names_.size())));
        return names_[static_cast<size_t>(attempt)];
    }

private:
    const FreeNameDraw& draw_;
    std::vector<std::string> names_;
};

}  // namespace

// False means only that the destination name is taken and nothing moved; every other failure
// throws.
bool renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int renamed = renameNoReplaceAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
    if (renamed < 0) throw ErrorException(Error::fromErrno(errno, "move " + from.string() + " to " + to.string()));
    return renamed == 1;
}

// Writes and syncs the data before giving it an output name, so no reader finds a half-written
// file under that name. A taken name moves on to the next draw; when all `attempts` are used up,
// it throws EEXIST.
std::filesystem::path writeFileUnderFreeName(const std::filesystem::path& folder, const FreeNameDraw& name,
                                             int attempts, std::string_view data, unsigned mode) {
    Draws draws(name);
    const auto createFailure = [&](int err) {
        return ErrorException(Error::fromErrno(err, "create " + (folder / draws.at(0)).string()));
    };
    const auto writeFailure = [&](int err) {
        return ErrorException(Error::fromErrno(err, "write " + (folder / draws.at(0)).string()));
    };
    const auto noFreeName = [&] {
        return ErrorException(Error::fromErrno(EEXIST, "no free output name in " + folder.string()));
    };
    // Later steps work relative to this descriptor, so they stay in the same folder even if its
    // path is renamed meanwhile.
    const FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) throw createFailure(errno);

    // A file opened with O_TMPFILE has no name, so a throw before linking leaves nothing to clean
    // up: the system frees it when the descriptor closes.
    FileDescriptor nameless(::openat(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
    if (nameless) {
        if (!writeAndSync(nameless.get(), data)) throw writeFailure(errno);
        bool linkable = true;
        for (int attempt = 0; attempt < attempts && linkable; ++attempt) {
            const int err = linkNameless(nameless.get(), dir.get(), draws.at(attempt));
            if (err == 0) return folder / draws.at(attempt);
            if (err == EEXIST) continue;
            if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS && err != ENOENT) throw createFailure(err);
            linkable = false;  // nameless files cannot be linked here: the named way below
        }
        // Still linkable here means that each name tried was taken; otherwise control falls
        // through and the data is written again to a named temporary.
        if (linkable) throw noFreeName();
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
        throw createFailure(errno);
    }

    const std::string temporary = atomicTemporaryName(draws.at(0));
    FileDescriptor fd(::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               static_cast<mode_t>(mode)));
    if (!fd) throw createFailure(errno);
    const auto removeTemporary = [&] { ::unlinkat(dir.get(), temporary.c_str(), 0); };
    if (!writeAndSync(fd.get(), data)) {
        const int err = errno;
        removeTemporary();
        throw writeFailure(err);
    }
    // Others who can write the folder may have put something else under the temporary's name meanwhile; that is
    // never given an output name (nor removed).
    struct stat own {};
    struct stat named {};
    // Device and inode together identify a file, so both must match between the open descriptor
    // and the name.
    if (::fstat(fd.get(), &own) != 0 || ::fstatat(dir.get(), temporary.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        own.st_dev != named.st_dev || own.st_ino != named.st_ino) {
        throw writeFailure(ESTALE);
    }
    // Counts from 0 again, and the remembered draws give the same names as the nameless attempt
    // did.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int renamed = renameNoReplaceAt(dir.get(), temporary.c_str(), dir.get(), draws.at(attempt).c_str());
        if (renamed == 1) return folder / draws.at(attempt);
        if (renamed < 0) {
            const int err = errno;
            removeTemporary();
            throw ErrorException(Error::fromErrno(err, "move " + temporary + " to " + draws.at(attempt)));
        }
    }
    removeTemporary();
    throw noFreeName();
}

// Leaves an empty file with mode 0600 behind as the claim on the returned path. Only EEXIST leads
// to another draw; zero attempts throw at once without creating anything.
std::filesystem::path claimFreeName(const std::filesystem::path& folder, const FreeNameDraw& name, int attempts) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const auto file = folder / name(attempt);
        FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) return file;
        if (errno != EEXIST) throw ErrorException(Error::fromErrno(errno, "create " + file.string()));
    }
    throw ErrorException(Error::fromErrno(EEXIST, "no free name in " + folder.string()));
}

// `errorCode` is set only on failure, from the open or from the read, so a caller must look at the
// result first: an empty file gives an empty string, not nullopt.
std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* errorCode) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errorCode) *errorCode = errno;
        return std::nullopt;
    }
    return readToEnd(fd.get(), errorCode);
}

// Writes in place: an existing file is truncated by the open and keeps its permissions, while
// 0644, less the umask, applies to a new one.
void writeWholeFile(const std::filesystem::path& file, std::string_view data) {
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) throw ErrorException(Error::fromErrno(errno, "create " + file.string()));
    if (!writeAll(fd.get(), data)) {
        // Copied before the message is built, since allocating strings may change errno.
        const int err = errno;
        throw ErrorException(Error::fromErrno(err, "write " + file.string()));
    }
    if (const int err = fd.close(); err != 0) throw ErrorException(Error::fromErrno(err, "close " + file.string()));
}

}  // namespace qiro
