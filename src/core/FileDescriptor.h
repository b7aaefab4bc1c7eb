#pragma once
// Ownership of POSIX file descriptors and the read and write loops every module shares.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Owns one open descriptor (or none, -1) and closes it when destroyed; movable, not copyable.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held (its result ignored) and takes `fd`.
    void reset(int fd = -1) noexcept;
    // Closes now: 0, or the errno of close, where a delayed write error can surface. Not retried on EINTR (Linux
    // has released the descriptor by then).
    int close() noexcept;

private:
    int fd_ = -1;
};

// Everything from the descriptor's position to its end, retrying interrupted reads. Nothing on a read error, with
// its errno in `errorCode`; EFBIG when there are more than `limit` bytes.
std::optional<std::string> readToEnd(int fd, int* errorCode = nullptr, size_t limit = SIZE_MAX);
// The same for a descriptor whose fstat the caller already took, so the file is not looked at twice.
std::optional<std::string> readToEnd(int fd, const struct stat& st, int* errorCode = nullptr, size_t limit = SIZE_MAX);

// Writes all of `data`, retrying interrupted and short writes; false, errno set, on failure.
bool writeAll(int fd, std::string_view data);

}  // namespace qiro
