/*
 * Encodes small synthetic images to WebP and checks the outcome in three ways: by decoding with
 * libwebp, by comparing bytes with a reference encoding made directly through the libwebp API, and
 * by reading the log after failures. Because colour is lossy, decoded colours are compared within
 * a tolerance and alpha exactly. Byte comparisons are used where the settings matter, as encodings
 * of the same pixels with the same settings must agree.
 */
#include "imaging/WebPEncoder.h"
#include "support/LogCapture.h"

#include <webp/decode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace qiro {
namespace {

struct Decoded {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

std::optional<Decoded> decodeWebP(const std::string& data) {
    Decoded out;
    // libwebp allocates the pixel buffer and fills in the size. The buffer must be copied before
    // WebPFree releases it.
    uint8_t* pixels = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &out.width,
                                     &out.height);
    if (!pixels) return std::nullopt;
    out.rgba.assign(pixels, pixels + static_cast<size_t>(out.width * out.height * 4));
    WebPFree(pixels);
    return out;
}

// Left third transparent, middle third half-transparent red, right third an opaque blue-green ramp.
Image sample(int width, int height, bool premultiplied) {
    Image image;
    image.width = width;
    image.height = height;
    image.premultiplied = premultiplied;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (x < width / 3) {
                image.rgba.insert(image.rgba.end(), {0, 0, 0, 0});
            } else if (x < 2 * width / 3) {
                // Full red at alpha 128 is stored as 255 * 128 / 255 = 128 when premultiplied, so
                // both variants describe the same picture.
                image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(premultiplied ? 128 : 255), 0, 0, 128});
            } else {
                // The products must stay within a byte; at 96 x 48 they reach 188 and 190.
                image.rgba.insert(image.rgba.end(), {0, static_cast<uint8_t>(y * 4), static_cast<uint8_t>(x * 2), 255});
            }
        }
    }
    return image;
}

TEST(WebPEncoder, DecodesBackWithAlphaAndStraightColour) {
    // Both forms are held to the same expected colours, so treating premultiplied pixels as
    // straight would show up as red near 128 instead of 255.
    for (bool premultiplied : {false, true}) {
        auto data = WebPEncoder::encode(sample(96, 48, premultiplied), 90.0f);
        ASSERT_TRUE(data);
        // A RIFF file has its tag in bytes 0 to 3, a size in 4 to 7 and the format name from byte
        // 8.
        ASSERT_EQ(data->substr(0, 4), "RIFF");
        EXPECT_EQ(data->substr(8, 4), "WEBP");
        auto decoded = decodeWebP(*data);
        ASSERT_TRUE(decoded);
        ASSERT_EQ(decoded->width, 96);
        ASSERT_EQ(decoded->height, 48);
        // The row length of 96 is fixed here and must follow the sample size. Columns 5, 48 and 90
        // lie well inside the three bands, away from the edges at 32 and 64 where lossy coding
        // blends colours.
        const auto at = [&](int x, int y) { return &decoded->rgba[static_cast<size_t>((y * 96 + x) * 4)]; };
        // Alpha is kept losslessly; colour is close.
        EXPECT_EQ(at(5, 20)[3], 0);
        EXPECT_EQ(at(48, 20)[3], 128);
        EXPECT_EQ(at(90, 20)[3], 255);
        EXPECT_NEAR(at(48, 20)[0], 255, 12) << "premultiplied " << premultiplied;
        EXPECT_NEAR(at(48, 20)[1], 0, 12);
        // At (90, 20) the ramp gives green 20 * 4 = 80 and blue 90 * 2 = 180.
        EXPECT_NEAR(at(90, 20)[1], 80, 12);
        EXPECT_NEAR(at(90, 20)[2], 180, 12);
    }
}

