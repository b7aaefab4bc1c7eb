#include "core/FileIO.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "core/Uuid.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace qiro {

void writeFileAtomically(const std::filesystem::path& target, std::string_view data) {
    std::string tmpName = ".";
    tmpName.append(target.filename().string()).append(".tmp-").append(makeUuid());
    const auto tmp = target.parent_path() / tmpName;
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) throw ErrorException(Error::fromErrno(errno, "create " + tmp.string()));
    if (!writeAll(fd.get(), data) || ::fsync(fd.get()) != 0) {
        const int err = errno;
        fd.reset();
        ::unlink(tmp.c_str());
        throw ErrorException(Error::fromErrno(err, "write " + tmp.string()));
    }
    if (const int err = fd.close(); err != 0) {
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
