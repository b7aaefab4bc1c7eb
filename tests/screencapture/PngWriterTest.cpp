#include "PngWriter.h"

#include "core/ByteOrder.h"
#include "pixels/PngChunks.h"
#include "pixels/PngFilter.h"
#include "support/DeflateStreams.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qiro::screencapture {
namespace {

using Bytes = std::vector<uint8_t>;

// An image whose rows are, 40 at a time, flat, text-like, photograph-like (a gradient with sparse noise and
// repeated window art) and noise, so every kind of row and band the writer meets is there.
Bytes screenImage(int width, int height) {
    Bytes rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
        for (int x = 0; x < width; ++x) {
            const uint32_t hash = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u + 17);
            for (int c = 0; c < 3; ++c, ++p) {
                int v = 0;
                switch ((y / 40) % 4) {
                    case 0: v = 90; break;
                    case 1: v = ((x / 3 + y) % 7 == 0) ? 20 : 240; break;
                    case 2:
                        v = (x + 2 * y + 40 * c) / 4 + ((hash >> 24) % 10 == 0 ? int(hash >> 29) : 0);
                        if (x % 200 < 60 && y % 40 < 20) v = ((x % 13) * 17 + (y % 20) * 5) & 0xff;  // window art
                        break;
                    default: v = static_cast<int>((hash >> (8 * c)) & 0xff);
                }
                *p = static_cast<uint8_t>(v);
            }
        }
    }
    return rgb;
}

bool write(FILE* stream, int width, int height, double scale, const Bytes& rgb) {
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    return writeRgbPng(stream, width, height, scale, [&](int y, uint8_t* row) {
        std::memcpy(row, rgb.data() + static_cast<size_t>(y) * rowBytes, rowBytes);
    });
}

std::string writeToMemory(int width, int height, double scale, const Bytes& rgb, bool& written) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&buffer, &size);
    if (!stream) return {};
    written = write(stream, width, height, scale, rgb);
    std::fclose(stream);
    std::string png(buffer, size);
    std::free(buffer);
    return png;
}

// pngcheck's verdict on the file: its whole output when it finds a fault; empty when it finds none or is not there.
std::string pngcheckFaults(const std::string& png, const std::filesystem::path& file) {
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) return {};
    std::ofstream(file, std::ios::binary).write(png.data(), static_cast<std::streamsize>(png.size()));
    const std::string command = "pngcheck -q '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "pngcheck did not start";
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    const int status = ::pclose(pipe);
    return status == 0 ? std::string() : "pngcheck: " + output;
}

// The files decode to their pixels with libpng and pass pngcheck, from one pixel to the widest screen X11 has, with
// as many rows as a tall display.
TEST(ScreencapturePngWriter, FilesDecodeToTheirPixelsAtEverySize) {
    const struct {
        int width, height;
    } sizes[] = {{1, 1}, {2, 1}, {1, 3}, {5, 33}, {333, 100}, {1000, 170}, {1, 4100}, {32767, 1}, {32767, 2048}};
    test::TempDir dir;
    for (const auto& size : sizes) {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        SCOPED_TRACE(name);
        Bytes rgb = screenImage(size.width, size.height);
        bool written = false;
        const std::string png = writeToMemory(size.width, size.height, 2.0, rgb, written);
        ASSERT_TRUE(written);

        const auto read = readPngChunks(png);
        ASSERT_TRUE(read);
        const auto& chunks = *read;
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(chunks[1].type, "pHYs");
        // 144 dpi at scale 2, in pixels per metre: the host reads the scale back from it.
        EXPECT_EQ(readBigEndian32(reinterpret_cast<const uint8_t*>(chunks[1].data.data())), 5669u);
        EXPECT_EQ(chunks.back().type, "IEND");
        EXPECT_EQ(pngcheckFaults(png, dir / (name + ".png")), "");

        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
        image.format = PNG_FORMAT_RGB;
        ASSERT_EQ(image.width, static_cast<uint32_t>(size.width));
        ASSERT_EQ(image.height, static_cast<uint32_t>(size.height));
        Bytes decoded(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr)) << image.message;
        EXPECT_TRUE(decoded == rgb);
    }
}

// Rows are filtered band by band where they are deflated, each band's window filtered again: the image data is
// still exactly the whole image's filtered rows deflated in bands of 32 rows (at least 128 KiB) primed with the
// 32 KiB before them, at widths where the window spans a few rows or many.
TEST(ScreencapturePngWriter, TheImageDataIsTheWholeImageFilteredThenDeflatedInBands) {
    const struct { int width, height; } sizes[] = {{1400, 100}, {4000, 70}, {333, 300}, {20, 2000}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Bytes rgb = screenImage(size.width, size.height);
        bool written = false;
        const std::string png = writeToMemory(size.width, size.height, 1.0, rgb, written);
        ASSERT_TRUE(written);
        std::string stream;
        const auto chunks = readPngChunks(png);
        ASSERT_TRUE(chunks);
        for (const auto& chunk : *chunks)
            if (chunk.type == "IDAT") stream += chunk.data;

        const size_t n = static_cast<size_t>(size.width) * 3, stride = n + 1;
        std::string rows(stride * static_cast<size_t>(size.height), '\0');
        const Bytes zeros(n, 0);
        Bytes scratch(4 * n);
        for (int y = 0; y < size.height; ++y) {
            const uint8_t* row = rgb.data() + static_cast<size_t>(y) * n;
            pngFilterRowBest(row, y > 0 ? row - n : zeros.data(), n, 3,
                             reinterpret_cast<uint8_t*>(rows.data()) + static_cast<size_t>(y) * stride, scratch.data());
        }
        const size_t bandRows = std::max<size_t>(32, ((size_t{1} << 17) + stride - 1) / stride);
        const auto expected = test::deflatedInBands(DeflateCoder::fast(), rows, bandRows * stride);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(stream == *expected);
    }
}

TEST(ScreencapturePngWriter, FailsWithoutPixelsOrWhenTheStreamFails) {
    const Bytes rgb = screenImage(64, 64);
    bool written = true;
    writeToMemory(0, 64, 1.0, rgb, written);
    EXPECT_FALSE(written);
    writeToMemory(64, -1, 1.0, rgb, written);
    EXPECT_FALSE(written);
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(write(full, 64, 64, 1.0, rgb));
    std::fclose(full);
}

}  // namespace
}  // namespace qiro::screencapture
