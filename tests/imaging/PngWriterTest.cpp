/*
 * Checks the indexed PNG writer at byte level and through an independent decoder. A small image is
 * compared with a complete file in hex, larger ones by chunk: types, order, CRCs, header fields
 * and the compressed rows. Inputs that disagree with each other, such as an index beyond the
 * palette, must give no file. Several tests address chunks by position, so they first assert the
 * chunk count; without a tRNS chunk the image data is at index 2.
 */
#include "PngTestSupport.h"
#include "imaging/PngWriter.h"
#include "pixels/PngChunks.h"
#include "pixels/ZlibStream.h"
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>

#include <random>

namespace qiro {
namespace {

using test::bytesOf;

// Turns pairs of lower-case hex digits into bytes. Other characters, upper-case digits included,
// are skipped, and a final digit without a partner is dropped.
std::string hexToBytes(std::string_view hex) {
    std::string out;
    // Holds the first digit of a pair until the second arrives; -1 means that none is waiting.
    int high = -1;
    for (char c : hex) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            // For "89" this is 8 << 4 | 9 = 137.
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    return out;
}

TEST(PngWriter, WritesTheExactBytesOfASmallIndexedImage) {
    // 3 x 2 pixels, four entries, alpha 0, 128, 255, 255 (tRNS keeps the first two), rows 0 1 2 / 3 3 1.
    const std::string expected = hexToBytes(
        "89 50 4e 47 0d 0a 1a 0a"
        "00 00 00 0d 49 48 44 52 00 00 00 03 00 00 00 02 08 03 00 00 00 aa aa 96 28"
        "00 00 00 0c 50 4c 54 45 ff 00 00 00 ff 00 00 00 ff ff ff ff fb 00 60 f6"
        "00 00 00 02 74 52 4e 53 00 80 9b 2b 4e 18"
        "00 00 00 10 49 44 41 54 78 9c 63 60 60 64 62 60 66 66 04 00 00 28 00 0b 92 ca 30 f6"
        "00 00 00 00 49 45 4e 44 ae 42 60 82");
    // The raw data is 00 00 01 02 and 00 03 03 01, a filter byte before each row. Its compressed
    // form is part of the expected bytes, so another compression level or strategy can fail this
    // test even if the image still decodes correctly.
    auto png = PngWriter::writeIndexedPNG(3, 2, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255},
                                          std::vector<uint8_t>{0, 128, 255, 255}, {0, 1, 2, 3, 3, 1});
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, expected);
}

TEST(PngWriter, RefusesInputsThatDoNotMakeAValidFile) {
    // Nine bytes are three palette entries, so indices 0 to 2 are valid and a matching alpha list
    // has exactly three values.
    const std::vector<uint8_t> rgb3(9, 7);
    struct Case {
        const char* name;
        int width, height;
        std::vector<uint8_t> palette;
        std::optional<std::vector<uint8_t>> alpha;
        std::vector<uint8_t> indices;
    };
    // The zero-width case passes no indices, which agrees with its zero pixels and leaves the size
    // as the one thing wrong. 771 bytes are 257 whole entries, one more than an 8-bit index can
    // address.
    const std::vector<Case> cases = {
        {"zero width", 0, 1, rgb3, std::nullopt, {}},
        {"negative height", 1, -1, rgb3, std::nullopt, {0}},
        {"empty palette", 1, 1, {}, std::nullopt, {0}},
        {"257 entries", 1, 1, std::vector<uint8_t>(771, 1), std::nullopt, {0}},
        {"palette not in triples", 1, 1, {1, 2, 3, 4}, std::nullopt, {0}},
        {"alpha longer than palette", 1, 1, rgb3, std::vector<uint8_t>{0, 0, 0, 0}, {0}},
        {"alpha shorter than palette", 1, 1, rgb3, std::vector<uint8_t>{0, 0}, {0}},
        {"fewer indices than pixels", 2, 2, rgb3, std::nullopt, {0, 1, 2}},
        {"more indices than pixels", 1, 1, rgb3, std::nullopt, {0, 1}},
        {"index past the palette", 2, 1, rgb3, std::nullopt, {0, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(PngWriter::writeIndexedPNG(c.width, c.height, c.palette, c.alpha, c.indices)) << c.name;
    }
}

TEST(PngWriter, TransparencyChunkOnlyWhenSomeEntryIsNotOpaque) {
    const std::vector<uint8_t> palette = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<uint8_t> indices = {0, 1, 2, 0};
    struct Case {
        std::optional<std::vector<uint8_t>> alpha;
        std::optional<std::string> trns;
    };
    // The chunk ends at the last entry that is not opaque, so 255, 0, 255 is stored as 255, 0. An
    // opaque value before that point has to stay, as in 10, 255, 20, because tRNS values belong to
    // palette entries by position.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {std::vector<uint8_t>{255, 255, 255}, std::nullopt},
        {std::vector<uint8_t>{255, 0, 255}, bytesOf({255, 0})},
        {std::vector<uint8_t>{10, 255, 20}, bytesOf({10, 255, 20})},
    };
    for (const auto& c : cases) {
        auto png = PngWriter::writeIndexedPNG(2, 2, palette, c.alpha, indices);
        ASSERT_TRUE(png);
        auto chunks = test::readChunks(*png);
        ASSERT_TRUE(chunks);
        std::vector<std::string> types;
        // Stays empty when the chunk is absent, so the comparison below tells a missing chunk from
        // one without data.
        std::optional<std::string> trns;
        for (const auto& chunk : *chunks) {
            types.push_back(chunk.type);
            EXPECT_TRUE(chunk.crcValid) << chunk.type;
            if (chunk.type == "tRNS") trns = chunk.data;
        }
        // PNG requires tRNS to come after PLTE and before IDAT.
        const std::vector<std::string> expectedTypes =
            c.trns ? std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}
                   : std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"};
        EXPECT_EQ(types, expectedTypes);
        EXPECT_EQ(trns, c.trns);
    }
}

