#pragma once
// The memory calls of the programs of this folder, recorded: they put their own mmap and madvise in front of the C
// library's (RecordedMemoryCalls.c), which go straight to the kernel and, while recording, note their ranges; the
// first mapping made while recording can be placed at an address of the test's choosing.
#include <cstddef>
#include <cstdint>

extern "C" {
struct QiroMemoryCall {
    std::uintptr_t begin;
    std::size_t length;
    int advice;  // madvise's advice; -1 for a mapping made
};
// Starts recording afresh (nonzero) or stops. While recording, the first mmap that leaves the place to the kernel
// asks for `placeAt` instead (0: where the kernel likes), which the kernel takes where that room is free.
void qiroRecordMemoryCalls(int on, std::uintptr_t placeAt);
// The calls recorded since, at most `capacity` of them, into `calls`; answers how many were made.
std::size_t qiroRecordedMemoryCalls(QiroMemoryCall* calls, std::size_t capacity);
}
