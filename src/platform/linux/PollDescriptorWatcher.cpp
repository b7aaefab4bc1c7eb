/*
 * One poll waits on both the caller's descriptor and an eventfd shared with the returned watch, so
 * destroying the watch ends the wait.
 */
#include "platform/linux/PollDescriptorWatcher.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "core/TaskPool.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

namespace qiro {

namespace {

class PollWatch final : public DescriptorWatcher::Watch {
public:
    explicit PollWatch(std::shared_ptr<FileDescriptor> stop) : stop_(std::move(stop)) {}
    // Wakes the task without waiting for it: a callback already past the stop check may still run
    // afterwards.
    ~PollWatch() override { ::eventfd_write(stop_->get(), 1); }

private:
    std::shared_ptr<FileDescriptor> stop_;
};

}  // namespace

std::unique_ptr<DescriptorWatcher::Watch> PollDescriptorWatcher::watchOnce(int fd, Task onReadable) {
    // Shared, so the eventfd stays open until both the watch and the task have let go of it.
    auto stop = std::make_shared<FileDescriptor>(::eventfd(0, EFD_CLOEXEC));
    if (!*stop) throw ErrorException(Error::fromErrno(errno, "cannot watch a descriptor"));
    TaskPool::shared().asyncBlocking([fd, stop, onReadable = std::move(onReadable)] {
        pollfd fds[2] = {{stop->get(), POLLIN, 0}, {fd, POLLIN, 0}};
        int ready;
        do {
            ready = ::poll(fds, 2, -1);
        } while (ready < 0 && errno == EINTR);
        // With both descriptors ready, the stop wins and the callback is skipped.
        if (ready > 0 && fds[0].revents != 0) return;  // stopped
        // Readable, or poll failed: the owner looks at the descriptor itself and watches again.
        onReadable();
    });
    return std::make_unique<PollWatch>(std::move(stop));
}

}  // namespace qiro