TEST(WebPEncoder, QualityIsLimitedToTheScale) {
    const Image image = sample(48, 32, false);
    EXPECT_EQ(WebPEncoder::encode(image, 150.0f), WebPEncoder::encode(image, 100.0f));
    EXPECT_EQ(WebPEncoder::encode(image, -5.0f), WebPEncoder::encode(image, 0.0f));
    // Shows that quality changes the output at all, without which the two equalities above would
    // prove little. It also fails if both calls return nothing.
    EXPECT_NE(WebPEncoder::encode(image, 0.0f), WebPEncoder::encode(image, 100.0f));

    Image clear;
    clear.width = 8;
    clear.height = 8;
    clear.rgba.assign(8 * 8 * 4, 0);
    auto data = WebPEncoder::encode(clear, 50.0f);
    ASSERT_TRUE(data);
    auto decoded = decodeWebP(*data);
    ASSERT_TRUE(decoded);
    // Looks at each fourth byte from offset 3, the alpha values; the colour under full
    // transparency is left open.
    for (size_t i = 3; i < decoded->rgba.size(); i += 4) EXPECT_EQ(decoded->rgba[i], 0);
}

// libwebp's bytes for straight RGBA pixels under `config`, built here without the encoder under test.
std::string referenceEncode(const Image& image, const WebPConfig& config) {
    WebPPicture picture;
    // This function returns a value, so it uses EXPECT: the fatal ASSERT macros compile only in
    // functions returning void.
    EXPECT_TRUE(WebPPictureInit(&picture));
    // The size must be set before the import, which reads it from the picture. The last import
    // argument is the row stride in bytes.
    picture.width = image.width;
    picture.height = image.height;
    EXPECT_TRUE(WebPPictureImportRGBA(&picture, image.rgba.data(), 4 * image.width));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    // WebPMemoryWrite finds its destination through custom_ptr, so both fields are needed before
    // encoding starts.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    // Copies the result first, because clearing the writer frees its memory.
    std::string out(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    return out;
}

TEST(WebPEncoder, EncodesWithMethod4OnThreadLevel1) {
    // The outer values fall outside the scale and must come back as 0 and 100.
    for (float quality : {-5.0f, 0.0f, 42.5f, 100.0f, 150.0f}) {
        const auto config = WebPEncoder::config(quality);
        ASSERT_TRUE(config) << quality;
        EXPECT_EQ(config->method, 4) << quality;
        EXPECT_EQ(config->thread_level, 1) << quality;
        EXPECT_EQ(config->quality, std::clamp(quality, 0.0f, 100.0f));
        EXPECT_EQ(config->lossless, 0);
        EXPECT_TRUE(WebPValidateConfig(&*config));
    }
    // encode() writes exactly those settings' bytes; another method would give other bytes.
    const Image image = sample(96, 48, false);
    WebPConfig expected;
    // The preset fills in the whole configuration, so the method and thread level have to be set
    // after it or they would be overwritten.
    ASSERT_TRUE(WebPConfigPreset(&expected, WEBP_PRESET_DEFAULT, 70.0f));
    expected.method = 4;
    expected.thread_level = 1;
    const std::string reference = referenceEncode(image, expected);
    EXPECT_EQ(WebPEncoder::encode(image, 70.0f), reference);
    // A control: if method 6 gave the same bytes, the match above could not show which method
    // encode() uses.
    expected.method = 6;
    EXPECT_NE(referenceEncode(image, expected), reference) << "the method must show in the bytes";
}

TEST(WebPEncoder, FailuresAreOneWarningEach) {
    struct Case {
        int width, height;
        size_t bytes;
        const char* line;
    };
    // The third case has 7 bytes where 4 x 4 pixels need 64. The last one has its full 20000 * 4 =
    // 80000 bytes, so it gets past the buffer check and fails inside libwebp.
    const std::vector<Case> cases = {
        {0, 3, 0, "[WARN][WebP] invalid size 0x3"},
        {4, -2, 0, "[WARN][WebP] invalid size 4x-2"},
        {4, 4, 7, "[WARN][WebP] create CGContext failed (4x4)"},
        // Larger than libwebp's 16383-pixel limit.
        {20000, 1, 80000, "[WARN][WebP] WebPEncode failed (error_code=5)"},
    };
    for (const auto& c : cases) {
        Image image;
        image.width = c.width;
        image.height = c.height;
        image.rgba.assign(c.bytes, 255);
        // A new capture for each case means the comparison sees that call's warning alone.
        test::LogCapture log;
        EXPECT_FALSE(WebPEncoder::encode(image, 80.0f)) << c.line;
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
}

}  // namespace
}  // namespace qiro
