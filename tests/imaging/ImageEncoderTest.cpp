/*
 * Drives the image encoder and checks the bytes, files, log lines and errors that its formats and
 * levels produce. Pixels pass through the real Linux codec inside a thin wrapper that counts PNG
 * encodes, records JPEG qualities and can replace the PNG result. Expected PNG files are rebuilt
 * from the codec's lossless PNG and the re-compressor, so the byte comparisons need both to give
 * the same output on every run. Where pixels matter, the file is decoded again with libpng.
 */
#include "core/Error.h"
#include "core/FileIO.h"
#include "imaging/ImageEncoder.h"
#include "imaging/PngRecompressor.h"
#include "platform/linux/LinuxImageCodec.h"
#include "PngTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace qiro {
namespace {

// The real codec, with a lossless PNG that a test may replace and the JPEG qualities it was asked for.
class ScriptedCodec final : public ImageCodec {
public:
    // Two layers give three states. Outer empty: the real codec encodes. Outer set, inner empty:
    // the encode reports failure. Inner set: that text is returned as the PNG.
    std::optional<std::optional<std::string>> pngOverride;
    std::vector<double> jpegQualities;
    // Also counts encodes that a test requests directly, so a test sets it to 0 just before the
    // part it measures.
    int pngEncodes = 0;

    std::optional<std::string> encodePng(const Image& image) override {
        ++pngEncodes;
        // The dereference removes only the outer layer, so an empty inner value reaches the
        // encoder as a failed encode.
        return pngOverride ? *pngOverride : real_.encodePng(image);
    }
    std::string encodeJpeg(const Image& image, double quality) override {
        // Recorded before the real call, so the quality is kept even if that call throws.
        jpegQualities.push_back(quality);
        return real_.encodeJpeg(image, quality);
    }
    std::optional<Image> decodeFile(const std::filesystem::path& file) override { return real_.decodeFile(file); }
    std::optional<Image> decodeData(std::string_view data) override { return real_.decodeData(data); }
    std::optional<Image> thumbnail(const std::filesystem::path& file, int maxSide) override {
        return real_.thumbnail(file, maxSide);
    }
    std::optional<ImageProperties> properties(const std::filesystem::path& file) override {
        return real_.properties(file);
    }

private:
    LinuxImageCodec real_;
};

// A screenshot-like straight-alpha image: flat panels, a gradient, a transparent strip.
Image sampleImage(int width, int height) {
    // Mixes three alpha values, 0, 255 and 180, so that lost or flattened transparency shows up in
    // the pixel comparisons.
    Image image;
    image.width = width;
    image.height = height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The background test relies on the first pixel being in this transparent strip.
            if (y < 4) {
                image.rgba.insert(image.rgba.end(), {0, 0, 0, 0});
            } else if (x < width / 2) {
                // At the fixture's 40 by 24 the products stay within a byte: at most 19 * 7 = 133
                // and 23 * 5 = 115.
                image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5), 90, 255});
            } else {
                image.rgba.insert(image.rgba.end(), {30, 30, static_cast<uint8_t>(x % 2 ? 200 : 40), 180});
            }
        }
    }
    return image;
}

class ImageEncoderTest : public ::testing::Test {
protected:
    // Shared with the encoder, so a test can change the script or read the counters between
    // encodes. It is declared first because the encoder is built from it.
    std::shared_ptr<ScriptedCodec> codec = std::make_shared<ScriptedCodec>();
    ImageEncoder encoder{codec};
    test::TempDir dir;
    Image image = sampleImage(40, 24);

    // Goes through a real file, so the write is covered as well. The default name is reused, and
    // each call replaces the previous output. An error from the encoder passes through to the
    // caller.
    std::string encodeToBytes(EncodeFormat format, EncodeOptions options, const std::string& name = "out") {
        const auto file = dir / name;
        encoder.encode(image, format, options, file);
        return readWholeFile(file).value_or("");
    }
};

EncodeOptions at(int level, bool atomic = false) {
    EncodeOptions options;
    options.level = level;
    options.atomic = atomic;
    return options;
}

EncodeOptions sized(int level, TargetSize size, std::optional<RGBAColor> background = std::nullopt) {
    EncodeOptions options = at(level);
    options.targetSize = size;
    options.background = background;
    return options;
}

