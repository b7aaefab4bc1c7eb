#pragma once
// The indexed (palette) PNG writer and the chunk and deflate helpers it shares with the re-compressor.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::PngWriter {

// The 8 bytes every PNG file starts with.
inline constexpr std::string_view kSignature{"\x89PNG\r\n\x1a\n", 8};
// The largest chunk data length a PNG may declare (2^31 - 1).
inline constexpr uint64_t kMaxChunkLength = 0x7FFFFFFFu;

// An 8-bit indexed PNG: IHDR, PLTE, tRNS (only when some alpha is not 255, trailing 255s left off), one IDAT
// (zlib level 6, filter byte 0 on every row) and IEND. `palette` holds r, g, b per entry (1 to 256 entries),
// `alpha` one value per entry when given, `indices` one entry index per pixel. Nothing when any of these do not
// agree, an index is not below the entry count, or the image is larger than a PNG can hold.
std::optional<std::string> writeIndexedPNG(int width, int height, const std::vector<uint8_t>& palette,
                                           const std::optional<std::vector<uint8_t>>& alpha,
                                           const std::vector<uint8_t>& indices);

// Length (4 bytes, big-endian), type, data, CRC-32 over type and data. `type` is 4 bytes; the caller keeps the
// data length within 32 bits.
std::string makeChunk(std::string_view type, std::string_view data);

// A zlib stream (header and Adler-32 trailer) of the data at the zlib level, default window and memory settings.
std::optional<std::string> deflate(std::string_view data, int level);

}  // namespace qiro::PngWriter
