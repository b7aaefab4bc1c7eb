#pragma once
// Data-parallel loops over the task pool: the calling thread and pool threads take the items of one loop together.
#include <cstddef>
#include <functional>

namespace qiro {

// The processors this process may run on (its affinity mask), at least 1.
unsigned availableProcessors();

// Runs work(0) ... work(count - 1), each once, on the calling thread and up to `maxThreads - 1` task-pool threads
// (0: one per available processor), and returns when every item has run. The caller takes items too, so the loop
// finishes even when the pool has no thread to spare. An exception thrown by an item is rethrown here once all
// started items have ended; the items not yet started are then skipped.
void parallelFor(size_t count, const std::function<void(size_t)>& work, unsigned maxThreads = 0);

}  // namespace qiro