// Returns the error carried by an ErrorException; any other exception type passes through and
// fails the test. If nothing is thrown, the failure is recorded and an empty Error returned, so
// the caller's checks still run.
Error thrownBy(const std::function<void()>& run) {
    try {
        run();
    } catch (const ErrorException& e) {
        return e.error();
    }
    ADD_FAILURE() << "nothing thrown";
    return {};
}

TEST(EncodeFormatTest, ExactRawValuesOnly) {
    for (auto format : {EncodeFormat::png, EncodeFormat::jpeg, EncodeFormat::webp}) {
        EXPECT_EQ(encodeFormatFromString(toString(format)), format);
    }
    // Matching is case-sensitive, trims no spaces and knows no "jpg" alias.
    for (const char* raw : {"jpg", "PNG", "Jpeg", "", " png", "gif"}) EXPECT_FALSE(encodeFormatFromString(raw)) << raw;
    const CompressOptions defaults;
    EXPECT_EQ(defaults.level, 5);
    EXPECT_EQ(defaults.format, EncodeFormat::png);
}

TEST_F(ImageEncoderTest, PngLevelsChooseUnchangedRedeflatedOrPalette) {
    const std::string lossless = *codec->encodePng(image);
    // Levels at or below 0 write the codec's PNG as it is.
    for (int level : {-3, 0}) EXPECT_EQ(encodeToBytes(EncodeFormat::png, at(level)), lossless) << level;
    for (int level = 1; level <= 5; ++level) {
        EXPECT_EQ(encodeToBytes(EncodeFormat::png, at(level)), recompressPNG(lossless, level)) << level;
    }
    // From 6 to 9 the palette loses 64 colours a level: 256, 192, 128, 64. One more step would
    // leave none, and from 10 on the size is 256 again.
    const std::vector<std::pair<int, int>> palettes = {{6, 256}, {7, 192}, {8, 128}, {9, 64}, {10, 256}, {14, 256}};
    for (auto [level, size] : palettes) {
        test::LogCapture log;
        const std::string png = encodeToBytes(EncodeFormat::png, at(level));
        // Offset 25 is the colour type: 8 signature bytes, 4 of length, 4 of chunk type, 4 of
        // width, 4 of height and 1 of bit depth come before it. Type 3 is indexed.
        EXPECT_EQ(png.substr(25, 1), "\x03") << "indexed colour type at level " << level;
        // The timings vary between runs and match any digits, while the size must equal that of
        // the file. The whole line has to match.
        const std::regex line("\\[DEBUG\\]\\[PngQuantizer\\] 40x24 pal=" + std::to_string(size) + " bytes=" +
                              std::to_string(png.size()) + " rgba=\\d+ms quant=\\d+ms png=\\d+ms total=\\d+ms");
        bool found = false;
        for (const auto& l : log.lines()) found = found || std::regex_match(l, line);
        EXPECT_TRUE(found) << level;
    }
    EXPECT_EQ(ImageEncoder::paletteSize(10), 256);
}

// A task's preview (level 0) and its output share one lossless PNG: the files are byte for byte what separate encodes
// write, for one encode of the pixels; a resized or flattened output is encoded on its own.
TEST_F(ImageEncoderTest, ASharedLosslessPngGivesTheSameFilesForOneEncode) {
    const std::string lossless = *codec->encodePng(image);
    const std::vector<std::pair<EncodeOptions, std::string>> outputs = {
        {at(5), *recompressPNG(lossless, 5)},
        {at(0), lossless},
        {at(1), *recompressPNG(lossless, 1)},
    };
    for (const auto& [options, expected] : outputs) {
        // Starts empty for each pair, so the preview has to do the one encode and the output has
        // to reuse it.
        ImageEncoder::LosslessPng shared;
        // The reference PNG above and the earlier rounds went through the same counter.
        codec->pngEncodes = 0;
        encoder.encode(image, EncodeFormat::png, at(0, true), dir / "preview.png", shared);
        encoder.encode(image, EncodeFormat::png, options, dir / "out.png", shared);
        EXPECT_EQ(codec->pngEncodes, 1) << options.level;
        EXPECT_EQ(readWholeFile(dir / "preview.png"), lossless);
        EXPECT_EQ(readWholeFile(dir / "out.png"), expected) << options.level;
    }
    ImageEncoder::LosslessPng shared;
    encoder.encode(image, EncodeFormat::png, at(0), dir / "preview.png", shared);
    // Reset after the preview has filled the shared PNG, so the 1 below is the resized image's own
    // encode.
    codec->pngEncodes = 0;
    encoder.encode(image, EncodeFormat::png, sized(5, {20, 12}), dir / "small.png", shared);
    EXPECT_EQ(codec->pngEncodes, 1);
    EXPECT_EQ(test::decodeWithLibpng(*readWholeFile(dir / "small.png"))->width, 20);
    EXPECT_EQ(readWholeFile(dir / "preview.png"), lossless);
}

