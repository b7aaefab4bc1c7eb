#include "RecordedMemoryCalls.h"

#include "core/MemoryPages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qiro {
namespace {

// A huge-page buffer advises only pages of its own mapping, wherever the kernel puts that mapping relative to a
// huge page's boundary and whatever the size: advice past the mapping's end would reach whatever the kernel mapped
// next to it (and answer 0, so nothing shows). The advice covers the whole huge pages that hold the data.
TEST(MemoryAdvice, HugePageAdviceStaysInsideTheBuffersMapping) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Free room for the mappings to be placed in, from a huge page's boundary.
    constexpr std::size_t kRoom = 32 * kHuge;
    void* room = ::mmap(nullptr, kRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(room, MAP_FAILED);
    ::munmap(room, kRoom);
    const std::uintptr_t boundary = (reinterpret_cast<std::uintptr_t>(room) + kHuge - 1) & ~(kHuge - 1);
    int placed = 0;
    for (const std::size_t size :
         {std::size_t{1}, page + 1, kHuge - 1, kHuge, kHuge + 1, 2 * kHuge + 1, 5 * kHuge + 3, 3 * kHuge - page}) {
        for (const std::size_t offset : {std::size_t{0}, page, kHuge / 2 + page, kHuge - page}) {
            SCOPED_TRACE("size " + std::to_string(size) + ", mapped " + std::to_string(offset) + " past a boundary");
            qiroRecordMemoryCalls(1, boundary + offset);
            const HugePageBuffer buffer(size);
            qiroRecordMemoryCalls(0, 0);
            std::vector<QiroMemoryCall> calls(16);
            calls.resize(std::min(calls.size(), qiroRecordedMemoryCalls(calls.data(), calls.size())));
            ASSERT_NE(buffer.data(), nullptr);
            ASSERT_FALSE(calls.empty());
            ASSERT_EQ(calls.front().advice, -1);
            const std::uintptr_t mappingBegin = calls.front().begin;
            const std::uintptr_t mappingEnd = mappingBegin + (calls.front().length + page - 1) / page * page;
            placed += mappingBegin == boundary + offset;
            const auto data = reinterpret_cast<std::uintptr_t>(buffer.data());
            EXPECT_GE(data, mappingBegin);
            EXPECT_LE(data + size, mappingEnd);
            int advised = 0;
            for (const auto& call : calls) {
                if (call.advice != MADV_HUGEPAGE) continue;
                ++advised;
                EXPECT_EQ(call.begin, data);
                EXPECT_EQ(call.length, (size + kHuge - 1) / kHuge * kHuge);
                EXPECT_LE(call.begin + call.length, mappingEnd)
                    << "advised " << call.begin + call.length - mappingEnd << " bytes past the mapping";
            }
            EXPECT_EQ(advised, 1);
        }
    }
    // The kernel took the places asked for (else the offsets tried were not the ones meant).
    EXPECT_GT(placed, 0);
}

}  // namespace
}  // namespace qiro
