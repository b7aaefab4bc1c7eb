#include "pixels/PngChunks.h"

#include "core/ByteOrder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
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
    for (size_t at = 0, piece = 1; at < data.size(); at += piece, piece = piece * 3 + 1)
        crc = pngCrc(crc, std::string_view(data).substr(at, piece));
    EXPECT_EQ(crc, zlibCrc(data));
}

// A stream held in pieces (some empty, chunk boundaries inside and between them) framed without a copy: one IDAT chunk
// of the whole stream, and at small chunk sizes, full chunks but the last whose data joined is the stream.
TEST(PngChunks, ImageDataInPiecesIsFramedAsTheWholeStreamIs) {
    const std::string data = noise(5000, 9);
    const std::vector<std::vector<size_t>> layouts = {{}, {0}, {1}, {5000}, {0, 2, 0, 998, 4000, 0}, {7, 7, 7, 7}};
    for (const auto& layout : layouts) {
        std::vector<std::string_view> pieces;
        size_t at = 0;
        for (const size_t size : layout) {
            pieces.push_back(std::string_view(data).substr(at, size));
            at += size;
        }
        const std::string whole = data.substr(0, at);
        const std::string expected = pngChunk("IDAT", whole);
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
            const std::string file = std::string(kPngSignature) + written;
            const auto read = readPngChunks(file);
            ASSERT_TRUE(read);
            const auto& chunks = *read;
            ASSERT_EQ(chunks.size(), (at + chunkBytes - 1) / chunkBytes);
            std::string joined;
            for (size_t i = 0; i < chunks.size(); ++i) {
                EXPECT_EQ(chunks[i].type, "IDAT");
                EXPECT_TRUE(chunks[i].crcMatches()) << i;
                if (i + 1 < chunks.size()) EXPECT_EQ(chunks[i].data.size(), chunkBytes) << i;
                joined += chunks[i].data;
            }
            EXPECT_EQ(joined, whole);
        }
    }
    // A write that fails ends the framing there.
    int calls = 0;
    const std::string_view one[] = {std::string_view(data)};
    EXPECT_FALSE(writePngImageData(
        one, [&](std::string_view) { return ++calls < 2; }, 100));
    EXPECT_EQ(calls, 2);
}

// The chunks of a whole file, their data and CRCs as written; a file that is not whole chunks to its end, or whose
// heads are not a chunk's, gives nothing.
TEST(PngChunks, TheReaderGivesWholeChunksOrNothing) {
    std::string png;
    appendPngHeader(png, 3, 2, 8, 6);
    appendPngChunk(png, "tEXt", std::string_view("a\0b", 3));
    appendPngChunk(png, "IDAT", "");
    appendPngChunk(png, "IEND", "");
    const auto chunks = readPngChunks(png);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 4u);
    const char* types[] = {"IHDR", "tEXt", "IDAT", "IEND"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*chunks)[i].type, types[i]);
        EXPECT_TRUE((*chunks)[i].crcMatches()) << i;
    }
    EXPECT_EQ((*chunks)[1].data, std::string_view("a\0b", 3));
    EXPECT_EQ((*chunks)[0].data.size(), 13u);
    EXPECT_TRUE(readPngChunks(kPngSignature).value_or(std::vector<PngChunk>{{}}).empty());

    std::string badCrc = png;
    badCrc[33 + 8] ^= 1;  // the text chunk's first data byte
    ASSERT_TRUE(readPngChunks(badCrc));
    EXPECT_FALSE((*readPngChunks(badCrc))[1].crcMatches());

    std::string longChunk = png;
    longChunk[33] = '\x80';  // the text chunk's length beyond 2^31 - 1
    std::string badType = png;
    badType[33 + 4] = '1';
    const struct {
        const char* name;
        std::string bytes;
    } broken[] = {{"no signature", png.substr(8)},
                  {"cut inside a chunk", png.substr(0, png.size() - 1)},
                  {"cut inside a head", png + std::string("\0\0\0", 3)},
                  {"bytes after the end", png + std::string(12, '\0')},
                  {"a length beyond the limit", longChunk},
                  {"a type that is not letters", badType},
                  {"empty", ""}};
    for (const auto& c : broken) EXPECT_FALSE(readPngChunks(c.bytes)) << c.name;

    // Heads one at a time through reads of the caller's, the last chunk's end reached.
    PngChunkReader reader(png.size(), [&png](uint64_t offset, void* out, size_t count) {
        std::memcpy(out, png.data() + offset, count);
        return true;
    });
    std::vector<std::string> seen;
    while (const auto head = reader.next()) seen.emplace_back(head->type());
    EXPECT_EQ(seen, (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
    EXPECT_TRUE(reader.reachedEnd());
    // A read that fails stops the walk there, without reaching the end.
    PngChunkReader failing(png.size(), [&png](uint64_t offset, void* out, size_t count) {
        std::memcpy(out, png.data() + offset, count);
        return offset < 33;
    });
    EXPECT_TRUE(failing.next());
    EXPECT_FALSE(failing.next());
    EXPECT_FALSE(failing.next());
    EXPECT_FALSE(failing.reachedEnd());
}

}  // namespace
}  // namespace qiro
