/*
 * Recompresses PNG files and checks that the pixels and the other chunks survive while the image
 * data is packed again at the requested level. Inputs are either encoded by libpng and taken apart
 * into chunks, or assembled by hand so that one detail can be broken. Results are read back as
 * chunks, compared with a zlib stream made separately from the same raw rows, and decoded by
 * libpng. Inflating is also tested by itself, since a truncated stream must not pass as a complete
 * one.
 */
#include "PngTestSupport.h"
#include "imaging/PngRecompressor.h"
#include "pixels/ZlibStream.h"
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::bytesOf;
using test::chunkBytes;

const std::string kSignature("\x89PNG\r\n\x1a\n", 8);

// A screenshot-like RGBA image: flat areas, a gradient, some noise and transparent corners.
std::vector<uint8_t> samplePixels(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width * height * 4));
    uint32_t seed = 1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &rgba[static_cast<size_t>((y * width + x) * 4)];
            // The generator advances on every pixel, also where its value goes unused, and
            // unsigned overflow simply wraps. The fixed seed makes the image the same on each run.
            seed = seed * 1103515245u + 12345u;
            // At width 200 the flat part covers columns 0 to 65, the gradient 66 to 132 and the
            // noise the rest.
            if (x < width / 3) {
                p[0] = 240, p[1] = 240, p[2] = 245, p[3] = 255;
            } else if (x < 2 * width / 3) {
                p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = 128, p[3] = 255;
            } else {
                // Alpha grows with the row, from 0 to 253 at height 150. Row 0 therefore has noisy
                // colour under alpha 0, and the exact pixel comparisons fail if that colour is
                // lost.
                p[0] = static_cast<uint8_t>(seed >> 16), p[1] = static_cast<uint8_t>(seed >> 8),
                p[2] = static_cast<uint8_t>(seed >> 24), p[3] = static_cast<uint8_t>(y * 255 / height);
            }
        }
    }
    return rgba;
}

// `ihdr` and `iend` are complete chunks with length and CRC, ready to be appended, while `idats`
// holds bare payloads that can be joined and cut anew.
struct Split {
    std::string ihdr;
    std::vector<std::string> idats;
    std::string iend;
};

// The chunks of a libpng file, split so that tests can arrange their own.
Split splitPng(const std::string& png) {
    Split split;
    // An unreadable file leaves all fields empty instead of failing here; chunk types other than
    // the three below are dropped.
    const auto chunks = test::readChunks(png).value_or(std::vector<test::PngChunk>{});
    for (const auto& chunk : chunks) {
        if (chunk.type == "IHDR") split.ihdr = chunkBytes("IHDR", chunk.data);
        if (chunk.type == "IDAT") split.idats.push_back(chunk.data);
        if (chunk.type == "IEND") split.iend = chunkBytes("IEND", "");
    }
    return split;
}

TEST(PngRecompressor, JoinsImageDataKeepsEveryOtherChunkInOrderAndThePixels) {
    const int width = 200, height = 150;
    const auto pixels = samplePixels(width, height);
    const Split split = splitPng(test::encodeWithLibpng(pixels, width, height));
    std::string joined;
    // The payloads form one zlib stream cut at arbitrary places, so they must be joined in file
    // order before inflating.
    for (const auto& d : split.idats) joined += d;
    // The cuts below fall at bytes 10 and 25. With at least 30 bytes all three pieces are
    // non-empty and substr cannot throw.
    ASSERT_GE(joined.size(), 30u);

    // Three IDATs, text before them, a time chunk between and after them (with a broken stored CRC), a chunk past IEND.
    std::string brokenTime = chunkBytes("tIME", bytesOf({7, 234, 12, 16, 11, 0, 0}));
    // The last byte of a chunk belongs to its CRC, so the time data itself stays intact.
    brokenTime.back() ^= 0x55;
    // The explicit length of 10 keeps the NUL inside the text; without it the string would end
    // after "Title".
    const std::string input = kSignature + split.ihdr + chunkBytes("tEXt", std::string("Title\0shot", 10)) +
                              chunkBytes("IDAT", joined.substr(0, 10)) + chunkBytes("IDAT", joined.substr(10, 15)) +
                              chunkBytes("teSt", "between") + chunkBytes("IDAT", joined.substr(25)) + brokenTime +
                              split.iend + chunkBytes("afTr", "late");

    auto output = recompressPNG(input, 9);
    ASSERT_TRUE(output);
    auto chunks = test::readChunks(*output);
    ASSERT_TRUE(chunks);
    std::vector<std::string> types;
    for (const auto& chunk : *chunks) {
        types.push_back(chunk.type);
        // The time chunk came in with a wrong CRC, so this also requires the output to carry a
        // newly computed one.
        EXPECT_TRUE(chunk.crcValid) << chunk.type;
    }
    // The merged IDAT takes the place of the first one, which puts "teSt" after all the image
    // data. The chunk past IEND is kept too.
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "teSt", "tIME", "IEND", "afTr"}));
    EXPECT_EQ((*chunks)[2].data, test::zlibDeflated(*zlibInflate(joined), 9));
    EXPECT_EQ((*chunks)[4].data, bytesOf({7, 234, 12, 16, 11, 0, 0}));

    auto decoded = test::decodeWithLibpng(*output);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, width);
    EXPECT_EQ(decoded->height, height);
    EXPECT_EQ(decoded->rgba, pixels);
}

