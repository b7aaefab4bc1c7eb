#pragma once
// PNG's framing, shared by every PNG writer of the host and the screenshot tool: the signature and the chunks
// (length, type, data, CRC-32 over type and data), written into a byte string.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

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

// Image data written in place: `beginPngImageData` appends the head of an IDAT chunk and answers where it starts;
// the caller appends the zlib stream straight after it; `endPngImageData` makes what follows that head one IDAT
// chunk, or several of kPngImageDataChunkBytes (the last one shorter) when it is longer.
size_t beginPngImageData(std::string& out);
void endPngImageData(std::string& out, size_t start);

// The IDAT chunks endPngImageData makes of a zlib stream, for a stream held in pieces (in order): handed to `write`
// piece by piece (the chunks' heads and CRCs, and the stream's own pieces, not copied), as chunks of `chunkBytes`
// (the last one shorter). False as soon as `write` answers false.
bool writePngImageData(std::span<const std::string_view> stream, const std::function<bool(std::string_view)>& write,
                       size_t chunkBytes = kPngImageDataChunkBytes);

}  // namespace qiro
