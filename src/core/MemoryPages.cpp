#include "core/MemoryPages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>
#include <utility>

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

namespace {

constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

}  // namespace

HugePageBuffer::HugePageBuffer(std::size_t size) : size_(size) {
    if (size == 0) return;
    // The whole huge pages the data needs, and room to start them on a huge page's boundary: the advice below covers
    // those pages, so they must all lie inside the mapping. The pages before the start and past the data's end are
    // never touched.
    const std::size_t hugePages = (size + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    if (hugePages < size || hugePages > SIZE_MAX - kHugePageBytes) throw std::bad_alloc();
    mappingSize_ = hugePages + kHugePageBytes;
    mapping_ = ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) {
        mapping_ = nullptr;
        throw std::bad_alloc();
    }
    const auto start = (reinterpret_cast<std::uintptr_t>(mapping_) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
    data_ = reinterpret_cast<std::uint8_t*>(start);
#ifdef MADV_HUGEPAGE
    // Refused (no transparent huge pages), the buffer keeps ordinary pages.
    ::madvise(data_, hugePages, MADV_HUGEPAGE);
#endif
}

HugePageBuffer::~HugePageBuffer() {
    if (mapping_) ::munmap(mapping_, mappingSize_);
}

HugePageBuffer::HugePageBuffer(HugePageBuffer&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

HugePageBuffer& HugePageBuffer::operator=(HugePageBuffer&& other) noexcept {
    if (this != &other) {
        if (mapping_) ::munmap(mapping_, mappingSize_);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace qiro
