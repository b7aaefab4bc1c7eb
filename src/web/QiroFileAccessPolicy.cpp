/*
 * Judges a path twice: as text before a file is opened, and again from the open descriptor,
 * because a name can come to mean another file in between. A URL is decoded and normalized, then
 * compared with roots normalized the same way; open() repeats that comparison on the kernel's path
 * for the descriptor. The resulting OpenFile carries the descriptor and the size recorded at
 * opening, which bounds the reads that follow. The path tests answer with a value, while opening
 * and reading throw ErrorException.
 */
#include "web/QiroFileAccessPolicy.h"

#include "core/FileDescriptor.h"
#include "core/UrlText.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace qiro {

namespace fs = std::filesystem;

namespace {

// Shared by two errors that differ only in code: 0 for a refusal, 1 for a file that ended early.
constexpr const char* kAccessErrorDomain = "QiroFileAccessPolicy.AccessError";

[[noreturn]] void throwErrno(int err) { throw ErrorException(Error::fromErrno(err, "")); }

// The path the kernel holds for an open descriptor. A name that does not fit the buffer is refused rather than
// checked in part.
std::string descriptorPath(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string buffer(PATH_MAX + 1, '\0');
    // readlink cuts a long name silently and adds no NUL, so a completely filled buffer is the
    // only sign of a cut.
    const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) throwErrno(errno);
    if (static_cast<size_t>(n) >= buffer.size()) throwErrno(ENAMETOOLONG);
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

}  // namespace

Error QiroFileAccessPolicy::notAllowedError() {
    return Error(kAccessErrorDomain, 0, "notAllowed", nullptr, "AccessError");
}

bool QiroFileAccessPolicy::isNotAllowedError(const Error& error) {
    return error.domain == kAccessErrorDomain && error.code == 0;
}

Error QiroFileAccessPolicy::changedWhileReadingError() {
    return Error(kAccessErrorDomain, 1, "changedWhileReading", nullptr, "AccessError");
}

std::optional<std::string> QiroFileAccessPolicy::validatedPath(std::string_view url) {
    auto parts = splitUrl(url);
    if (!parts) return std::nullopt;
    // Decoded before the tests below, so "/a/%2e%2e/b" is seen as "/a/../b" and refused.
    auto path = percentDecode(parts->path);
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    // System calls stop at a NUL, so the path checked and the path opened would differ.
    if (path->find('\0') != std::string::npos) return std::nullopt;
    if (path->find("/../") != std::string::npos) return std::nullopt;
    // The search above needs a slash after the dots, which "/data/.." lacks.
    if (path->size() >= 3 && path->compare(path->size() - 3, 3, "/..") == 0) return std::nullopt;
    return normalize(*path);
}

std::string QiroFileAccessPolicy::normalize(const std::string& path) {
    fs::path p = fs::path(path).lexically_normal();
    std::string text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::error_code ec;
    // With the error_code overload a failure does not throw; the lexically normalized text is kept
    // instead.
    fs::path resolved = fs::weakly_canonical(text, ec);
    if (!ec) text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Normalizes both sides on each call, which reads the file system; for repeated checks, normalize
// the roots once and call isWithin().
bool QiroFileAccessPolicy::isAllowed(const std::string& path, const std::vector<std::string>& roots) {
    if (roots.empty()) return false;
    return isWithin(normalize(path), normalizeRoots(roots));
}

std::vector<std::string> QiroFileAccessPolicy::normalizeRoots(const std::vector<std::string>& roots) {
    std::vector<std::string> out;
    out.reserve(roots.size());
    for (const auto& root : roots) {
        // An empty root must go: isWithin() would match it against every absolute path.
        if (!root.empty()) out.push_back(normalize(root));
    }
    return out;
}

bool QiroFileAccessPolicy::isWithin(const std::string& target, const std::vector<std::string>& normalizedRoots) {
    if (target.empty() || target.front() != '/') return false;
    for (const auto& r : normalizedRoots) {
        // "/" needs its own case, as the slash test below would look at index 1 and find the "e"
        // of "/etc".
        if (target == r || r == "/") return true;
        // The slash after the prefix keeps siblings out: root "/data/a" holds "/data/a/x" but not
        // "/data/ab".
        if (target.size() > r.size() && target.compare(0, r.size(), r) == 0 && target[r.size()] == '/') return true;
    }
    return false;
}

void QiroFileAccessPolicy::OpenFile::readNext(std::string& out, size_t maxBytes) {
    const uint64_t left = size_ - std::min(offset_, size_);
    // A 10-byte file read with maxBytes 4 gives pieces of 4, 4 and 2 bytes, then an empty one.
    // Bytes appended after opening are never read.
    out.resize(static_cast<size_t>(std::min<uint64_t>(left, maxBytes)));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd_.get(), out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        if (n == 0) throw ErrorException(changedWhileReadingError());
        got += static_cast<size_t>(n);
    }
    // Advances only after a full piece. When a read throws, the descriptor may have moved while
    // offset_ has not, so reading must not be resumed.
    offset_ += got;
}

QiroFileAccessPolicy::OpenFile QiroFileAccessPolicy::open(const std::string& path,
                                                          const std::vector<std::string>* normalizedRoots,
                                                          const std::vector<std::string>& privateFiles) {
    // Non-blocking, so a FIFO planted in a served folder cannot stall the read queue at open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) throwErrno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno);
    // Taken before the move; file then owns the descriptor and keeps this number valid for the
    // check below.
    const int raw = fd.get();
    OpenFile file(std::move(fd), st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0);
    // A folder can be opened read-only too, so the type is tested on the descriptor.
    if (!S_ISREG(st.st_mode)) throw ErrorException(notAllowedError());
    // The file itself, whatever name it was reached by: a hard link, a name left by its creation, or a folder
    // swapped for a link between the path check and the open all lead to the same inode.
    for (const auto& privateFile : privateFiles) {
        struct stat own {};
        // Inode numbers are unique only within one device, so both must match. A private file that
        // does not exist is skipped.
        if (::lstat(privateFile.c_str(), &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) {
            throw ErrorException(notAllowedError());
        }
    }
    // O_NOFOLLOW covers only the last component; this catches a link among the folders above it.
    if (normalizedRoots && !isWithin(descriptorPath(raw), *normalizedRoots)) throw ErrorException(notAllowedError());
    return file;
}

std::string QiroFileAccessPolicy::readFile(const std::string& path, const std::optional<std::vector<std::string>>& roots) {
    std::optional<std::vector<std::string>> normalized;
    if (roots) normalized = normalizeRoots(*roots);
    OpenFile file = open(path, normalized ? &*normalized : nullptr);
    std::string out;
    // One call covers the whole file; the cap matters only where size_t is narrower than 64 bits.
    file.readNext(out, static_cast<size_t>(std::min<uint64_t>(file.size(), SIZE_MAX)));
    return out;
}

}  // namespace qiro
