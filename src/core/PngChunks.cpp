#include "core/PngChunks.h"

#include "core/ByteOrder.h"

#include <zlib.h>

namespace qiro {

namespace {

constexpr size_t kChunkHeadBytes = 8;

uint32_t chunkCrc(std::string_view typeAndData) {
    return static_cast<uint32_t>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(typeAndData.data()), typeAndData.size()));
}

}  // namespace

void appendPngChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian32(out, static_cast<uint32_t>(data.size()));
    const size_t typeAt = out.size();
    out.append(type);
    out.append(data);
    appendBigEndian32(out, chunkCrc(std::string_view(out).substr(typeAt)));
}

std::string pngChunk(std::string_view type, std::string_view data) {
    std::string chunk;
    chunk.reserve(12 + data.size());
    appendPngChunk(chunk, type, data);
    return chunk;
}

void appendPngHeader(std::string& out, uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType) {
    out.append(kPngSignature);
    std::string header;
    appendBigEndian32(header, width);
    appendBigEndian32(header, height);
    // Bit depth, colour type, deflate, adaptive filtering, not interlaced.
    header.append({static_cast<char>(bitDepth), static_cast<char>(colourType), '\0', '\0', '\0'});
    appendPngChunk(out, "IHDR", header);
}

size_t beginPngImageData(std::string& out) {
    const size_t start = out.size();
    out.append("\0\0\0\0IDAT", kChunkHeadBytes);
    return start;
}

void endPngImageData(std::string& out, size_t start) {
    const size_t streamBytes = out.size() - start - kChunkHeadBytes;
    if (streamBytes <= kPngImageDataChunkBytes) {
        for (int i = 0; i < 4; ++i)
            out[start + static_cast<size_t>(i)] = static_cast<char>(streamBytes >> (24 - 8 * i));
        appendBigEndian32(out, chunkCrc(std::string_view(out).substr(start + 4)));
        return;
    }
    const std::string stream = out.substr(start + kChunkHeadBytes);
    out.resize(start);
    for (size_t at = 0; at < stream.size(); at += kPngImageDataChunkBytes) {
        appendPngChunk(out, "IDAT", std::string_view(stream).substr(at, kPngImageDataChunkBytes));
    }
}

}  // namespace qiro
