#pragma once
// Watches a descriptor from GLib's default main context (a unix fd source): the callback runs on the main thread
// as the context dispatches it, and nothing wakes while the descriptor has nothing to read.
#include "platform/DescriptorWatcher.h"

namespace qiro {

class GlibDescriptorWatcher final : public DescriptorWatcher {
public:
    std::unique_ptr<Watch> watchOnce(int fd, Task onReadable) override;
};

}  // namespace qiro
