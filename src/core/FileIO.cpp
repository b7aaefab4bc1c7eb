#include "core/FileIO.h"

#include "core/Error.h"
#include "core/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {

namespace {

bool writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view data) {
    std::string tmpName = ".";
    tmpName.append(target.filename().string()).append(".tmp-").append(makeUuid());
    const auto tmp = target.parent_path() / tmpName;
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throw ErrorException(Error::fromErrno(errno, "create " + tmp.string()));
    if (!writeAll(fd, data) || ::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw ErrorException(Error::fromErrno(err, "write " + tmp.string()));
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw ErrorException(Error::fromErrno(err, "close " + tmp.string()));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        throw ErrorException(Error::fromErrno(err, "rename to " + target.string()));
    }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, int* errorCode) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errorCode) *errorCode = errno;
        return std::nullopt;
    }
    std::string out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errorCode) *errorCode = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

void writeWholeFile(const std::filesystem::path& file, std::string_view data) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw ErrorException(Error::fromErrno(errno, "create " + file.string()));
    if (!writeAll(fd, data)) {
        const int err = errno;
        ::close(fd);
        throw ErrorException(Error::fromErrno(err, "write " + file.string()));
    }
    if (::close(fd) != 0) throw ErrorException(Error::fromErrno(errno, "close " + file.string()));
}

}  // namespace qiro
