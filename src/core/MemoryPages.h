#pragma once
// Fresh buffers of many megabytes (a 4K image is 33 MB) fault once per page on their first touch, and where
// faults are dear (some virtual machines) those faults take longer than filling the buffer. Making the pages
// present in one call before filling them halves that time there and costs nothing elsewhere.
#include <cstddef>

namespace qiro {

// Makes the whole pages within [data, data + size) present and writable, for buffers of 1 MiB and more; smaller
// ones, and kernels without the call (before Linux 5.14), are left as they are. The contents do not change.
void makePagesPresent(void* data, std::size_t size);
// The same for memory only read (a read-only mapping, or pages filled by another process): present and readable.
void makePagesReadable(const void* data, std::size_t size);

}  // namespace qiro
