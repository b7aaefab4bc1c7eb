#pragma once
// Counts background work in flight (queued or running on a queue or the task pool), so a loop on the virtual
// clock can run "until idle" across threads.
#include <chrono>
#include <cstdint>

namespace qiro {

class BackgroundWork {
public:
    static void begin();
    static void end();
    static int64_t pending();
    // Waits up to `limit` for the count to change or for notifyAll().
    static void waitForChange(std::chrono::milliseconds limit);
    static void notifyAll();
};

}  // namespace qiro
