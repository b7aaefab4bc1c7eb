#pragma once
// Tells when a file descriptor has something to read, without waking while it has not.
#include "core/Executor.h"

#include <memory>

namespace qiro {

class DescriptorWatcher {
public:
    // Stops its watch when destroyed (any thread). A callback the watch had already started may still run.
    class Watch {
    public:
        virtual ~Watch() = default;
    };

    virtual ~DescriptorWatcher() = default;
    // Any thread: runs `onReadable` once, on a thread of the watcher's own and never inside this call, as soon as
    // `fd` is readable, hung up or in error. The descriptor stays open while the watch lives.
    virtual std::unique_ptr<Watch> watchOnce(int fd, Task onReadable) = 0;
};

}  // namespace qiro
