#pragma once
// PNG's framing, shared by every PNG reader and writer of the host and the screenshot tool: the signature and the
// chunks (length, type, data, CRC-32 over type and data), read and written.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// The 8 bytes every PNG file starts with.
inline constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// The largest chunk data length a PNG may declare (2^31 - 1).
inline constexpr uint64_t kPngMaxChunkLength = 0x7FFFFFFFu;
// The image data of writers that split it: one IDAT chunk up to this length, else several of it.
inline constexpr size_t kPngImageDataChunkBytes = size_t{1} << 30;

// The CRC-32 of PNG's chunks (zlib's crc32) of `bytes`, continuing `crc` (0 to start).
uint32_t pngCrc(uint32_t crc, std::string_view bytes);

// Appends one chunk. `type` is 4 bytes; the caller keeps the data within kPngMaxChunkLength.
void appendPngChunk(std::string& out, std::string_view type, std::string_view data);
// One chunk as its own string.
std::string pngChunk(std::string_view type, std::string_view data);

// Appends the signature and the IHDR chunk of a non-interlaced image of the PNG colour type and bit depth.
void appendPngHeader(std::string& out, uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t colourType);

// The IDAT chunks of a zlib stream held in pieces (in order): handed to `write` piece by piece (the chunks' heads and
// CRCs, and the stream's own pieces, not copied), one chunk when the stream is no longer than `chunkBytes`, else
// chunks of `chunkBytes` (the last one shorter). False as soon as `write` answers false.
bool writePngImageData(std::span<const std::string_view> stream, const std::function<bool(std::string_view)>& write,
                       size_t chunkBytes = kPngImageDataChunkBytes);

// A chunk's head: its type, the length of its data and where the data starts in the file.
struct PngChunkHead {
    std::array<char, 4> typeBytes{};
    uint32_t length = 0;
    uint64_t dataOffset = 0;

    std::string_view type() const { return {typeBytes.data(), typeBytes.size()}; }
    // Where the next chunk starts: past the data and the CRC.
    uint64_t end() const { return dataOffset + length + 4; }
};

// Reads a PNG's chunk heads one after another, through `read(offset, out, count)` (false when those bytes cannot
// be had) over a file of `size` bytes, from `offset` (the signature's end unless told).
class PngChunkReader {
public:
    using Read = std::function<bool(uint64_t offset, void* out, size_t count)>;

    PngChunkReader(uint64_t size, Read read, uint64_t offset = kPngSignature.size());

    // The next chunk's head; nothing at the file's end, or when the head cannot be read or is not a chunk's (a length
    // beyond kPngMaxChunkLength, a type byte that is not an ASCII letter, data and CRC past the file's end), and from
    // then on.
    std::optional<PngChunkHead> next();
    // Whether next() answered nothing at the file's end, right after a whole chunk.
    bool reachedEnd() const { return reachedEnd_; }

private:
    uint64_t size_;
    Read read_;
    uint64_t offset_;
    bool stopped_ = false;
    bool reachedEnd_ = false;
};

// A chunk of a PNG held in memory: its type and data are views of those bytes.
struct PngChunk {
    std::string_view type;
    std::string_view data;
    uint32_t crc = 0;

    bool crcMatches() const;
};

// The chunks of a PNG held in memory, in order: nothing when the bytes do not start with the signature or are not
// whole chunks to their end.
std::optional<std::vector<PngChunk>> readPngChunks(std::string_view png);

}  // namespace qiro