TEST_F(ImageEncoderTest, LevelZeroAndLevelThreeDecodeToTheSamePixels) {
    const std::string plain = encodeToBytes(EncodeFormat::png, at(0), "a.png");
    const std::string smaller = encodeToBytes(EncodeFormat::png, at(3), "b.png");
    auto a = test::decodeWithLibpng(plain);
    auto b = test::decodeWithLibpng(smaller);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->rgba, b->rgba);
    EXPECT_EQ(b->rgba, image.rgba);
    // Only the image data differs, and it is one chunk.
    std::vector<std::string> before, after;
    const auto plainChunks = test::readChunks(plain).value_or(std::vector<test::PngChunk>{});
    const auto smallerChunks = test::readChunks(smaller).value_or(std::vector<test::PngChunk>{});
    // Image data is reduced to its chunk type, while other chunks keep their content, so those
    // must match byte for byte.
    for (const auto& c : plainChunks) before.push_back(c.type == "IDAT" ? "IDAT" : c.type + c.data);
    for (const auto& c : smallerChunks) after.push_back(c.type == "IDAT" ? "IDAT" : c.type + c.data);
    // Folds a run of image data chunks into one. The re-deflated list is not folded, so that file
    // must really hold a single such chunk.
    before.erase(std::unique(before.begin(), before.end()), before.end());
    EXPECT_EQ(after, before);
}

TEST_F(ImageEncoderTest, PaletteFailureFallsBackToRedeflatedLossless) {
    // A buffer that does not match the size: the readback fails, the scripted lossless bytes are used.
    const std::string lossless = *codec->encodePng(image);
    // Taken from the intact image before the buffer is cut, so the fallback has valid bytes to
    // work on.
    codec->pngOverride = lossless;
    // A 40 by 24 image needs 40 * 24 * 4 = 3840 bytes.
    image.rgba.resize(10);
    test::LogCapture log;
    // The fallback keeps the requested level: the lossless PNG is re-deflated at 8, not at the
    // highest lossless level, 5.
    EXPECT_EQ(encodeToBytes(EncodeFormat::png, at(8)), recompressPNG(lossless, 8));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[WARN][PngQuantizer] failed to extract RGBA",
                                                     "[WARN][Encoder] PngQuantizer failed at level=8, fallback to lossless"}));
}

// Quality is 1 minus a tenth of the level, held between 0 and 1: level 3 gives 0.7, level -2 gives
// 1.0 and level 11 gives 0.0.
TEST_F(ImageEncoderTest, JpegQualityFollowsTheLevelRule) {
    const std::vector<std::pair<int, double>> table = {{-2, 1.0}, {0, 1.0}, {1, 0.9}, {2, 0.8}, {3, 0.7}, {4, 0.6},
                                                       {5, 0.5},  {6, 0.4}, {7, 0.3}, {8, 0.2}, {9, 0.1}, {10, 0.0},
                                                       {11, 0.0}};
    for (auto [level, q] : table) {
        // Cleared for each level, so the size check below proves exactly one JPEG encode per call.
        codec->jpegQualities.clear();
        const std::string jpeg = encodeToBytes(EncodeFormat::jpeg, at(level, true));
        ASSERT_EQ(codec->jpegQualities.size(), 1u);
        EXPECT_DOUBLE_EQ(codec->jpegQualities[0], q) << level;
        EXPECT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
    }
    // Compared exactly, unlike the table above, so arithmetic that lands one rounding step beside
    // 0.7 fails here.
    EXPECT_EQ(ImageEncoder::quality(3), 0.7);
    EXPECT_EQ(ImageEncoder::quality(10), 0.0);
}

