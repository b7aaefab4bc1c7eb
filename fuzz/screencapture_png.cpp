// Fuzzes the screenshot tool's PNG writer with random rows: the first bytes choose the size, the rest are the
// pixels (repeated to fill the image). The file must decode with libpng to exactly those pixels.
#include "PngWriter.h"

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int width = 1 + (data[0] | (data[1] & 0x07) << 8);  // 1 ... 2048
    const int height = 1 + data[2] % 96;
    const uint8_t* pixels = data + 3;
    const size_t pixelBytes = size - 3;
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> rgb(rowBytes * static_cast<size_t>(height));
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = pixelBytes ? pixels[i % pixelBytes] : 0;

    char* buffer = nullptr;
    size_t length = 0;
    FILE* stream = open_memstream(&buffer, &length);
    if (!stream) return 0;
    const bool written = qiro::screencapture::writeRgbPng(stream, width, height, 1.0, [&](int y, uint8_t* row) {
        std::memcpy(row, rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    });
    std::fclose(stream);
    if (!written) std::abort();

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, buffer, length)) std::abort();
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr);
    std::free(buffer);
    if (!read || image.width != static_cast<uint32_t>(width) || image.height != static_cast<uint32_t>(height) ||
        decoded != rgb) {
        std::abort();
    }
    return 0;
}
