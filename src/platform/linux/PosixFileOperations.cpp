#include "platform/linux/PosixFileOperations.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "core/FileIO.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qiro {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(int err, const std::string& what, const fs::path& path) {
    throw ErrorException(Error::fromErrno(err, what + " " + path.string()));
}

// `path` without trailing separators ("a/b/" is "a/b"), so that its last component names the entry itself.
fs::path withoutTrailingSeparator(const fs::path& path) {
    fs::path p = path;
    while (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    return p;
}

// The folder holding `path` and the entry's name in it; "/", "." and ".." name no entry that can be removed.
std::pair<fs::path, std::string> splitEntry(const fs::path& path) {
    const fs::path p = withoutTrailingSeparator(path);
    const std::string name = p.filename().string();
    if (name.empty() || name == "." || name == "..") fail(EINVAL, "no entry named by", path);
    fs::path parent = p.parent_path();
    if (parent.empty()) parent = ".";
    return {parent, name};
}

FileKind kindOf(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::folder;
    if (S_ISLNK(mode)) return FileKind::link;
    return FileKind::special;
}

int64_t millis(const struct statx_timestamp& t) { return t.tv_sec * 1000 + t.tv_nsec / 1000000; }

// statx of `name` in `dirFd` without following a link: errno as the result, 0 on success.
int statEntry(int dirFd, const char* name, FileInfo& out) {
    struct statx stx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_INO, &stx) != 0) {
        return errno;
    }
    out.kind = kindOf(stx.stx_mode);
    out.size = stx.stx_size;
    out.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    out.inode = stx.stx_ino;
    out.birthTimeMs = (stx.stx_mask & STATX_BTIME) != 0 ? millis(stx.stx_btime) : millis(stx.stx_mtime);
    return 0;
}

FileDescriptor openFolderFd(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) fail(errno, "open folder", folder);
    return fd;
}

// The names in the folder open as `fd`, without "." and ".."; with `types`, each one's d_type beside it.
std::vector<std::string> entryNames(int fd, const fs::path& shown, std::vector<unsigned char>* types = nullptr) {
    const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup < 0) fail(errno, "list", shown);
    DIR* dir = ::fdopendir(dup);
    if (dir == nullptr) {
        const int err = errno;
        ::close(dup);
        fail(err, "list", shown);
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    int err = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            err = errno;
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
        if (types) types->push_back(entry->d_type);
    }
    ::closedir(dir);
    if (err != 0) fail(err, "list", shown);
    return names;
}

void removeEntry(int dirFd, const std::string& name, const fs::path& shown);

// Removes everything inside the folder open as `fd`; tries every entry, then throws the first failure.
void removeContents(int fd, const fs::path& shown) {
    std::optional<ErrorException> first;
    for (const auto& name : entryNames(fd, shown)) {
        try {
            removeEntry(fd, name, shown / name);
        } catch (const ErrorException& e) {
            if (!first) first = e;
        }
    }
    if (first) throw *first;
}

// Removes `name` in the folder `dirFd`. The entry is opened as a folder only when it is a real one (O_NOFOLLOW),
// and its contents are removed through that descriptor, so a link, even one swapped in after a look, is unlinked
// and never followed.
void removeEntry(int dirFd, const std::string& name, const fs::path& shown) {
    // A folder and a non-folder swapped back and forth under us: a few new looks, then give up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        FileDescriptor fd(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
        if (!fd) {
            const int err = errno;
            if (err != ENOTDIR && err != ELOOP) fail(err, "remove", shown);
            if (::unlinkat(dirFd, name.c_str(), 0) == 0) return;
            if (errno == EISDIR) continue;
            fail(errno, "remove", shown);
        }
        removeContents(fd.get(), shown);
        if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0) return;
        // ENOTDIR: the folder was swapped for something else after we emptied it; look again.
        if (errno != ENOTDIR) fail(errno, "remove", shown);
    }
    fail(EAGAIN, "remove", shown);
}

