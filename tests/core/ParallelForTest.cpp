/*
 * Runs parallelFor over a grid of thread and item counts and checks that each item ran once, then
 * that an exception thrown by one item reaches the caller.
 */
#include "core/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace qiro {
namespace {

TEST(ParallelFor, RunsEveryItemOnceAndRethrowsAFailure) {
    // 0 is accepted as a thread count, and 64 outnumbers the items in three of the four sizes,
    // which must not run an item twice.
    for (const unsigned threads : {0u, 1u, 3u, 64u}) {
        for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{1000}}) {
            std::vector<std::atomic<int>> runs(count);
            parallelFor(
                count, [&](size_t i) { ++runs[i]; }, threads);
            for (size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << threads << " " << count << " " << i;
        }
    }
    std::atomic<int> ran{0};
    EXPECT_THROW(parallelFor(
                     100,
                     [&](size_t i) {
                         ++ran;
                         if (i == 7) throw std::runtime_error("item 7");
                     },
                     4),
                 std::runtime_error);
    EXPECT_GE(availableProcessors(), 1u);
}

}  // namespace
}  // namespace qiro
