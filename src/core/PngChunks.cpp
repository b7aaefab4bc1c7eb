/*
 * Frames bytes as PNG chunks, either appended to a string or handed piece by piece to a callback.
 * The string path computes each CRC over the bytes just appended, while the callback path carries
 * a running CRC across pieces, so they need no joining. Image data written in place needs the
 * begin call's start offset kept for the end call.
 */
#include "core/PngChunks.h"

#include "core/ByteOrder.h"

#include <isa-l/crc.h>

#include <algorithm>

namespace qiro {

namespace {

// The 4 length bytes and 4 type bytes before a chunk's data.
constexpr size_t kChunkHeadBytes = 8;

uint32_t chunkCrc(std::string_view typeAndData) { return pngCrc(0, typeAndData); }

}  // namespace

uint32_t pngCrc(uint32_t crc, std::string_view bytes) {
    // ISA-L's reflected CRC of gzip's polynomial, continued as zlib's crc32 is: PNG's CRC, several times as fast.
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void appendPngChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian32(out, static_cast<uint32_t>(data.size()));
    // The CRC covers type and data but not the length, so it starts here.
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
    // The length stays zero until endPngImageData knows it. The explicit size is needed because
    // the literal starts with NULs.
    out.append("\0\0\0\0IDAT", kChunkHeadBytes);
    return start;
}

void endPngImageData(std::string& out, size_t start) {
    const size_t streamBytes = out.size() - start - kChunkHeadBytes;
    if (streamBytes <= kPngImageDataChunkBytes) {
        // Fills in the length, high byte first: 258 becomes 0, 0, 1, 2.
        for (int i = 0; i < 4; ++i)
            out[start + static_cast<size_t>(i)] = static_cast<char>(streamBytes >> (24 - 8 * i));
        appendBigEndian32(out, chunkCrc(std::string_view(out).substr(start + 4)));
        return;
    }
    // The stream is copied out because rebuilding it in `out` puts a head and a CRC between its
    // parts.
    const std::string stream = out.substr(start + kChunkHeadBytes);
    out.resize(start);
    for (size_t at = 0; at < stream.size(); at += kPngImageDataChunkBytes) {
        appendPngChunk(out, "IDAT", std::string_view(stream).substr(at, kPngImageDataChunkBytes));
    }
}

bool writePngImageData(std::span<const std::string_view> stream, const std::function<bool(std::string_view)>& write,
                       size_t chunkBytes) {
    // With a chunk size of zero, `remaining` would not shrink and the loop would not end.
    chunkBytes = std::max<size_t>(chunkBytes, 1);
    size_t remaining = 0;
    for (const auto piece : stream) remaining += piece.size();
    size_t piece = 0, offset = 0;  // where the next chunk's bytes start
    // The body runs at least once, so an empty stream still gives one IDAT chunk of length 0.
    do {
        const size_t length = std::min(remaining, chunkBytes);
        std::string head;
        appendBigEndian32(head, static_cast<uint32_t>(length));
        head.append("IDAT");
        if (!write(head)) return false;
        uint32_t crc = pngCrc(0, "IDAT");
        for (size_t left = length; left > 0;) {
            // Steps over used-up and empty pieces; as `left` is above zero, a later piece still
            // holds bytes.
            if (offset == stream[piece].size()) {
                ++piece;
                offset = 0;
                continue;
            }
            // substr stops at the piece's end: pieces of 5 and 4 bytes in chunks of 6 are written
            // as 5 and 1, then 3.
            const std::string_view bytes = stream[piece].substr(offset, left);
            crc = pngCrc(crc, bytes);
            if (!write(bytes)) return false;
            offset += bytes.size();
            left -= bytes.size();
        }
        std::string tail;
        appendBigEndian32(tail, crc);
        if (!write(tail)) return false;
        remaining -= length;
    } while (remaining > 0);
    return true;
}

}  // namespace qiro
