#pragma once
// libpng and zlib helpers for the imaging tests: independent decode and encode, and a chunk reader that checks CRCs.
#include "core/ByteOrder.h"

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::test {

struct DecodedPng {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // straight alpha
};

// Every image decoded to 8-bit straight RGBA by libpng; nothing when libpng refuses the file.
inline std::optional<DecodedPng> decodeWithLibpng(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    DecodedPng out;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return out;
}

// A straight-RGBA PNG written by libpng (it splits the image data over several IDAT chunks once it is large).
inline std::string encodeWithLibpng(const std::vector<uint8_t>& rgba, int width, int height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) return {};
    out.resize(size);
    return out;
}

struct PngChunk {
    std::string type;
    std::string data;
    bool crcValid = false;
};

// The chunks after the signature; nothing when the layout is broken.
inline std::optional<std::vector<PngChunk>> readChunks(std::string_view png) {
    if (png.size() < 8 || png.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    std::vector<PngChunk> chunks;
    const auto* bytes = reinterpret_cast<const uint8_t*>(png.data());
    size_t at = 8;
    while (at < png.size()) {
        if (png.size() - at < 12) return std::nullopt;
        const uint32_t length = readBigEndian32(bytes + at);
        if (png.size() - at - 12 < length) return std::nullopt;
        PngChunk chunk{std::string(png.substr(at + 4, 4)), std::string(png.substr(at + 8, length)), false};
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4);
        chunk.crcValid = crc == readBigEndian32(bytes + at + 8 + length);
        chunks.push_back(std::move(chunk));
        at += 12 + length;
    }
    return chunks;
}

// A chunk built independently of the code under test.
inline std::string chunkBytes(const std::string& type, const std::string& data) {
    std::string out;
    appendBigEndian32(out, static_cast<uint32_t>(data.size()));
    out += type + data;
    appendBigEndian32(out, static_cast<uint32_t>(crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4),
                                                  reinterpret_cast<const Bytef*>(data.data()),
                                                  static_cast<uInt>(data.size()))));
    return out;
}

inline std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

inline std::string zlibCompress(const std::string& data, int level) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), level);
    out.resize(size);
    return out;
}

}  // namespace qiro::test
