// Feeds arbitrary bytes to the image header reader and the EXIF reader: neither may crash, hang or read out
// of bounds, whatever the bytes claim.
#include "platform/linux/ExifReader.h"
#include "platform/linux/ImageHeaderReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto props = qiro::readImageProperties(bytes)) {
        // Reported sizes are always positive.
        if ((props->width && *props->width <= 0) || (props->height && *props->height <= 0)) __builtin_trap();
    }
    (void)qiro::readExifTags(bytes);
    return 0;
}