// Renames without replacing. A file system without RENAME_NOREPLACE: a non-folder is hard-linked to the new name
// (which fails when the name is taken) and unlinked; a folder replaces an empty folder that claimed the new name.
void renameNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) fail(err, "move " + from.string() + " to", to);
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) fail(errno, "move", from);
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
            fail(errno, "move " + from.string() + " to", to);
        }
        ::unlink(from.c_str());
        return;
    }
    // A folder: the new name is claimed with an empty folder of our own first, so a mover racing for the same name
    // gets EEXIST, and the rename replaces only that empty folder.
    if (::mkdir(to.c_str(), 0700) != 0) fail(errno, "move " + from.string() + " to", to);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int renameErr = errno;
        ::rmdir(to.c_str());
        fail(renameErr, "move " + from.string() + " to", to);
    }
}

std::string readLinkText(const fs::path& link) {
    std::string text(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
        if (n < 0) fail(errno, "read link", link);
        if (static_cast<size_t>(n) < text.size()) {
            text.resize(static_cast<size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

// Copies the bytes of `from` to `to` (both open), in the kernel where it can.
bool copyBytes(int from, int to) {
    bool kernelCopy = true;
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        if (kernelCopy) {
            const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n > 0) continue;
            if (n == 0) return true;
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
            kernelCopy = false;
        }
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!writeAll(to, std::string_view(buffer.data(), static_cast<size_t>(n)))) return false;
    }
}

// Writes a copy of the regular file `from` (bytes and permissions) as the new file `temporary` and answers it still
// open, with the source's access and modification times in `times`; on failure removes it and throws.
FileDescriptor copyRegularFile(const fs::path& from, const fs::path& temporary, std::array<struct timespec, 2>& times) {
    const FileDescriptor src(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!src) fail(errno, "copy", from);
    struct stat st {};
    if (::fstat(src.get(), &st) != 0) fail(errno, "copy", from);
    if (!S_ISREG(st.st_mode)) fail(EINVAL, "copy (changed while copying)", from);
    FileDescriptor dst(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (!dst) fail(errno, "copy to", temporary);
    times = {st.st_atim, st.st_mtim};
    if (!copyBytes(src.get(), dst.get()) || ::fchmod(dst.get(), st.st_mode & 07777) != 0) {
        const int err = errno;
        dst.reset();
        ::unlink(temporary.c_str());
        fail(err, "copy " + from.string() + " to", temporary);
    }
    return dst;
}

std::optional<FileDescriptor> openRegular(const fs::path& file) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ELOOP || errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail(errno, "open", file);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "open", file);
    if (!S_ISREG(st.st_mode)) return std::nullopt;
    return fd;
}

bool sameBytes(int a, int b, const fs::path& shown) {
    struct stat sa {
    }, sb{};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0) fail(errno, "compare", shown);
    if (sa.st_size != sb.st_size) return false;
    std::array<char, 1 << 16> ba{}, bb{};
    for (;;) {
        const ssize_t na = ::read(a, ba.data(), ba.size());
        if (na < 0 && errno == EINTR) continue;
        if (na < 0) fail(errno, "compare", shown);
        size_t got = 0;
        while (got < static_cast<size_t>(na)) {
            const ssize_t nb = ::read(b, bb.data() + got, static_cast<size_t>(na) - got);
            if (nb < 0 && errno == EINTR) continue;
            if (nb < 0) fail(errno, "compare", shown);
            if (nb == 0) return false;
            got += static_cast<size_t>(nb);
        }
        if (na == 0) {
            char extra = 0;
            return ::read(b, &extra, 1) == 0;
        }
        if (std::memcmp(ba.data(), bb.data(), got) != 0) return false;
    }
}

}  // namespace

std::vector<FileInfo> PosixFileOperations::list(const fs::path& folder) {
    const FileDescriptor fd = openFolderFd(folder);
    std::vector<FileInfo> out;
    for (auto& name : entryNames(fd.get(), folder)) {
        FileInfo entry;
        if (const int err = statEntry(fd.get(), name.c_str(), entry); err != 0) {
            if (err == ENOENT) continue;
            fail(err, "list", folder / name);
        }
        entry.name = std::move(name);
        out.push_back(std::move(entry));
    }
    return out;
}

