/*
 * Writes and reads PNG chunks: a big-endian length, a four-letter type, the data and a CRC. Small
 * chunks are appended to a string, while image data held in pieces goes through a write callback
 * without being joined first. Reading walks from head to head with PngChunkReader, which checks
 * each chunk's bounds; readPngChunks runs it over a file in memory and returns views into it.
 */
#include "pixels/PngChunks.h"

#include "core/ByteOrder.h"

#include <isa-l/crc.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qiro {

namespace {

constexpr size_t kChunkHeadBytes = 8;

// The length field is not part of the checksum.
uint32_t chunkCrc(std::string_view typeAndData) { return pngCrc(0, typeAndData); }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Start with 0 and pass the previous result to continue over bytes held apart.
uint32_t pngCrc(uint32_t crc, std::string_view bytes) {
    // ISA-L's reflected CRC of gzip's polynomial, continued as zlib's crc32 is: PNG's CRC, several times as fast.
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void appendPngChunk(std::string& out, std::string_view type, std::string_view data) {
    appendBigEndian32(out, static_cast<uint32_t>(data.size()));
    // Taken after the length, since out may already hold other chunks and the CRC must start at
    // this type.
    const size_t typeAt = out.size();
    out.append(type);
    out.append(data);
    appendBigEndian32(out, chunkCrc(std::string_view(out).substr(typeAt)));
}

std::string pngChunk(std::string_view type, std::string_view data) {
    std::string chunk;
    // 12 is length, type and CRC at 4 bytes each.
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

// Chunk and piece borders are independent: pieces of 5 and 7 bytes with chunkBytes 8 give chunks
// of 8 (5 + 3) and 4.
bool writePngImageData(std::span<const std::string_view> stream, const std::function<bool(std::string_view)>& write,
                       size_t chunkBytes) {
    // With zero, remaining would never shrink and the loop would not end.
    chunkBytes = std::max<size_t>(chunkBytes, 1);
    size_t remaining = 0;
    for (const auto piece : stream) remaining += piece.size();
    size_t piece = 0, offset = 0;  // where the next chunk's bytes start
    // Runs once even for an empty stream, giving one IDAT of length 0.
    do {
        const size_t length = std::min(remaining, chunkBytes);
        std::string head;
        appendBigEndian32(head, static_cast<uint32_t>(length));
        head.append("IDAT");
        if (!write(head)) return false;
        uint32_t crc = pngCrc(0, "IDAT");
        for (size_t left = length; left > 0;) {
            // Also steps over empty pieces.
            if (offset == stream[piece].size()) {
                ++piece;
                offset = 0;
                continue;
            }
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

PngChunkReader::PngChunkReader(uint64_t size, Read read, uint64_t offset)
    : size_(size), read_(std::move(read)), offset_(offset) {}

std::optional<PngChunkHead> PngChunkReader::next() {
    if (stopped_) return std::nullopt;
    // Cleared only after a valid head, so the end or a failure is final.
    stopped_ = true;
    if (offset_ == size_) {
        reachedEnd_ = true;
        return std::nullopt;
    }
    uint8_t bytes[kChunkHeadBytes];
    // The first test keeps the subtraction from wrapping below zero.
    if (offset_ > size_ || size_ - offset_ < kChunkHeadBytes || !read_(offset_, bytes, sizeof bytes)) {
        return std::nullopt;
    }
    PngChunkHead head;
    head.length = readBigEndian32(bytes);
    std::memcpy(head.typeBytes.data(), bytes + 4, 4);
    head.dataOffset = offset_ + kChunkHeadBytes;
    if (head.length > kPngMaxChunkLength || !std::all_of(head.typeBytes.begin(), head.typeBytes.end(), isAsciiLetter) ||
        head.end() > size_) {
        return std::nullopt;
    }
    offset_ = head.end();
    stopped_ = false;
    return head;
}

bool PngChunk::crcMatches() const { return pngCrc(pngCrc(0, type), data) == crc; }

std::optional<std::vector<PngChunk>> readPngChunks(std::string_view png) {
    if (png.substr(0, kPngSignature.size()) != kPngSignature) return std::nullopt;
    // Needs no bounds check: next() tests the range before it reads.
    const auto read = [png](uint64_t offset, void* out, size_t count) {
        std::memcpy(out, png.data() + offset, count);
        return true;
    };
    PngChunkReader reader(png.size(), read);
    std::vector<PngChunk> chunks;
    while (const auto head = reader.next()) {
        // With a head at 8 and length 13, the type is at 12, the data at 16 and the CRC at 29.
        const auto at = static_cast<size_t>(head->dataOffset);
        chunks.push_back({png.substr(at - 4, 4), png.substr(at, head->length),
                          readBigEndian32(reinterpret_cast<const uint8_t*>(png.data()) + at + head->length)});
    }
    // The loop also stops at a damaged chunk; the chunks before it are then discarded.
    if (!reader.reachedEnd()) return std::nullopt;
    return chunks;
}

}  // namespace qiro