TEST_F(ImageEncoderTest, WebPQualityAndItsFailureLine) {
    // Each text serves twice: parsed as the expected quality, and as the one-decimal form printed
    // in the log line.
    const std::vector<std::pair<int, const char*>> table = {
        {-1, "100.0"}, {0, "100.0"}, {1, "90.0"}, {2, "80.0"}, {3, "70.0"}, {5, "50.0"}, {6, "40.0"},
        {7, "30.0"},   {8, "20.0"},  {9, "10.0"}, {10, "0.0"}, {13, "0.0"}};
    // The zero width makes the WebP encode fail at every level, while the height of 4 shows that
    // the log prints the real size.
    Image empty;
    empty.width = 0;
    empty.height = 4;
    for (const auto& [level, q] : table) {
        EXPECT_EQ(ImageEncoder::webpQuality(level), std::stof(q)) << level;
        test::LogCapture log;
        // The level is captured by an initializer because lambdas could not capture a structured
        // binding directly before C++20.
        const Error error =
            thrownBy([&, level = level] { encoder.encode(empty, EncodeFormat::webp, at(level), dir / "never.webp"); });
        EXPECT_EQ(error.domain, "ImageEncoder");
        EXPECT_EQ(error.code, -3);
        EXPECT_EQ(error.description, "WebPEncoder failed");
        // The inner encoder logs its reason first, then the caller adds level and quality. No
        // further lines are allowed.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "[WARN][WebP] invalid size 0x4",
                                   "[WARN][Encoder] WebPEncoder.encode returned nil (level=" + std::to_string(level) +
                                       ", q=" + q + ", 0x4)"}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "never.webp"));

    const std::string webp = encodeToBytes(EncodeFormat::webp, at(2));
    // A WebP file is a RIFF container: the tag, 4 bytes of length, then the form type at offset 8.
    EXPECT_EQ(webp.substr(0, 4), "RIFF");
    EXPECT_EQ(webp.substr(8, 4), "WEBP");
}

TEST_F(ImageEncoderTest, FailuresCarryTheirCodes) {
    // Sets the outer layer with an empty inner value, so the codec reports failure instead of
    // encoding.
    codec->pngOverride = std::optional<std::string>{};
    Error error = thrownBy([&] { encoder.encode(image, EncodeFormat::png, at(2), dir / "a.png"); });
    EXPECT_EQ(error.code, -2);
    EXPECT_EQ(error.description, "finalize failed");

    // An image without pixels makes the JPEG codec throw. The encoder wraps that in its own error
    // and keeps the codec's as the underlying one.
    error = thrownBy([&] { encoder.encode(Image{}, EncodeFormat::jpeg, at(3), dir / "a.jpg"); });
    EXPECT_EQ(error.domain, "ImageEncoder");
    EXPECT_EQ(error.code, -2);
    ASSERT_TRUE(error.underlying);
    EXPECT_EQ(error.underlying->domain, "ImageCodec");
    EXPECT_FALSE(std::filesystem::exists(dir / "a.jpg"));

    // Write failures of the encoder's own bytes pass through unchanged.
    codec->pngOverride.reset();
    for (const auto format : {EncodeFormat::png, EncodeFormat::jpeg}) {
        for (bool atomic : {false, true}) {
            // The parent folder does not exist and is not created, so the write fails in both
            // modes. The domain stays POSIX, not the encoder's own.
            error = thrownBy([&] { encoder.encode(image, format, at(0, atomic), dir / "missing" / "b"); });
            EXPECT_EQ(error.domain, "POSIX") << atomic;
        }
    }
}

// The exports write the bytes themselves: the same bytes as the file the encoder writes.
TEST_F(ImageEncoderTest, TheBytesInMemoryAreTheFilesBytes) {
    for (const auto format : {EncodeFormat::png, EncodeFormat::jpeg, EncodeFormat::webp}) {
        // For PNG these levels take the three routes: unchanged, re-deflated and palette.
        for (int level : {0, 5, 8}) {
            EXPECT_EQ(encoder.encodedData(image, format, at(level)), encodeToBytes(format, at(level)))
                << toString(format) << " " << level;
        }
    }
}

