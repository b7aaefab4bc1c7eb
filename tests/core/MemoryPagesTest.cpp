#include "core/MemoryPages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace qiro {
namespace {

// Every byte of a huge-page buffer is there to write, from a huge page's boundary, at sizes either side of one; a
// moved buffer keeps its bytes where they were and leaves nothing behind.
TEST(MemoryPages, HugePageBuffersHoldTheirWholeSizeAndMove) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    for (const std::size_t size : {std::size_t{1}, std::size_t{4096}, kHuge - 1, kHuge, kHuge + 1, 5 * kHuge + 3}) {
        SCOPED_TRACE(size);
        HugePageBuffer buffer(size);
        ASSERT_NE(buffer.data(), nullptr);
        EXPECT_EQ(buffer.size(), size);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.data()) % kHuge, 0u);
        std::memset(buffer.data(), 0x5A, size);
        buffer.data()[size - 1] = 7;
        uint8_t* const bytes = buffer.data();
        HugePageBuffer moved(std::move(buffer));
        EXPECT_EQ(buffer.data(), nullptr);
        EXPECT_EQ(buffer.size(), 0u);
        HugePageBuffer assigned(4096);
        assigned = std::move(moved);
        EXPECT_EQ(moved.data(), nullptr);
        ASSERT_EQ(assigned.data(), bytes);
        if (size > 1) EXPECT_EQ(assigned.data()[0], 0x5A);
        EXPECT_EQ(assigned.data()[size - 1], 7);
    }
    const HugePageBuffer empty(0);
    EXPECT_EQ(empty.data(), nullptr);
}

}  // namespace
}  // namespace qiro
