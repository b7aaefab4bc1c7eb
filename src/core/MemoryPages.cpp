#include "core/MemoryPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qiro {

void makePagesPresent(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t kLeast = std::size_t{1} << 20;
    if (!data || size < kLeast) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    // Failing (no such advice, no memory) leaves the pages to fault in as they are touched.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace qiro