TEST_F(ImageEncoderTest, AtomicWriteReplacesTheFile) {
    const auto file = dir / "x.png";
    writeWholeFile(file, "old contents that are longer than nothing");
    encoder.encode(image, EncodeFormat::png, at(0, true), file);
    EXPECT_EQ(readWholeFile(file), codec->encodePng(image));
    // A single entry shows that the atomic write left no temporary file beside the result.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);

    // JPEG too.
    const auto jpeg = dir / "x.jpg";
    writeWholeFile(jpeg, "old");
    encoder.encode(image, EncodeFormat::jpeg, at(5, true), jpeg);
    EXPECT_EQ(readWholeFile(jpeg)->substr(0, 2), "\xff\xd8");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
    // The same must hold on failure: the folder count below stays at 2, so neither "no" nor a
    // temporary file was created.
    const Error error = thrownBy([&] { encoder.encode(image, EncodeFormat::jpeg, at(5, true), dir / "no" / "y.jpg"); });
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 2);
}

TEST_F(ImageEncoderTest, TargetSizeAndBackground) {
    const auto decodeOut = [&](EncodeOptions options) {
        return test::decodeWithLibpng(encodeToBytes(EncodeFormat::png, options));
    };
    // Halves round up, so 99.5 becomes 100 and 10.5 becomes 11; rounding to even would give 10.
    auto resized = decodeOut(sized(0, {99.5, 10.5}));
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->width, 100);
    EXPECT_EQ(resized->height, 11);

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Unusable sizes leave the image at its own size instead of failing: 0.4 rounds to 0, 3e9
    // exceeds a 32-bit int, and 2e5 by 2e5 fits on each side but makes 4e10 pixels.
    for (TargetSize size : {TargetSize{0.4, 30}, TargetSize{30, -2}, TargetSize{nan, 10}, TargetSize{10, inf},
                            TargetSize{3e9, 10}, TargetSize{2e5, 2e5}}) {
        auto unchanged = decodeOut(sized(0, size));
        ASSERT_TRUE(unchanged) << size.width << "x" << size.height;
        EXPECT_EQ(unchanged->rgba, image.rgba) << size.width << "x" << size.height;
    }

    // Halving 24 rows to 12 shrinks the transparent strip from 4 rows to 2, so the first pixel
    // still lies inside it.
    auto flat = decodeOut(sized(4, {20, 12}, RGBAColor{1, 1, 1, 1}));
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->width, 20);
    // Starts at the first alpha byte and steps by pixel: a background must leave the image fully
    // opaque.
    for (size_t i = 3; i < flat->rgba.size(); i += 4) ASSERT_EQ(flat->rgba[i], 255) << i;
    // The transparent top rows became the background colour.
    EXPECT_EQ(std::vector<uint8_t>(flat->rgba.begin(), flat->rgba.begin() + 4), (std::vector<uint8_t>{255, 255, 255, 255}));
}

TEST_F(ImageEncoderTest, ImageInfoOfAWrittenFile) {
    const auto file = dir / "info.png";
    // A palette level, so the size and type are read from an indexed PNG.
    encoder.encode(image, EncodeFormat::png, at(6), file);
    auto info = encoder.imageInfo(file.string());
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["width"], 40);
    EXPECT_EQ((*info)["height"], 24);
    EXPECT_EQ((*info)["format"], "public.png");
    EXPECT_EQ((*info)["size"], static_cast<int64_t>(std::filesystem::file_size(file)));

    // Declared before the encoder whose callback refers to it, so it outlives that callback.
    std::vector<std::string> reported;
    ImageEncoder reporting(codec, [&](const std::filesystem::path& path, const Error&) { reported.push_back(path); });
    // A file that cannot be read gives an empty result and exactly one report, carrying the path
    // that was asked for.
    EXPECT_FALSE(reporting.imageInfo((dir / "gone.png").string()));
    EXPECT_EQ(reported, std::vector<std::string>{(dir / "gone.png").string()});
}

}  // namespace
}  // namespace qiro
