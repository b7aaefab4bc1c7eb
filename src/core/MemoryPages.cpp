#include "core/MemoryPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace qiro {

namespace {

// Applies the populating advice to the whole pages within [data, data + size) of 1 MiB and more. Failing (no such
// advice, no memory) leaves the pages to fault in as they are touched.
void populate(const void* data, std::size_t size, int advice) {
    constexpr std::size_t kLeast = std::size_t{1} << 20;
    if (!data || size < kLeast) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, advice);
}

}  // namespace

void makePagesPresent(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    populate(data, size, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

void makePagesReadable(const void* data, std::size_t size) {
#ifdef MADV_POPULATE_READ
    populate(data, size, MADV_POPULATE_READ);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace qiro
