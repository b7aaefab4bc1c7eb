#include "PngTestSupport.h"
#include "core/ByteOrder.h"
#include "imaging/ImageEncoder.h"
#include "imaging/ImagePixels.h"
#include "imaging/PngRecompressor.h"
#include "pixels/BandedDeflate.h"
#include "pixels/ZlibStream.h"
#include "platform/linux/BandedPngWriter.h"
#include "platform/linux/LinuxImageCodec.h"
#include "support/DeflateStreams.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace qiro {
namespace {

// Photograph-like pixels: noise over gradients, with alpha varying across the image when asked.
Image noisyImage(int width, int height, bool alpha, bool premultiplied = false) {
    Image image{width, height, false, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    uint32_t seed = static_cast<uint32_t>(width * 7919 + height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            seed = seed * 1103515245u + 12345u;
            p[0] = static_cast<uint8_t>(x * 3 + (seed >> 28));
            p[1] = static_cast<uint8_t>(y * 5 + (seed >> 20));
            p[2] = static_cast<uint8_t>(seed >> 24);
            p[3] = alpha ? static_cast<uint8_t>((x + y) * 37 + (seed >> 29)) : 255;
        }
    }
    if (premultiplied) premultiplyInPlace(image);
    return image;
}

// The zlib stream's check value: what zlib's Adler-32 of the inflated bytes gives.
uint32_t trailerOf(std::string_view stream) {
    return readBigEndian32(reinterpret_cast<const uint8_t*>(stream.data()) + stream.size() - 4);
}

TEST(BandedPng, DecodesToTheInputPixelsAsAValidPng) {
    struct Case {
        const char* name;
        int width, height;
        bool alpha, premultiplied;
        int bandRows;
        size_t deflateBand;
    };
    const Case cases[] = {
        {"odd size, many bands", 37, 29, false, false, 4, 1000},
        {"one row", 101, 1, true, false, 64, 64},
        {"one column", 1, 77, true, false, 3, 50},
        {"one pixel", 1, 1, true, false, 64, kDeflateBandBytes},
        {"alpha, bands of one row", 23, 17, true, false, 1, 93},
        {"smaller than one band", 13, 11, false, false, 64, kDeflateBandBytes},
        {"premultiplied", 31, 19, true, true, 5, 700},
        {"premultiplied and opaque (rows taken as they are)", 29, 13, false, true, 4, 500},
        {"larger than the default bands", 700, 500, true, false, 64, kDeflateBandBytes},
    };
    LinuxImageCodec codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = noisyImage(c.width, c.height, c.alpha, c.premultiplied);
        const Image straight = toStraightRGBA(image);
        const auto png = writeBandedPng(image, c.bandRows, c.deflateBand);
        ASSERT_TRUE(png);

        // Chunks: IHDR (8-bit RGBA), sRGB, image data, IEND, every CRC right.
        const auto chunks = test::readChunks(*png);
        ASSERT_TRUE(chunks);
        ASSERT_GE(chunks->size(), 4u);
        std::string idat;
        for (const auto& chunk : *chunks) {
            EXPECT_TRUE(chunk.crcValid) << chunk.type;
            if (chunk.type == "IDAT") idat += chunk.data;
        }
        EXPECT_EQ(chunks->front().type, "IHDR");
        EXPECT_EQ(chunks->front().data.substr(8), test::bytesOf({8, 6, 0, 0, 0}));
        EXPECT_EQ((*chunks)[1].type, "sRGB");
        EXPECT_EQ(chunks->back().type, "IEND");

        // One zlib stream whose trailer is the Adler-32 of all the filtered rows.
        const auto raw = zlibInflate(idat);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), static_cast<size_t>(c.height) * (1 + 4 * static_cast<size_t>(c.width)));
        EXPECT_EQ(trailerOf(idat), adler32_z(1, reinterpret_cast<const Bytef*>(raw->data()), raw->size()));

        // The pixels, through an independent reader and through the platform codec.
        const auto decoded = test::decodeWithLibpng(*png);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        EXPECT_EQ(decoded->rgba, straight.rgba);
        const auto viaCodec = codec.decodeData(*png);
        ASSERT_TRUE(viaCodec);
        EXPECT_EQ(viaCodec->rgba, straight.rgba);
    }
    EXPECT_FALSE(writeBandedPng(Image{}));
    EXPECT_FALSE(writeBandedPng(Image{2, 2, false, std::vector<uint8_t>(15)}));
}

