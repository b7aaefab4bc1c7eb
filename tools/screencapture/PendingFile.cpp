/*
 * Writes a file under a temporary name and renames it to its target on commit, so that a failed or
 * interrupted run leaves no partial file there. The temporary's path is also kept in one global
 * buffer for the signal handler, so only one PendingFile may be open at a time.
 */
#include "PendingFile.h"

#include "core/ToolTemporary.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace qiro::screencapture {

namespace {

// The temporary being written, removed if a signal ends the run before the rename.
char gTemporary[4096];

void onStopSignal(int sig) {
    // After the cleanup the signal is raised again with its default action, so the parent sees the
    // run ended by it.
    if (gTemporary[0]) ::unlink(gTemporary);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void installStopHandlers() {
    ::signal(SIGTERM, onStopSignal);
    ::signal(SIGINT, onStopSignal);
    ::signal(SIGHUP, onStopSignal);
}

void sleepMillis(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep leaves the remaining time in ts, so an interrupted sleep goes on instead of
    // starting over.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

PendingFile::PendingFile(const std::string& file) : file_(file) {
    const std::filesystem::path target(file);
    temporary_ = qiro::toolTemporaryPath(target, ::getpid()).string();
    // A path the handler's buffer cannot hold is refused before anything is created.
    if (temporary_.size() >= sizeof gTemporary) return;
    // Set before the open, so that a signal right after the file's creation still removes it.
    std::memcpy(gTemporary, temporary_.c_str(), temporary_.size() + 1);
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        gTemporary[0] = 0;
        return;
    }
    stream_ = ::fdopen(fd, "wb");
    if (!stream_) {
        ::close(fd);
        abandon();
    }
}

PendingFile::~PendingFile() {
    // A stream still open here means commit() was not called.
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
        abandon();
    }
}

void PendingFile::abandon() {
    ::unlink(temporary_.c_str());
    gTemporary[0] = 0;
}

bool PendingFile::commit(int delayMs) {
    if (!stream_) return false;
    const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    // Closed even after a failed flush, and checked because closing can report a write error too.
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (written && closed) sleepMillis(delayMs);
    if (!written || !closed || ::rename(temporary_.c_str(), file_.c_str()) != 0) {
        abandon();
        return false;
    }
    gTemporary[0] = 0;
    return true;
}

}  // namespace qiro::screencapture
