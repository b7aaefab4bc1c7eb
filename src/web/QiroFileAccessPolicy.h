#pragma once
// The path rules of the "qiro-file" scheme: which request paths are acceptable, which folders may be served and
// how a file is opened and read so that a link, a second name or a swapped folder cannot lead outside them.
#include "core/Error.h"
#include "core/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class QiroFileAccessPolicy {
public:
    // The one refusal of a file whose opened descriptor lies outside every root, is one of the private files or is
    // not a regular file.
    static Error notAllowedError();
    static bool isNotAllowedError(const Error& error);
    // A file that ended before the size it had when it was opened.
    static Error changedWhileReadingError();

    // The request URL's path, percent-decoded, standardized and with links resolved; nothing for an unusable path
    // (none, empty, relative, holding NUL, "/../" inside or "/.." at the end, a malformed escape).
    static std::optional<std::string> validatedPath(std::string_view url);

    // Standardized text (no ".", "..", empty components or trailing "/") with symbolic links of the existing part
    // resolved.
    static std::string normalize(const std::string& path);

    // True when the normalized path equals a normalized root or lies below it ("/" holds every absolute path). No
    // root allows nothing.
    static bool isAllowed(const std::string& path, const std::vector<std::string>& roots);

    // The roots normalized once, for the checks of one request (empty roots dropped).
    static std::vector<std::string> normalizeRoots(const std::vector<std::string>& roots);
    // The containment test of an already normalized path against normalized roots.
    static bool isWithin(const std::string& normalizedPath, const std::vector<std::string>& normalizedRoots);

    // A checked, open regular file, read in pieces up to the size it had when it was opened (so a length announced
    // from `size()` stays true). Move-only; closes its descriptor.
    class OpenFile {
    public:
        uint64_t size() const { return size_; }
        uint64_t offset() const { return offset_; }
        bool atEnd() const { return offset_ >= size_; }
        // Reads the next piece, at most `maxBytes` long, into `piece` (reusing its storage); empty once the size is
        // reached. Throws ErrorException: POSIX errors of read, or `changedWhileReadingError()` when the file ends
        // early.
        void readNext(std::string& piece, size_t maxBytes);

    private:
        friend class QiroFileAccessPolicy;
        OpenFile(FileDescriptor fd, uint64_t size) : fd_(std::move(fd)), size_(size) {}
        FileDescriptor fd_;
        uint64_t size_ = 0;
        uint64_t offset_ = 0;
    };

    // Opens the path without following a last-component link and without blocking, and accepts only a regular
    // file that is none of `privateFiles` (compared by device and inode of the opened descriptor, so no other name
    // of such a file is served) and, with roots, whose descriptor's real path lies within them (the path as the
    // kernel reports it, which has no links). Throws ErrorException: POSIX errors of the system calls, or
    // `notAllowedError()`.
    static OpenFile open(const std::string& path, const std::vector<std::string>* normalizedRoots,
                         const std::vector<std::string>& privateFiles = {});

    // The whole file, as `open` with the roots normalized here (no roots: no containment check).
    static std::string readFile(const std::string& path, const std::optional<std::vector<std::string>>& roots);
};

}  // namespace qiro
