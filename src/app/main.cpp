#include "app/HostProcess.h"

#include <malloc.h>

int main(int argc, char** argv) {
    // Buffers of a megabyte and more (a 4K image is 33 MB, made and dropped at every capture, render and export) are
    // mapped for themselves and given back to the system when freed. By default glibc raises that threshold to the
    // size of the largest such buffer freed so far, after which they are carved from its heaps, whose freed memory
    // mostly stays with the process: the host grew by tens of megabytes with captures.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    return qiro::HostProcess::runMain(argc, argv);
}