std::vector<FileInfo> PosixFileOperations::listKinds(const fs::path& folder) {
    const FileDescriptor fd = openFolderFd(folder);
    std::vector<unsigned char> types;
    auto names = entryNames(fd.get(), folder, &types);
    std::vector<FileInfo> out;
    out.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        FileInfo entry;
        switch (types[i]) {
            case DT_REG: entry.kind = FileKind::regular; break;
            case DT_DIR: entry.kind = FileKind::folder; break;
            case DT_LNK: entry.kind = FileKind::link; break;
            case DT_UNKNOWN:
                if (const int err = statEntry(fd.get(), names[i].c_str(), entry); err != 0) {
                    if (err == ENOENT) continue;
                    fail(err, "list", folder / names[i]);
                }
                entry.size = 0;
                entry.birthTimeMs = 0;
                break;
            default: entry.kind = FileKind::special; break;
        }
        entry.name = std::move(names[i]);
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<FileInfo> PosixFileOperations::info(const fs::path& path) {
    const fs::path p = withoutTrailingSeparator(path);
    FileInfo entry;
    if (const int err = statEntry(AT_FDCWD, p.c_str(), entry); err != 0) {
        if (err == ENOENT || err == ENOTDIR) return std::nullopt;
        fail(err, "look at", path);
    }
    entry.name = p.filename().string();
    return entry;
}

std::string PosixFileOperations::readFile(const fs::path& file, size_t limit) {
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) fail(errno, "read", file);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "read", file);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "read", file);
    if (!S_ISREG(st.st_mode)) fail(EINVAL, "read (not a regular file)", file);
    int err = 0;
    auto data = readToEnd(fd.get(), st, &err, limit);
    if (!data) fail(err, "read", file);
    return std::move(*data);
}

std::unique_ptr<FileReader> PosixFileOperations::openFile(const fs::path& file, size_t limit) {
    class DescriptorReader final : public FileReader {
    public:
        DescriptorReader(FileDescriptor fd, fs::path file, size_t limit)
            : fd_(std::move(fd)), file_(std::move(file)), limit_(limit) {}
        size_t read(char* buffer, size_t size) override {
            // One byte past the limit is asked for, so a file that grew past it is told from one that ends there.
            const size_t room = limit_ - got_;
            if (room < size) size = room + 1;
            for (;;) {
                const ssize_t n = ::read(fd_.get(), buffer, size);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) fail(errno, "read", file_);
                got_ += static_cast<size_t>(n);
                if (got_ > limit_) fail(EFBIG, "read", file_);
                return static_cast<size_t>(n);
            }
        }

    private:
        FileDescriptor fd_;
        fs::path file_;
        size_t limit_;
        size_t got_ = 0;
    };
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) fail(errno, "read", file);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "read", file);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "read", file);
    if (!S_ISREG(st.st_mode)) fail(EINVAL, "read (not a regular file)", file);
    if (static_cast<uint64_t>(st.st_size) > limit) fail(EFBIG, "read", file);
    return std::make_unique<DescriptorReader>(std::move(fd), file, limit);
}

void PosixFileOperations::writeAtomically(const fs::path& file, std::string_view data, unsigned mode) {
    writeFileAtomically(file, data, mode);
}

std::unique_ptr<OpenedFolder> PosixFileOperations::openFolder(const fs::path& folder) {
    // Holds the descriptor: its /proc name reads the folder opened, whatever is put at its path later.
    class DescriptorFolder final : public OpenedFolder {
    public:
        FileDescriptor fd;
    };
    auto opened = std::make_unique<DescriptorFolder>();
    const fs::path p = withoutTrailingSeparator(folder);
    opened->fd.reset(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!opened->fd) fail(errno, "open folder", folder);
    struct stat st {};
    if (::fstat(opened->fd.get(), &st) != 0) fail(errno, "open folder", folder);
    opened->info.name = p.filename().string();
    opened->info.kind = FileKind::folder;
    opened->info.device = st.st_dev;
    opened->info.inode = st.st_ino;
    const std::string procName = "/proc/self/fd/" + std::to_string(opened->fd.get());
    opened->path = ::access(procName.c_str(), F_OK) == 0 ? fs::path(procName) : p;
    return opened;
}

