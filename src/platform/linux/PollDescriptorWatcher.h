#pragma once
// Watches a descriptor from a task-pool thread blocked in poll until it is readable or the watch is stopped: no
// wake-up while nothing arrives. For runs without a GLib main loop (headless, tests).
#include "platform/DescriptorWatcher.h"

namespace qiro {

class PollDescriptorWatcher final : public DescriptorWatcher {
public:
    // The callback runs on the waiting pool thread.
    std::unique_ptr<Watch> watchOnce(int fd, Task onReadable) override;
};

}  // namespace qiro