TEST(BandedPng, TheCodecsPngIsWhatReDeflatingAtItsLevelMakes) {
    // The encoder writes the codec's PNG as the output of that level instead of re-deflating it: exact only when
    // the re-compressor gives back the same bytes, for one band and for several.
    auto codec = std::make_shared<LinuxImageCodec>();
    ASSERT_EQ(codec->pngDeflateLevel(), kBandedPngLevel);
    const ImageEncoder encoder(codec);
    EncodeOptions options;
    options.level = kBandedPngLevel;
    for (const auto& [width, height] : {std::pair{3, 2}, std::pair{300, 200}, std::pair{700, 500}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Image image = noisyImage(width, height, true);
        const auto png = codec->encodePng(image);
        ASSERT_TRUE(png);
        EXPECT_EQ(*png, *codec->encodePng(image));  // the same on every run, whatever the threads did
        EXPECT_EQ(recompressPNG(*png, kBandedPngLevel), *png);
        EXPECT_EQ(encoder.encodedData(image, EncodeFormat::png, options), *png);
        // Another level is re-deflated: the same pixels, other bytes.
        options.level = 1;
        const std::string levelOne = encoder.encodedData(image, EncodeFormat::png, options);
        options.level = kBandedPngLevel;
        EXPECT_NE(levelOne, *png);
        EXPECT_EQ(test::decodeWithLibpng(levelOne)->rgba, image.rgba);
    }
}

TEST(BandedDeflate, InflatesToTheInputAtEveryLevelAndBandSize) {
    std::string data;
    uint32_t seed = 3;
    for (int i = 0; i < 200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Repeats across band boundaries (the primed window finds them) and noise.
        data.push_back(static_cast<char>(i % 3000 < 1500 ? "banded deflate "[i % 15] : seed >> 24));
    }
    struct Case {
        size_t size, band;
    };
    const Case cases[] = {{0, 1000}, {1, 1000},      {999, 1000},     {1000, 1000},      {1001, 1000},
                          {3000, 1}, {200000, 4096}, {200000, 65536}, {200000, 1u << 20}};
    for (int level : {-1, 0, 1, 5, 6, 9}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("level " + std::to_string(level) + ", size " + std::to_string(c.size) + ", band " +
                         std::to_string(c.band));
            const std::string_view input = std::string_view(data).substr(0, c.size);
            const auto stream = test::deflatedInBands(DeflateCoder::zlib(level), input, c.band);
            ASSERT_TRUE(stream);
            const auto back = zlibInflate(*stream);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, input);
            EXPECT_EQ(trailerOf(*stream), adler32_z(1, reinterpret_cast<const Bytef*>(input.data()), input.size()));
            // One band: exactly what one deflate call makes (stored blocks, level 0, split by output room).
            if (c.size <= c.band && level >= 1) {
                EXPECT_EQ(*stream, *test::zlibDeflated(input, level));
            }
        }
    }
    // A level zlib refuses: nothing, and the stream given is left as it was.
    DeflatedStream stream;
    ASSERT_TRUE(deflateInBands(stream, DeflateCoder::zlib(5), data, 4096));
    const size_t size = stream.size();
    EXPECT_FALSE(deflateInBands(stream, DeflateCoder::zlib(10), data, 4096));
    EXPECT_FALSE(deflateInBands(stream, DeflateCoder::zlib(-2), data, 4096));
    EXPECT_EQ(stream.size(), size);
}

// The fast coder's stream: the same shape (bands primed with the window before them, sync-flushed, joined), so one
// ordinary zlib stream whatever the bands, noise (stored) and repeats across band boundaries alike.
TEST(BandedDeflate, TheFastCoderInflatesToTheInputAtEveryBandSize) {
    std::string data;
    uint32_t seed = 5;
    for (int i = 0; i < 1200000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const int part = i % 9000;
        data.push_back(static_cast<char>(part < 3000 ? "fast banded deflate "[i % 20] : part < 6000 ? seed >> 24 : 0));
    }
    struct Case {
        size_t size, band;
    };
    const Case cases[] = {{0, 1000}, {1, 1000},      {999, 1000},        {1000, 1000},     {1001, 1000},
                          {300, 1},  {200000, 4096}, {200000, 1u << 20}, {1200000, 368640}};
    for (const auto& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + ", band " + std::to_string(c.band));
        const std::string_view input = std::string_view(data).substr(0, c.size);
        const auto deflated = test::deflatedInBands(DeflateCoder::fast(), input, c.band);
        ASSERT_TRUE(deflated);
        const std::string& stream = *deflated;
        EXPECT_EQ(stream.substr(0, 2), test::bytesOf({0x78, 0x01}));
        const auto back = zlibInflate(stream);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, input);
        EXPECT_EQ(trailerOf(stream), adler32_z(1, reinterpret_cast<const Bytef*>(input.data()), input.size()));
    }
}

}  // namespace
}  // namespace qiro
