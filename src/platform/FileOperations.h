#pragma once
// The file operations the data-folder and capture-library code performs, behind one seam so that tests can fail any
// step. Every failure throws ErrorException carrying a POSIX error (domain "POSIX", code errno); "or nothing"
// answers are std::optional. No operation follows a link in the last component of a path it is given, except
// createFolder (as mkdir -p does) and the folder given to list and syncFileSystem.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// What an entry is, seen without following a link: special covers sockets, FIFOs and devices.
enum class FileKind { regular, folder, link, special };

// One entry as listed or queried.
struct FileInfo {
    std::string name;  // last path component
    FileKind kind = FileKind::regular;
    int64_t birthTimeMs = 0;  // creation time in epoch milliseconds; the modification time where none is recorded
    uint64_t size = 0;        // bytes (a link: the length of its target text)
    uint64_t device = 0;      // the file system's device number and the entry's inode: which entry this is
    uint64_t inode = 0;

    bool isFolder() const { return kind == FileKind::folder; }  // a real folder, never a link to one
    bool isLink() const { return kind == FileKind::link; }
};

// What copyFile did: copied, or skipped a socket, FIFO or device.
enum class CopyResult { copied, skipped };

// A regular file opened for reading from its start, piece by piece.
class FileReader {
public:
    virtual ~FileReader() = default;
    // Up to `size` further bytes into `buffer`: how many were read, 0 at the end. Throws ErrorException.
    virtual size_t read(char* buffer, size_t size) = 0;
};

// A folder opened once, without following a link at its path: read through `path` (its descriptor's name where the
// system has one), it stays the folder opened whatever is put at its own path later.
class OpenedFolder {
public:
    virtual ~OpenedFolder() = default;
    FileInfo info;               // the folder itself: its device and inode
    std::filesystem::path path;  // where to read it
};

class FileOperations {
public:
    virtual ~FileOperations() = default;

    // The entries of `folder` in the file system's order, hidden ones included; entries gone meanwhile are left out.
    virtual std::vector<FileInfo> list(const std::filesystem::path& folder) = 0;
    // The same entries with their names and kinds only (size and birth time 0), for a caller that needs no more: the
    // kind the folder's listing records for each entry, each entry looked at only where it records none.
    virtual std::vector<FileInfo> listKinds(const std::filesystem::path& folder) { return list(folder); }
    // What is at `path` itself (a link is described, not followed); nothing when nothing is there.
    virtual std::optional<FileInfo> info(const std::filesystem::path& path) = 0;
    // The bytes of a regular file; a link (ELOOP), folder (EISDIR) or special file (EINVAL) is refused, and a file
    // larger than `limit` bytes gives EFBIG.
    virtual std::string readFile(const std::filesystem::path& file, size_t limit) = 0;
    // The same file, opened to be read piece by piece, so a reader that needs only its beginning stops there:
    // refused as readFile refuses, EFBIG when the file is (or grows) larger than `limit` bytes. The default reads
    // the whole file with readFile first.
    virtual std::unique_ptr<FileReader> openFile(const std::filesystem::path& file, size_t limit) {
        class WholeFile final : public FileReader {
        public:
            explicit WholeFile(std::string bytes) : bytes_(std::move(bytes)) {}
            size_t read(char* buffer, size_t size) override {
                const size_t n = std::min(size, bytes_.size() - at_);
                bytes_.copy(buffer, n, at_);
                at_ += n;
                return n;
            }

        private:
            std::string bytes_;
            size_t at_ = 0;
        };
        return std::make_unique<WholeFile>(readFile(file, limit));
    }
    // Writes `data` to a temporary beside `file` (mode `mode`, less the umask) and renames it over `file` (core's
    // writeFileAtomically).
    virtual void writeAtomically(const std::filesystem::path& file, std::string_view data, unsigned mode = 0644) = 0;
    // Opens a real folder: a link at its path gives ELOOP, anything else ENOTDIR, nothing ENOENT. The default looks
    // at the path and reads the folder by it.
    virtual std::unique_ptr<OpenedFolder> openFolder(const std::filesystem::path& folder) {
        const auto item = info(folder);
        if (!item || !item->isFolder()) throwNotAFolder(item ? (item->isLink() ? ELOOP : ENOTDIR) : ENOENT, folder);
        auto opened = std::make_unique<OpenedFolder>();
        opened->info = *item;
        opened->path = folder;
        return opened;
    }
    // Creates `folder` (and, with `withParents`, its missing parents): true when made, false when a folder (or a
    // link to one) was already there; anything else in the way gives EEXIST.
    virtual bool createFolder(const std::filesystem::path& folder, bool withParents) = 0;
    // Renames `from` to `to` without ever replacing what is at `to` (EEXIST then); across file systems gives EXDEV.
    virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a file, a link (never its target) or a folder with everything in it, recursing into real folders only,
    // even when an entry is swapped for a link meanwhile; ENOENT when nothing is there. Removes all it can, then
    // throws the first failure.
    virtual void remove(const std::filesystem::path& path) = 0;
    // Removes every entry inside `folder` in listing order, as remove does each, keeping the folder. The folder is
    // opened without following a link (a link gives ENOTDIR); the first failure ends it, later entries stay.
    virtual void clearFolder(const std::filesystem::path& folder) = 0;
    // Removes `folder` when it is an empty real folder: true when removed, false when it holds anything; a link or a
    // file gives ENOTDIR, nothing there ENOENT.
    virtual bool removeEmptyFolder(const std::filesystem::path& folder) = 0;
    // Copies a regular file (content, permissions and times) or a link (as a link) to a temporary beside `to`, then
    // renames it to `to`, replacing a file there only with `replace` (else EEXIST); a failure leaves nothing at
    // `to`'s side. A folder gives EISDIR; sockets, FIFOs and devices are skipped.
    virtual CopyResult copyFile(const std::filesystem::path& from, const std::filesystem::path& to, bool replace) = 0;
    // Flushes everything written to the file system holding `folder` to disk (syncfs).
    virtual void syncFileSystem(const std::filesystem::path& folder) = 0;
    // True when both are regular files with the same bytes, or both links with the same target text; false for any
    // other pair, a missing one included.
    virtual bool sameContent(const std::filesystem::path& a, const std::filesystem::path& b) = 0;

protected:
    [[noreturn]] static void throwNotAFolder(int err, const std::filesystem::path& folder);
};

}  // namespace qiro