TEST(PngWriter, OnePixelOneEntryAndTheHeaderLayout) {
    auto png = PngWriter::writeIndexedPNG(1, 1, {9, 9, 9}, std::nullopt, {0});
    ASSERT_TRUE(png);
    auto chunks = test::readChunks(*png);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 4u);
    // One pixel gives two raw bytes: the row's filter byte and index 0.
    EXPECT_EQ(zlibInflate((*chunks)[2].data), bytesOf({0, 0}));

    auto wide = PngWriter::writeIndexedPNG(640, 480, {0, 0, 0, 255, 255, 255}, std::nullopt,
                                           std::vector<uint8_t>(640 * 480, 1));
    ASSERT_TRUE(wide);
    // Width and height are big-endian: 640 is 0x0280 and 480 is 0x01E0. The 8 and 3 after them are
    // bit depth and indexed colour; the depth remains 8 although two entries would fit in one bit.
    EXPECT_EQ(test::readChunks(*wide)->front().data, bytesOf({0, 0, 2, 0x80, 0, 0, 1, 0xE0, 8, 3, 0, 0, 0}));

    // With no data the CRC covers just the four type letters.
    EXPECT_EQ(pngChunk("IEND", {}), bytesOf({0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
}

TEST(PngWriter, ImageDataIsTheLevelSixStreamOfTheRawRows) {
    // Large enough for several input batches and output blocks; rows of noise and of runs.
    const int width = 1500, height = 700;
    std::vector<uint8_t> indices(static_cast<size_t>(width * height));
    std::mt19937 random(5);
    // Every third row is noise, the others hold runs of 37 equal indices. Values stop at 199,
    // which fits the 600 / 3 = 200 palette entries used below.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = (i / width) % 3 == 0 ? random() % 200 : (i / 37) % 200;
    std::string rows;
    for (int y = 0; y < height; ++y) {
        // Each row starts with filter type 0, so the raw data is 700 * 1501 = 1050700 bytes.
        rows.push_back('\0');
        rows.append(reinterpret_cast<const char*>(&indices[static_cast<size_t>(y * width)]), width);
    }
    auto png = PngWriter::writeIndexedPNG(width, height, std::vector<uint8_t>(600, 9), std::nullopt, indices);
    ASSERT_TRUE(png);
    auto chunks = test::readChunks(*png);
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 4u);
    EXPECT_EQ((*chunks)[2].type, "IDAT");
    // Equality holds only if the batches form one continuous stream; a flush between them would
    // add bytes that still decode but differ here.
    EXPECT_EQ((*chunks)[2].data, test::zlibDeflated(rows, 6));
}

TEST(PngWriter, LibpngDecodesEveryPixelOfAFullPalette) {
    const int width = 61, height = 37;
    // With all 256 entries present, any random byte is a valid index.
    std::vector<uint8_t> palette(768), alpha(256), indices(static_cast<size_t>(width * height));
    std::mt19937 random(11);
    for (auto& v : palette) v = static_cast<uint8_t>(random());
    // Opaque entries are scattered among the others, so tRNS has to carry 255 values in its middle
    // as well.
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = i % 3 == 0 ? 255 : static_cast<uint8_t>(random());
    alpha[255] = 255;  // trailing opaque entry: tRNS shorter than the palette
    for (auto& v : indices) v = static_cast<uint8_t>(random());
    auto png = PngWriter::writeIndexedPNG(width, height, palette, alpha, indices);
    ASSERT_TRUE(png);
    auto decoded = test::decodeWithLibpng(*png);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width, width);
    ASSERT_EQ(decoded->height, height);
    for (size_t i = 0; i < indices.size(); ++i) {
        const uint8_t k = indices[i];
        // An index selects three palette bytes and one alpha: 100 reads palette bytes 300 to 302
        // and alpha 100.
        const std::vector<uint8_t> expected = {palette[k * 3], palette[k * 3 + 1], palette[k * 3 + 2], alpha[k]};
        const std::vector<uint8_t> actual(decoded->rgba.begin() + static_cast<long>(i * 4),
                                          decoded->rgba.begin() + static_cast<long>(i * 4 + 4));
        // Stops at the first wrong pixel instead of reporting up to 2257 of them.
        ASSERT_EQ(actual, expected) << "pixel " << i;
    }
}

}  // namespace
}  // namespace qiro