bool PosixFileOperations::createFolder(const fs::path& folder, bool withParents) {
    const fs::path p = withoutTrailingSeparator(folder);
    const auto existing = [&](int err) {
        struct stat st {};
        if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;
        fail(err, "create folder", folder);
    };
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return existing(EEXIST);
    if (errno != ENOENT || !withParents || p.parent_path().empty() || p.parent_path() == p) {
        fail(errno, "create folder", folder);
    }
    createFolder(p.parent_path(), true);
    if (::mkdir(p.c_str(), 0777) == 0) return true;
    if (errno == EEXIST) return existing(EEXIST);
    fail(errno, "create folder", folder);
}

void PosixFileOperations::move(const fs::path& from, const fs::path& to) {
    renameNoReplace(withoutTrailingSeparator(from), withoutTrailingSeparator(to));
}

void PosixFileOperations::remove(const fs::path& path) {
    const auto [parent, name] = splitEntry(path);
    const FileDescriptor dir = openFolderFd(parent);
    removeEntry(dir.get(), name, path);
}

void PosixFileOperations::clearFolder(const fs::path& folder) {
    const fs::path p = withoutTrailingSeparator(folder);
    const FileDescriptor fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) fail(errno, "clear folder", folder);
    for (const auto& name : entryNames(fd.get(), folder)) removeEntry(fd.get(), name, folder / name);
}

bool PosixFileOperations::removeEmptyFolder(const fs::path& folder) {
    const auto [parent, name] = splitEntry(folder);
    const FileDescriptor dir = openFolderFd(parent);
    if (::unlinkat(dir.get(), name.c_str(), AT_REMOVEDIR) == 0) return true;
    if (errno == ENOTEMPTY || errno == EEXIST) return false;
    fail(errno, "remove folder", folder);
}

CopyResult PosixFileOperations::copyFile(const fs::path& from, const fs::path& to, bool replace) {
    const auto [toFolder, toName] = splitEntry(to);
    FileInfo source;
    if (const int err = statEntry(AT_FDCWD, from.c_str(), source); err != 0) fail(err, "copy", from);
    if (source.kind == FileKind::folder) fail(EISDIR, "copy", from);
    if (source.kind == FileKind::special) return CopyResult::skipped;

    const fs::path temporary = toFolder / atomicTemporaryName(toName);
    FileDescriptor copy;
    std::array<struct timespec, 2> times{};
    if (source.kind == FileKind::link) {
        if (::symlink(readLinkText(from).c_str(), temporary.c_str()) != 0) fail(errno, "copy link to", temporary);
    } else {
        copy = copyRegularFile(from, temporary, times);
    }
    const fs::path target = toFolder / toName;
    try {
        if (replace) {
            if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno, "copy " + from.string() + " to", to);
        } else {
            renameNoReplace(temporary, target);
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    if (copy) {
        // The source's times go on once the copy has its name: until then the temporary's own modification time
        // tells that a writer is at work, which is what sweeps of stale temporaries go by.
        int err = ::futimens(copy.get(), times.data()) == 0 ? 0 : errno;
        if (const int closeErr = copy.close(); err == 0) err = closeErr;
        if (err != 0) {
            ::unlink(target.c_str());
            fail(err, "copy " + from.string() + " to", to);
        }
    }
    return CopyResult::copied;
}

void PosixFileOperations::syncFileSystem(const fs::path& folder) {
    const FileDescriptor fd = openFolderFd(folder);
    if (::syncfs(fd.get()) != 0) fail(errno, "sync file system of", folder);
}

bool PosixFileOperations::sameContent(const fs::path& a, const fs::path& b) {
    const auto ia = info(a);
    const auto ib = info(b);
    if (!ia || !ib || ia->kind != ib->kind) return false;
    if (ia->isLink()) return readLinkText(a) == readLinkText(b);
    if (ia->kind != FileKind::regular) return false;
    const auto fa = openRegular(a);
    const auto fb = openRegular(b);
    if (!fa || !fb) return false;
    return sameBytes(fa->get(), fb->get(), a);
}

}  // namespace qiro
