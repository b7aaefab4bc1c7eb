// See RecordedMemoryCalls.h. A definition in the program comes before the C library's for every call that the
// program's own code makes.
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

// Repeats the struct of the header, which a C file can't include because of its C++ headers. Field
// order and types must match there, since tests read these entries through that declaration.
struct QiroMemoryCall {
    uintptr_t begin;
    size_t length;
    int advice;
};

enum { kMostCalls = 64 };
static atomic_int recording;
static atomic_size_t made;
static atomic_uintptr_t placement;
static struct QiroMemoryCall calls[kMostCalls];

// The atomic counter gives concurrent calls separate slots. Past the table's end a call is counted
// but not kept: the 65th gets index 64.
static void record(void* begin, size_t length, int advice) {
    if (!atomic_load(&recording)) return;
    const size_t at = atomic_fetch_add(&made, 1);
    if (at < kMostCalls) calls[at] = (struct QiroMemoryCall){(uintptr_t)begin, length, advice};
}

void qiroRecordMemoryCalls(int on, uintptr_t placeAt) {
    // Off first, so that no call is noted while the place and the counter change. Stopping leaves
    // the counter, so results can be read afterwards.
    atomic_store(&recording, 0);
    atomic_store(&placement, on ? placeAt : 0);
    if (on) {
        atomic_store(&made, 0);
        atomic_store(&recording, 1);
    }
}

// The answer can exceed what was copied, so callers clamp it.
size_t qiroRecordedMemoryCalls(struct QiroMemoryCall* out, size_t capacity) {
    const size_t count = atomic_load(&made);
    for (size_t i = 0; i < count && i < capacity && i < kMostCalls; ++i) out[i] = calls[i];
    return count;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    // The exchange hands the place out once; later mappings get 0.
    if (!address && atomic_load(&recording)) address = (void*)atomic_exchange(&placement, 0);
    void* mapped = (void*)syscall(SYS_mmap, address, length, protection, flags, fd, offset);
    if (mapped != MAP_FAILED) record(mapped, length, -1);
    return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    return mmap(address, length, protection, flags, fd, offset);
}

int madvise(void* address, size_t length, int advice) {
    // Noted before the kernel answers, so refused advice is recorded too.
    record(address, length, advice);
    return (int)syscall(SYS_madvise, address, length, advice);
}
