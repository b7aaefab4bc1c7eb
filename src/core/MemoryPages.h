#pragma once
// Fresh buffers of many megabytes (a 4K image is 33 MB) fault once per page on their first touch, and where
// faults are dear (some virtual machines) those faults take longer than filling the buffer. Making the pages
// present in one call before filling them halves that time there and costs nothing elsewhere.
#include <cstddef>
#include <cstdint>

namespace qiro {

// Makes the whole pages within [data, data + size) present and writable, for buffers of 1 MiB and more; smaller
// ones, and kernels without the call (before Linux 5.14), are left as they are. The contents do not change.
void makePagesPresent(void* data, std::size_t size);
// The same for memory only read (a read-only mapping, or pages filled by another process): present and readable.
void makePagesReadable(const void* data, std::size_t size);

// A buffer of many megabytes (not zeroed) that a process fills once, on transparent huge pages where the system gives
// them on request: its first touch then costs one fault per 2 MiB rather than one per 4 KiB page, and in some
// virtual machines the first touch of each page costs more than the fault itself. Elsewhere, ordinary pages. Throws
// std::bad_alloc when there is no room.
class HugePageBuffer {
public:
    HugePageBuffer() = default;
    explicit HugePageBuffer(std::size_t size);
    ~HugePageBuffer();
    HugePageBuffer(HugePageBuffer&& other) noexcept;
    HugePageBuffer& operator=(HugePageBuffer&& other) noexcept;
    HugePageBuffer(const HugePageBuffer&) = delete;
    HugePageBuffer& operator=(const HugePageBuffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void* mapping_ = nullptr;
    std::size_t mappingSize_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace qiro