TEST(PngRecompressor, LevelDecidesTheZlibLevel) {
    const auto pixels = samplePixels(64, 64);
    const std::string png = test::encodeWithLibpng(pixels, 64, 64);
    std::string raw;
    {
        std::string joined;
        for (const auto& d : splitPng(png).idats) joined += d;
        // The inflated rows serve as common input for each level's expected stream.
        raw = *zlibInflate(joined);
    }
    EXPECT_FALSE(recompressPNG(png, 0));
    EXPECT_FALSE(recompressPNG(png, -1));
    // Level 12 is expected to give the level 9 stream; the other levels map to themselves.
    for (auto [level, zlibLevel] : std::vector<std::pair<int, int>>{{1, 1}, {3, 3}, {5, 5}, {9, 9}, {12, 9}}) {
        auto output = recompressPNG(png, level);
        ASSERT_TRUE(output) << level;
        std::vector<std::string> idats;
        const auto chunks = test::readChunks(*output).value_or(std::vector<test::PngChunk>{});
        for (const auto& chunk : chunks) {
            if (chunk.type == "IDAT") idats.push_back(chunk.data);
        }
        ASSERT_EQ(idats.size(), 1u);
        EXPECT_EQ(idats[0], test::zlibDeflated(raw, zlibLevel)) << level;
        EXPECT_EQ(test::decodeWithLibpng(*output)->rgba, pixels) << level;
    }
}

TEST(PngRecompressor, GivesNothingForBrokenOrForeignInput) {
    // Each row is a filter byte of 0 followed by three grey samples, hence 2 * (1 + 3) = 8 bytes.
    const std::string raw = bytesOf({0, 1, 2, 3, 0, 4, 5, 6});  // two rows of a 3 x 2 grey image
    const std::string ihdr = chunkBytes("IHDR", bytesOf({0, 0, 0, 3, 0, 0, 0, 2, 8, 0, 0, 0, 0}));
    const std::string stream = test::zlibCompress(raw, 9);
    const std::string good = kSignature + ihdr + chunkBytes("IDAT", stream) + chunkBytes("IEND", "");
    // The intact file must pass first, otherwise the rejections below could come from the shared
    // header or stream rather than from the defect in each case.
    ASSERT_TRUE(recompressPNG(good, 5));

    std::string corrupt = stream;
    // The first two bytes are the zlib header, so the damage lands in the compressed data behind
    // it.
    corrupt[3] = static_cast<char>(0xFF);
    corrupt[4] = static_cast<char>(0xFF);
    std::string badLength = kSignature + ihdr;
    // The length is 0xFFFFFFF8. Adding the 12 bytes of chunk framing in 32 bits would wrap round
    // to 4, so a bounds check done that way would let it through.
    badLength += bytesOf({0xFF, 0xFF, 0xFF, 0xF8}) + "IDAT" + stream;  // length far past the end of the input

    struct Case {
        const char* name;
        std::string input;
    };
    // Cutting 4 bytes off the stream removes just its Adler-32 checksum, while cutting 6 also
    // takes compressed data. The non-ascii case still has a good IDAT after the odd chunk, so
    // finding usable image data is not enough to be accepted.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"signature only", kSignature},
        {"jpeg", bytesOf({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1, 1})},
        {"short chunk header", kSignature + ihdr + bytesOf({0, 0, 0})},
        {"last chunk without its crc", good.substr(0, good.size() - 4)},
        {"no image data", kSignature + ihdr + chunkBytes("IEND", "")},
        {"empty image data", kSignature + ihdr + chunkBytes("IDAT", "") + chunkBytes("IEND", "")},
        {"corrupt stream", kSignature + ihdr + chunkBytes("IDAT", corrupt) + chunkBytes("IEND", "")},
        {"stream cut short", kSignature + ihdr + chunkBytes("IDAT", stream.substr(0, stream.size() - 6)) +
                                 chunkBytes("IEND", "")},
        {"stream without checksum", kSignature + ihdr + chunkBytes("IDAT", stream.substr(0, stream.size() - 4)) +
                                        chunkBytes("IEND", "")},
        {"non-ascii type", kSignature + ihdr + chunkBytes("ID\xC1T", "x") + chunkBytes("IDAT", stream)},
        {"length past the end", badLength},
    };
    for (const auto& c : cases) EXPECT_FALSE(recompressPNG(c.input, 5)) << c.name;
}

TEST(PngRecompressor, InflateNeedsTheWholeStream) {
    std::string data(300000, 'a');
    // The pattern repeats every 7 * 256 = 1792 bytes and so compresses very well, making the
    // output many times larger than the stream it comes from.
    for (size_t i = 0; i < data.size(); i += 7) data[i] = static_cast<char>(i);
    const std::string stream = test::zlibCompress(data, 6);
    EXPECT_EQ(zlibInflate(stream), data);
    // Bytes after the end of the stream are ignored.
    EXPECT_EQ(zlibInflate(stream + "trailing"), data);
    EXPECT_FALSE(zlibInflate(stream.substr(0, stream.size() / 2)));
    // Only the last checksum byte is gone, so all data could be decoded, yet the result must still
    // be nothing.
    EXPECT_FALSE(zlibInflate(stream.substr(0, stream.size() - 1)));
    EXPECT_FALSE(zlibInflate(""));
    EXPECT_FALSE(zlibInflate("not zlib"));
}

}  // namespace
}  // namespace qiro
