/*
 * Closes descriptors and moves whole byte streams through them, hiding interrupted and partial
 * transfers from callers. The short readToEnd takes an fstat and passes it to the longer one,
 * which uses the size only as a first guess and trusts read for the real end.
 */
#include "core/FileDescriptor.h"

#include "core/MemoryPages.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {

void FileDescriptor::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() noexcept {
    if (fd_ < 0) return 0;
    // release comes first, so the destructor cannot close the same number again.
    const int result = ::close(release());
    return result == 0 ? 0 : errno;
}

std::optional<std::string> readToEnd(int fd, int* errorCode, size_t limit) {
    struct stat st {};
    // A failed fstat is not an error here: zeroed data is not a regular file, so reading starts
    // with the default buffer.
    if (::fstat(fd, &st) != 0) st = {};
    return readToEnd(fd, st, errorCode, limit);
}

std::optional<std::string> readToEnd(int fd, const struct stat& st, int* errorCode, size_t limit) {
    const auto failed = [errorCode](int err) -> std::optional<std::string> {
        if (errorCode) *errorCode = err;
        return std::nullopt;
    };
    // Room for the whole of a regular file at once (plus the byte that shows whether it grew, or is above the
    // limit); other files grow the buffer as they go.
    const size_t cap = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
    size_t initial = 16384;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        initial = static_cast<uint64_t>(st.st_size) < SIZE_MAX - 1 ? static_cast<size_t>(st.st_size) + 1 : SIZE_MAX;
    }
    std::string out;
    out.reserve(std::min(initial, cap));
    makePagesPresent(out.data(), out.capacity());
    out.resize(std::min(initial, cap));
    size_t got = 0;
    for (;;) {
        // A 100-byte file starts with 101 bytes: one read gets 100, the next gets 0 and ends the
        // loop. Otherwise the buffer doubles, 16384 to 32768, but never beyond cap.
        if (got == out.size()) out.resize(got + std::min(std::max<size_t>(got, 16384), cap - got));
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
        // With a limit of 10 the buffer may reach 11 bytes, and filling the eleventh proves the
        // input too long.
        if (got > limit) return failed(EFBIG);
    }
    out.resize(got);
    return out;
}

bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qiro
