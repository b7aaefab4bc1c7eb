/*
 * Checks PNG chunk writing against zlib and against a small chunk parser. The checksum is compared
 * with zlib's over short slices, a whole megabyte and a running total. Image data handed over in
 * pieces is then framed through a write callback; when it fits in one chunk the result must equal
 * the one built in a string, and otherwise chunksOf takes it apart so that sizes, checksums and
 * joined data can be checked.
 */
#include "core/PngChunks.h"

#include "core/ByteOrder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>
#include <vector>

namespace qiro {
namespace {

uint32_t zlibCrc(std::string_view bytes) {
    return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

std::string noise(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        // A linear congruential step, repeatable from the seed; the top byte is taken because the
        // low bits of such a sequence repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

// PNG's CRC is zlib's crc32 (the gzip polynomial, reflected): the check value, every length and alignment of the
// fast paths' edges, and a CRC continued piece by piece.
TEST(PngChunks, TheCrcIsZlibsCrc32WholeOrContinued) {
    EXPECT_EQ(pngCrc(0, ""), 0u);
    EXPECT_EQ(pngCrc(0, "123456789"), 0xCBF43926u);
    EXPECT_EQ(pngCrc(0, "IEND"), 0xAE426082u);
    const std::string data = noise(1 << 20, 3);
    for (size_t offset = 0; offset < 8; ++offset) {
        for (size_t size = 0; size <= 300; ++size) {
            const std::string_view bytes = std::string_view(data).substr(offset, size);
            ASSERT_EQ(pngCrc(0, bytes), zlibCrc(bytes)) << "offset " << offset << ", size " << size;
        }
    }
    EXPECT_EQ(pngCrc(0, data), zlibCrc(data));
    uint32_t crc = 0;
    // Pieces of 1, 4, 13, 40 and so on start at offsets 0, 1, 5 and 18, so the running CRC is
    // picked up at uneven places; substr trims the last piece.
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
        crc = pngCrc(crc, std::string_view(data).substr(at, piece));
    EXPECT_EQ(crc, zlibCrc(data));
}

struct Chunk {
    std::string type;
    std::string data;
    bool crcValid = false;
};

std::vector<Chunk> chunksOf(std::string_view bytes) {
    std::vector<Chunk> chunks;
    // 12 is a chunk's fixed cost: 4 bytes of length, 4 of type and 4 of CRC. Having that many left
    // also keeps the subtraction in the length check from wrapping.
    for (size_t at = 0; at + 12 <= bytes.size();) {
        const uint32_t length = readBigEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + at);
        if (length > bytes.size() - at - 12) break;
        const std::string_view typeAndData = bytes.substr(at + 4, 4 + length);
        // The CRC covers type and data but not the length, hence typeAndData.
        const uint32_t crc = readBigEndian32(reinterpret_cast<const uint8_t*>(bytes.data()) + at + 8 + length);
        chunks.push_back(
            {std::string(typeAndData.substr(0, 4)), std::string(typeAndData.substr(4)), crc == zlibCrc(typeAndData)});
        at += 12 + length;
    }
    return chunks;
}

// A stream held in pieces (some empty, chunk boundaries inside and between them) framed without a copy: the bytes
// endPngImageData makes of the whole stream, and at small chunk sizes, full chunks but the last whose data joined
// is the stream.
TEST(PngChunks, ImageDataInPiecesIsFramedAsTheWholeStreamIs) {
    const std::string data = noise(5000, 9);
    // The two layouts without bytes check an empty stream; in the fifth, 2 and 998 join into one
    // chunk of 1000 and 4000 splits into four.
    const std::vector<std::vector<size_t>> layouts = {{}, {0}, {1}, {5000}, {0, 2, 0, 998, 4000, 0}, {7, 7, 7, 7}};
    for (const auto& layout : layouts) {
        std::vector<std::string_view> pieces;
        size_t at = 0;
        for (const size_t size : layout) {
            pieces.push_back(std::string_view(data).substr(at, size));
            at += size;
        }
        const std::string whole = data.substr(0, at);
        std::string expected;
        const size_t start = beginPngImageData(expected);
        expected += whole;
        endPngImageData(expected, start);
        for (const size_t chunkBytes : {kPngImageDataChunkBytes, size_t{1}, size_t{7}, size_t{1000}, at}) {
            SCOPED_TRACE("layout of " + std::to_string(layout.size()) + " pieces, " + std::to_string(at) +
                         " bytes, chunks of " + std::to_string(chunkBytes));
            std::string written;
            ASSERT_TRUE(writePngImageData(
                pieces, [&](std::string_view bytes) { return written.append(bytes), true; }, chunkBytes));
            if (chunkBytes >= at) {
                EXPECT_EQ(written, expected);
                continue;
            }
            const auto chunks = chunksOf(written);
            // Rounds up: 5000 bytes in chunks of 7 make 714 full ones and a last one of 2, so 715.
            ASSERT_EQ(chunks.size(), (at + chunkBytes - 1) / chunkBytes);
            std::string joined;
            for (size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].type, "IDAT");
                EXPECT_TRUE(chunks[i].crcValid) << i;
                if (i + 1 < chunks.size()) EXPECT_EQ(chunks[i].data.size(), chunkBytes) << i;
                joined += chunks[i].data;
            }
            EXPECT_EQ(joined, whole);
        }
    }
    // A write that fails ends the framing there.
    int calls = 0;
    const std::string_view one[] = {std::string_view(data)};
    // The callback accepts the first write and refuses the second; a count of 2 shows that nothing
    // was written after the refusal.
    EXPECT_FALSE(writePngImageData(
        one, [&](std::string_view) { return ++calls < 2; }, 100));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace qiro
