/*
 * Builds images with the codec's encoders or with fixture builders, reads them back and compares
 * pixels, sizes, orientation, resolution and type with known values. Bytes go straight to
 * decodeData or readImageProperties, or first into a file in the test's own TempDir where
 * decodeFile, properties or thumbnail is under test. Damaged input is made by cutting or patching
 * an intact fixture at fixed offsets, so those offsets depend on the layout that the encoders and
 * builders write. The tests share no state and can run in any order.
 */
#include "support/ImageLayerFixtures.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "imaging/ImagePixels.h"
#include "platform/linux/ExifReader.h"
#include "platform/linux/ImageHeaderReader.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qiro {
namespace {

using test::near;
using test::pixelAt;
using test::TempDir;

// ---- codecs ----------------------------------------------------------------------------------------------

TEST(ImageCodecRoundTrip, PngIsLosslessForStraightAndPremultipliedImages) {
    LinuxImageCodec codec;
    Image source = test::patternImage(13, 9);
    // Bytes 3 and 7 are the alphas of the first two pixels. The whole buffer is compared below, so
    // the colour stored under a fully transparent pixel has to survive as well.
    source.rgba[3] = 0;
    source.rgba[7] = 77;
    const auto png = codec.encodePng(source);
    ASSERT_TRUE(png);
    const auto decoded = codec.decodeData(*png);
    ASSERT_TRUE(decoded);
    EXPECT_FALSE(decoded->premultiplied);
    EXPECT_EQ(decoded->width, 13);
    EXPECT_EQ(decoded->height, 9);
    EXPECT_EQ(decoded->rgba, source.rgba);

    // Premultiplying rounds, and at alpha 0 it loses the colour altogether, so the result is
    // compared with the premultiplied image turned back to straight and not with `source`.
    const Image premultiplied = toPremultipliedRGBA(source);
    const auto fromPremultiplied = codec.decodeData(*codec.encodePng(premultiplied));
    ASSERT_TRUE(fromPremultiplied);
    EXPECT_EQ(fromPremultiplied->rgba, toStraightRGBA(premultiplied).rgba);

    // An image without pixels gives an empty result here, where encodeJpeg throws.
    EXPECT_FALSE(codec.encodePng(Image{}));
}

TEST(ImageCodecRoundTrip, JpegWritesQuality72DpiAndDropsAlphaOverBlack) {
    TempDir dir;
    LinuxImageCodec codec;
    Image source = test::solidImage(16, 16, 40, 160, 220);
    for (int y = 0; y < 16; ++y) {
        // Columns 0 to 7 stay opaque, 8 to 11 become fully transparent and 12 to 15 get alpha 128.
        // The colour bytes are left alone, so a encoder that ignored alpha would show the same
        // colour everywhere.
        for (int x = 8; x < 16; ++x) source.rgba[(y * 16 + x) * 4 + 3] = x < 12 ? 0 : 128;
    }
    const auto file = dir / "out.jpg";
    writeWholeFile(file, codec.encodeJpeg(source, 1.0));
    const auto decoded = codec.decodeFile(file);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 16);
    EXPECT_TRUE(near(pixelAt(*decoded, 2, 2), {40, 160, 220, 255}, 3));
    EXPECT_TRUE(near(pixelAt(*decoded, 9, 2), {0, 0, 0, 255}, 3));     // transparent: black
    // Over black a colour is scaled by alpha / 255: 40, 160 and 220 at alpha 128 give about 20, 80
    // and 110. The tolerance of 3 allows for JPEG's own loss.
    EXPECT_TRUE(near(pixelAt(*decoded, 14, 2), {20, 80, 110, 255}, 3));  // half alpha: half way to black

    // The same picture given premultiplied compresses to the same bytes.
    writeWholeFile(dir / "premultiplied.jpg", codec.encodeJpeg(toPremultipliedRGBA(source), 1.0));
    EXPECT_EQ(readWholeFile(dir / "premultiplied.jpg"), readWholeFile(file));

    const auto props = codec.properties(file);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->typeIdentifier, "public.jpeg");
    EXPECT_EQ(props->dpiWidth, 72.0);
    EXPECT_EQ(props->dpiHeight, 72.0);

    // Lower quality, smaller file; out-of-range qualities are clamped, not refused.
    const Image noisy = test::patternImage(64, 64);
    // A detailed pattern is used because a plain colour would take about the same space at any
    // quality. The value 7.5 has to act as 1.0, which shows as equal file sizes.
    writeWholeFile(dir / "high.jpg", codec.encodeJpeg(noisy, 1.0));
    writeWholeFile(dir / "low.jpg", codec.encodeJpeg(noisy, 0.0));
    writeWholeFile(dir / "clamped.jpg", codec.encodeJpeg(noisy, 7.5));
    EXPECT_LT(std::filesystem::file_size(dir / "low.jpg"), std::filesystem::file_size(dir / "high.jpg"));
    EXPECT_EQ(std::filesystem::file_size(dir / "clamped.jpg"), std::filesystem::file_size(dir / "high.jpg"));
}

// encodeJpeg returns the bytes themselves and has no empty result to signal failure with, so an
// image without pixels is reported by an exception.
TEST(ImageCodecRoundTrip, JpegEncodingWithoutPixelsThrows) {
    LinuxImageCodec codec;
    EXPECT_THROW(codec.encodeJpeg(Image{}, 0.8), ErrorException);
}

TEST(ImageCodecRoundTrip, GifFirstFrameWithTransparencyAndInterlace) {
    LinuxImageCodec codec;
    std::vector<uint8_t> indices(8 * 9);
    // i / 8 is the row and i % 8 the column, so the four indices run in diagonals and neighbouring
    // rows differ; interlaced rows put back in the wrong order would be noticed.
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>((i / 8 + i % 8) % 4);
    for (bool interlace : {false, true}) {
        // Index 3 is the transparent one, which is why the fourth expected colour is all zero.
        // Nine rows give the first interlace pass, which takes every eighth row, two rows: 0 and
        // 8.
        const auto decoded = codec.decodeData(test::gifFile(8, 9, indices, 3, interlace));
        ASSERT_TRUE(decoded) << interlace;
        ASSERT_EQ(decoded->width, 8);
        ASSERT_EQ(decoded->height, 9);
        const std::array<int, 4> colours[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}};
        for (int y = 0; y < 9; ++y) {
            for (int x = 0; x < 8; ++x) EXPECT_EQ(pixelAt(*decoded, x, y), colours[(x + y) % 4]) << x << "," << y;
        }
    }
}

TEST(ImageCodecRoundTrip, WebpLosslessAndLossyDecode) {
    LinuxImageCodec codec;
    Image source = test::patternImage(10, 6, 200);
    const auto lossless = codec.decodeData(test::webpLossless(source));
    ASSERT_TRUE(lossless);
    // Lossless means exact equality, alpha of 200 included. The lossy image below is one plain
    // colour, so a tolerance of 4 is enough wherever it is sampled.
    EXPECT_EQ(lossless->rgba, source.rgba);

    const auto lossy = codec.decodeData(test::webpLossy(test::solidImage(32, 16, 90, 180, 30), 90));
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->width, 32);
    EXPECT_TRUE(near(pixelAt(*lossy, 5, 5), {90, 180, 30, 255}, 4));
}

TEST(ImageCodecRoundTrip, BmpUncompressedBitmaps) {
    LinuxImageCodec codec;
    // Turns a failed decode into an empty vector, so the comparison fails with a message where
    // dereferencing an empty optional would be undefined.
    const auto pixels = [&codec](const std::string& bmp) {
        const auto image = codec.decodeData(bmp);
        return image ? image->rgba : std::vector<uint8_t>{};
    };
    const Image opaque = test::patternImage(5, 3);
    EXPECT_EQ(pixels(test::bmpFile(opaque, 0)), opaque.rgba);
    // At 24 bits a row of 5 pixels takes 15 bytes and is padded to 16, so a reader that does not
    // skip the padding shifts the rows that follow.
    EXPECT_EQ(pixels(test::bmpFile(opaque, 0, 24, true)), opaque.rgba);
    const Image translucent = test::patternImage(5, 3, 90);
    EXPECT_EQ(pixels(test::bmpFile(translucent, 0, 32, true)), translucent.rgba);
    // Alpha bytes that are all zero are unused: the bitmap is opaque.
    EXPECT_EQ(pixels(test::bmpFile(test::patternImage(5, 3, 0), 0, 32)), opaque.rgba);
    // A 1-bit bitmap with a two-entry palette: black, then white.
    std::string mono = test::bmpFile(test::solidImage(3, 2, 0, 0, 0), 0);
    // Keeps only the headers: 14 bytes of file header and 40 of info header. Palette and pixel
    // rows are then appended by hand.
    mono = mono.substr(0, 54);
    // Byte 10 is the low byte of the offset to the pixel data. It becomes 62, past two palette
    // entries of 4 bytes each, and the higher bytes stay 0.
    mono[10] = 54 + 8;  // pixel data after the palette
    // Byte 28 is the low byte of the bits per pixel.
    mono[28] = 1;
    mono += std::string("\0\0\0\0\xff\xff\xff\0", 8);
    // Each row is padded to 4 bytes and the leftmost pixel is the highest bit: 0xa0 is 1010 0000
    // and 0x40 is 0100 0000. Rows are stored from the bottom up.
    mono += std::string("\xa0\0\0\0\x40\0\0\0", 8);  // bottom row 1 0 1, top row 0 1 0
    const auto decoded = codec.decodeData(mono);
    ASSERT_TRUE(decoded);
    std::string bits;
    for (size_t i = 0; i < decoded->rgba.size(); i += 4) bits.push_back(decoded->rgba[i] ? '1' : '0');
    // The decoded image starts with the top row, so 010 comes before 101, the reverse of the order
    // in the file.
    EXPECT_EQ(bits, "010101");
    // Pixel data that runs past the end of the file gives nothing.
    const std::string full = test::bmpFile(opaque, 0);
    EXPECT_FALSE(codec.decodeData(full.substr(0, full.size() - 1)));
}

// ---- orientation -----------------------------------------------------------------------------------------

TEST(ImageOrientation, EveryExifOrientationShowsTheImageUpright) {
    // Source 3x2:  A B C      labels are the pixels' red values
    //              D E F
    Image source = test::solidImage(3, 2, 0, 0, 0);
    // Byte i * 4 is the red value of pixel i, so the six pixels read "ABCDEF" row by row. PNG
    // keeps these values exact, which lets them serve as labels.
    for (int i = 0; i < 6; ++i) source.rgba[static_cast<size_t>(i) * 4] = static_cast<uint8_t>('A' + i);
    // Maps each orientation to the upright width and the labels row by row. Orientation 6 turns
    // clockwise: the left column read upwards, D then A, becomes the top row, giving "DA", "EB",
    // "FC" at width 2. Orientations 5 to 8 swap the sides.
    const std::map<int, std::pair<int, std::string>> expected = {
        {1, {3, "ABCDEF"}}, {2, {3, "CBAFED"}}, {3, {3, "FEDCBA"}}, {4, {3, "DEFABC"}},
        {5, {2, "ADBECF"}}, {6, {2, "DAEBFC"}}, {7, {2, "FCEBDA"}}, {8, {2, "CFBEAD"}},
    };
    LinuxImageCodec codec;
    const std::string png = *codec.encodePng(source);
    for (const auto& [orientation, want] : expected) {
        const auto decoded = codec.decodeData(test::pngWithOrientation(png, orientation));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, want.first) << orientation;
        std::string labels;
        for (size_t i = 0; i < decoded->rgba.size(); i += 4) labels.push_back(static_cast<char>(decoded->rgba[i]));
        EXPECT_EQ(labels, want.second) << "orientation " << orientation;
    }
    // Values outside 1...8 change nothing.
    EXPECT_EQ(applyOrientation(source, 9).rgba, source.rgba);
}

TEST(ImageOrientation, JpegExifOrientationTurnsDecodeAndThumbnail) {
    TempDir dir;
    LinuxImageCodec codec;
    // Left half red, right half blue; orientation 6 turns it clockwise, so red ends on top.
    Image source = test::solidImage(64, 32, 255, 0, 0);
    for (int y = 0; y < 32; ++y) {
        for (int x = 32; x < 64; ++x) {
            // Only red and blue change; green and alpha keep the values from solidImage.
            source.rgba[(y * 64 + x) * 4] = 0;
            source.rgba[(y * 64 + x) * 4 + 2] = 255;
        }
    }
    writeWholeFile(dir / "plain.jpg", codec.encodeJpeg(source, 0.95));
    // The encoder's file has no turn in it, so the orientation is added as an EXIF block
    // afterwards and the stored pixels stay as they were.
    const std::string jpeg = test::jpegWithExif(*readWholeFile(dir / "plain.jpg"), test::exifBlock(6));
    writeWholeFile(dir / "turned.jpg", jpeg);

    const auto props = codec.properties(dir / "turned.jpg");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->orientation, 6);
    EXPECT_EQ(props->width, 64);  // the stored size, before turning

    const auto decoded = codec.decodeFile(dir / "turned.jpg");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 32);
    EXPECT_EQ(decoded->height, 64);
    // Both samples lie 24 rows from the colour change at row 32, out of reach of the blur that
    // compression leaves along the edge.
    EXPECT_TRUE(near(pixelAt(*decoded, 16, 8), {255, 0, 0, 255}, 8));
    EXPECT_TRUE(near(pixelAt(*decoded, 16, 56), {0, 0, 255, 255}, 8));

    // The limit applies to the upright size: 32 x 64 shrinks by 4 to 8 x 16. Without the turn the
    // result would be 16 x 8.
    const auto thumb = codec.thumbnail(dir / "turned.jpg", 16);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 8);
    EXPECT_EQ(thumb->height, 16);
    EXPECT_TRUE(near(pixelAt(*thumb, 4, 2), {255, 0, 0, 255}, 8));
}

// ---- thumbnails ------------------------------------------------------------------------------------------

TEST(ImageThumbnail, LongerSideAtMostTheLimitAndNeverEnlarged) {
    TempDir dir;
    LinuxImageCodec codec;
    struct Case {
        int width, height, thumbWidth, thumbHeight;
    };
    // The sides scale by 256 / longer side and are rounded: 300 x 1000 gives 76.8, so 77. 100 x 50
    // and 256 x 10 are within the limit and stay as they are. 2000 x 3 would give 0.38, but a side
    // is never less than 1.
    for (const Case& c : {Case{1000, 750, 256, 192}, Case{300, 1000, 77, 256}, Case{100, 50, 100, 50},
                          Case{256, 10, 256, 10}, Case{2000, 3, 256, 1}}) {
        const auto file = dir / ("t" + std::to_string(c.width) + "x" + std::to_string(c.height) + ".png");
        writeWholeFile(file, *codec.encodePng(test::solidImage(c.width, c.height, 10, 200, 30)));
        // Called without a limit, so this also fixes the default at 256.
        const auto thumb = codec.thumbnail(file);
        ASSERT_TRUE(thumb) << file;
        EXPECT_EQ(thumb->width, c.thumbWidth) << file;
        EXPECT_EQ(thumb->height, c.thumbHeight) << file;
        EXPECT_FALSE(thumb->premultiplied);
        EXPECT_TRUE(near(pixelAt(*thumb, thumb->width / 2, thumb->height / 2), {10, 200, 30, 255}, 1));
    }
    // A large JPEG goes through the decoder's own downscaling and still lands on the exact size.
    writeWholeFile(dir / "big.jpg", codec.encodeJpeg(test::solidImage(2000, 1200, 200, 100, 50), 0.9));
    const auto thumb = codec.thumbnail(dir / "big.jpg");
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->width, 256);
    // 1200 * 256 / 2000 is 153.6, rounded to 154. Downscaling in the JPEG decoder works in coarse
    // steps, so a further resize has to reach this size.
    EXPECT_EQ(thumb->height, 154);
    EXPECT_TRUE(near(pixelAt(*thumb, 100, 70), {200, 100, 50, 255}, 4));
    // A limit of 0 leaves no possible size, and the answer is an empty result.
    EXPECT_FALSE(codec.thumbnail(dir / "big.jpg", 0));
}

// ---- properties ------------------------------------------------------------------------------------------

TEST(ImageProperties, EveryFormatFromItsHeaders) {
    LinuxImageCodec codec;
    // Shared by the PNG cases, which add chunks to it; the plain case shows that no resolution or
    // orientation is made up when the file has none.
    const std::string png = *codec.encodePng(test::patternImage(800, 600));
    struct Case {
        const char* name;
        std::string data;
        int width, height;
        // Expected for both axes and compared exactly. An empty value means that the file gives no
        // usable resolution.
        std::optional<double> dpi;
        std::optional<int> orientation;
        const char* type;
        const char* mime;
    };
    const Image small = test::patternImage(5, 3);
    // PNG and BMP store pixels per metre, and the result is expected as a whole number: 5669 *
    // 0.0254 is 143.99 and gives 144, 2835 gives 72 and 3780 gives 96. In the aspect-only case the
    // unit byte is 0, so the same 5669 is a ratio and yields no dpi.
    const Case cases[] = {
        {"png", png, 800, 600, std::nullopt, std::nullopt, "public.png", "image/png"},
        {"png 144 dpi", test::pngWithChunks(png, test::physChunk(5669, 5669)), 800, 600, 144.0, std::nullopt,
         "public.png", "image/png"},
        {"png 72 dpi, orientation", test::pngWithChunks(png, test::physChunk(2835, 2835) + test::pngChunk("eXIf", test::exifBlock(3))),
         800, 600, 72.0, 3, "public.png", "image/png"},
        {"png aspect only", test::pngWithChunks(png, test::physChunk(5669, 5669, 0)), 800, 600, std::nullopt,
         std::nullopt, "public.png", "image/png"},
        {"gif", test::gifFile(5, 3, std::vector<uint8_t>(15, 1)), 5, 3, std::nullopt, std::nullopt,
         "com.compuserve.gif", "image/gif"},
        {"webp lossless", test::webpLossless(small), 5, 3, std::nullopt, std::nullopt, "org.webmproject.webp",
         "image/webp"},
        {"webp lossy", test::webpLossy(small, 80), 5, 3, std::nullopt, std::nullopt, "org.webmproject.webp",
         "image/webp"},
        {"webp extended, orientation", test::webpWithExif(test::webpLossless(small), 5, 3, test::exifBlock(8)), 5, 3,
         std::nullopt, 8, "org.webmproject.webp", "image/webp"},
        {"bmp", test::bmpFile(small, 3780), 5, 3, 96.0, std::nullopt, "com.microsoft.bmp", "image/bmp"},
        {"tiff", test::tiffFile(7, 4, 5), 7, 4, 300.0, 5, "public.tiff", "image/tiff"},
    };
    for (const Case& c : cases) {
        const auto props = readImageProperties(c.data);
        ASSERT_TRUE(props) << c.name;
        EXPECT_EQ(props->width, c.width) << c.name;
        EXPECT_EQ(props->height, c.height) << c.name;
        EXPECT_EQ(props->dpiWidth, c.dpi) << c.name;
        EXPECT_EQ(props->dpiHeight, c.dpi) << c.name;
        EXPECT_EQ(props->orientation, c.orientation) << c.name;
        EXPECT_EQ(props->typeIdentifier, c.type) << c.name;
        EXPECT_EQ(props->mime, c.mime) << c.name;
    }
}

TEST(ImageProperties, JpegResolutionFromJfifElseExif) {
    TempDir dir;
    LinuxImageCodec codec;
    writeWholeFile(dir / "a.jpg", codec.encodeJpeg(test::patternImage(6, 4), 0.8));
    std::string jpeg = *readWholeFile(dir / "a.jpg");
    // JFIF density in dots per centimetre: 118 dpcm is 299.72 dpi.
    std::string dpcm = jpeg;
    // Guards the offsets patched below. "JFIF\0" starts at 6, after the start marker, the segment
    // marker and its length; two version bytes follow, then the unit at 13, the horizontal density
    // at 14 and 15 and the vertical at 16 and 17.
    ASSERT_EQ(dpcm.substr(6, 5), std::string("JFIF\0", 5));
    // Unit 2 is dots per centimetre. The densities are big-endian, so 0 and 118 make 118.
    dpcm[13] = 2;
    dpcm[14] = 0, dpcm[15] = 118, dpcm[16] = 0, dpcm[17] = 118;
    EXPECT_DOUBLE_EQ(*readImageProperties(dpcm)->dpiWidth, 118 * 2.54);
    // JFIF without units: the EXIF resolution counts.
    std::string aspectOnly = jpeg;
    // Unit 0 means that the densities are only an aspect ratio, which must not be taken for a
    // resolution.
    aspectOnly[13] = 0;
    const auto props = readImageProperties(test::jpegWithExif(aspectOnly, test::exifBlock(1, 240)));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->dpiWidth, 240.0);
    EXPECT_EQ(props->dpiHeight, 240.0);
    EXPECT_EQ(props->orientation, 1);
    // EXIF unit 3 is the centimetre, so 100 becomes 100 * 2.54 = 254 dpi. Unit 1 in the next line
    // means no unit, so that resolution is left out.
    EXPECT_EQ(readImageProperties(test::jpegWithExif(aspectOnly, test::exifBlock(0, 100, 3)))->dpiWidth, 254.0);
    EXPECT_FALSE(readImageProperties(test::jpegWithExif(aspectOnly, test::exifBlock(0, 100, 1)))->dpiWidth);
}

// The PNG with its IHDR data replaced (with a valid CRC).
std::string withIhdr(const std::string& png, const std::string& ihdr) {
    // Offsets 8 and 33 enclose the original IHDR chunk of 4 + 4 + 13 + 4 = 25 bytes. As the new
    // checksum is right, a reader that refuses the result does so because of the values in it.
    return png.substr(0, 8) + test::pngChunk("IHDR", ihdr) + png.substr(33);
}

// Works on its own copy, so calls can be nested to change several bytes and the fixture stays
// intact. `offset` has to be inside the data.
std::string withByte(std::string data, size_t offset, char value) {
    data[offset] = value;
    return data;
}

TEST(ImageProperties, TruncatedAndCorruptHeadersGiveNothing) {
    TempDir dir;
    LinuxImageCodec codec;
    // In a PNG the IHDR data starts at 16 with the width, the height follows at 20, and the
    // checksum fills 29 to 32. Cutting at 20 leaves a width without a height; changing byte 32
    // breaks only the checksum.
    const std::string png = *codec.encodePng(test::patternImage(4, 3));
    writeWholeFile(dir / "a.jpg", codec.encodeJpeg(test::patternImage(4, 3), 0.8));
    const std::string jpeg = *readWholeFile(dir / "a.jpg");
    // The version ends at byte 5, and the width is little-endian at 6 and 7. Both of its bytes are
    // cleared to make it zero.
    const std::string gif = test::gifFile(2, 2, {0, 1, 2, 3});
    // The RIFF header takes 12 bytes and the chunk header 8, so the VP8L data starts at 20 with
    // its signature byte. Byte 8 is in the "WEBP" tag and byte 15 is the last letter of the
    // chunk's name.
    const std::string webp = test::webpLossless(test::patternImage(4, 3));
    // The lossy data also starts at 20. The lowest bit of its first byte is 0 for a key frame, so
    // setting it turns the picture into one that cannot stand alone; the start code follows at 23.
    const std::string vp8 = test::webpLossy(test::patternImage(4, 3), 80);
    // BMP numbers are little-endian. Byte 14 starts the info header's size and 17 is its top byte,
    // so a 1 there adds 16,777,216. Byte 21 is the top byte of the width, where 0x80 sets the
    // sign, and the height starts at 22.
    const std::string bmp = test::bmpFile(test::patternImage(4, 3), 0);
    // The TIFF is big-endian: byte 3 ends the magic number 42, and bytes 4 to 7 hold the offset of
    // the first directory. A 2 in byte 7 points back into the 8-byte header, and 0x7f in byte 4
    // points far past the end.
    const std::string tiff = test::tiffFile(4, 3, 1);
    // FF C0 marks a baseline frame header. After the marker come 2 bytes of length and 1 of
    // precision, so the height is at sof + 5 and sof + 6, and a cut at sof + 6 splits it.
    const size_t sof = jpeg.find("\xff\xc0");
    // A missing marker would give npos, and substr(0, npos) would put the whole valid file into
    // the table as a damaged one.
    ASSERT_NE(sof, std::string::npos);

    // In the JPEG case with segment length 1 the value is impossible because the length counts its
    // own two bytes; a walk that trusted it would step backwards or stay in place.
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"one byte", "\x89"},
        {"text", "hello, this is not an image at all"},
        {"png signature only", png.substr(0, 8)},
        {"png inside IHDR", png.substr(0, 20)},
        {"png IHDR without CRC", png.substr(0, 29)},
        {"png IHDR CRC wrong", withByte(png, 32, static_cast<char>(png[32] ^ 1))},
        {"png zero width", withIhdr(png, (std::string("\0\0\0\0\0\0\0\3\x08\x06\0\0\0", 13)))},
        {"png width above 2^31", withIhdr(png, (std::string("\x80\0\0\0\0\0\0\3\x08\x06\0\0\0", 13)))},
        {"png bad depth", withIhdr(png, (std::string("\0\0\0\4\0\0\0\3\x07\x06\0\0\0", 13)))},
        {"png first chunk not IHDR", png.substr(0, 8) + test::pngChunk("tEXt", "a") + png.substr(8)},
        {"jpeg start only", jpeg.substr(0, 3)},
        {"jpeg before frame header", jpeg.substr(0, sof)},
        {"jpeg inside frame header", jpeg.substr(0, sof + 6)},
        {"jpeg segment length 1", jpeg.substr(0, 4) + std::string("\0\1", 2) + jpeg.substr(6)},
        {"jpeg scan before frame", std::string("\xff\xd8\xff\xda\0\2", 6) + jpeg.substr(2)},
        {"jpeg zero height", withByte(withByte(jpeg, sof + 5, 0), sof + 6, 0)},
        {"jpeg endless fill", std::string("\xff\xd8") + std::string(500, '\xff')},
        {"gif header only", gif.substr(0, 6)},
        {"gif inside screen", gif.substr(0, 9)},
        {"gif zero width", withByte(withByte(gif, 6, 0), 7, 0)},
        {"gif wrong version", withByte(gif, 4, '5')},
        {"webp RIFF only", webp.substr(0, 12)},
        {"webp inside VP8L", webp.substr(0, 22)},
        {"webp VP8L bad signature", withByte(webp, 20, 0)},
        {"webp not WEBP", withByte(webp, 8, 'X')},
        {"webp unknown chunk", withByte(webp, 15, 'Q')},
        {"webp VP8 bad start code", withByte(vp8, 23, 0)},
        {"webp VP8 not a key frame", withByte(vp8, 20, static_cast<char>(vp8[20] | 1))},
        {"bmp file header only", bmp.substr(0, 14)},
        {"bmp inside info header", bmp.substr(0, 40)},
        {"bmp header size 0", withByte(bmp, 14, 0)},
        {"bmp header size huge", withByte(bmp, 17, 1)},
        {"bmp negative width", withByte(bmp, 21, '\x80')},
        {"bmp zero height", withByte(withByte(bmp, 22, 0), 23, 0)},
        {"tiff header only", tiff.substr(0, 8)},
        {"tiff IFD cut", tiff.substr(0, 20)},
        {"tiff IFD beyond the end", withByte(tiff, 4, '\x7f')},
        {"tiff huge entry count", withByte(withByte(tiff, 8, '\xff'), 9, '\xff')},
        {"tiff wrong magic", withByte(tiff, 3, 43)},
        {"tiff IFD offset inside the header", withByte(tiff, 7, 2)},
    };
    for (const auto& [name, data] : cases) {
        // Each case goes through the header reader, the decoder and the file-based call, which all
        // have to answer with an empty result and no exception.
        EXPECT_FALSE(readImageProperties(data)) << name;
        EXPECT_FALSE(codec.decodeData(data)) << name;
        const auto file = dir / "case.bin";
        writeWholeFile(file, data);
        EXPECT_FALSE(codec.properties(file)) << name;
    }
}

TEST(ImageProperties, CorruptedHeaderValuesLeaveOutOnlyTheirKeys) {
    LinuxImageCodec codec;
    const std::string png = *codec.encodePng(test::patternImage(4, 3));
    // A pHYs of the wrong length and an EXIF block with a bad magic are ignored; the size stays.
    const auto props = readImageProperties(
        test::pngWithChunks(png, test::pngChunk("pHYs", "abc") + test::pngChunk("eXIf", "XX*\0garbage")));
    // Asserted first because the lines below dereference the result: a damaged optional chunk may
    // cost its own value but not the whole answer.
    ASSERT_TRUE(props);
    EXPECT_EQ(props->width, 4);
    EXPECT_FALSE(props->dpiWidth);
    EXPECT_FALSE(props->orientation);
    // EXIF orientation 0 or 9, and a zero denominator, are dropped.
    for (int orientation : {0, 9}) EXPECT_FALSE(readExifTags(test::exifBlock(orientation))->orientation);
    std::string zeroDenominator = test::exifBlock(1, 300);
    // The last four bytes of this block are the denominator of the vertical resolution, so the
    // horizontal one stays valid and has to be kept.
    zeroDenominator.replace(zeroDenominator.size() - 4, 4, std::string(4, '\0'));
    EXPECT_TRUE(readExifTags(zeroDenominator)->xResolution);
    EXPECT_FALSE(readExifTags(zeroDenominator)->yResolution);
}

// Every prefix and many single-byte corruptions of each format must neither crash nor trip the sanitizers, and
// give only answers that could be true.
TEST(ImageProperties, PrefixesAndByteFlipsNeverCrash) {
    TempDir dir;
    LinuxImageCodec codec;
    // encodeJpeg output is used as the base of a fixture below; the EXIF block is added to it
    // there.
    writeWholeFile(dir / "a.jpg", codec.encodeJpeg(test::patternImage(24, 16), 0.8));
    // The PNG, the JPEG and one WebP also carry an orientation, and the PNG a resolution chunk, so
    // damage reaches the code for optional parts as well as the size fields.
    const std::string fixtures[] = {
        test::pngWithChunks(*codec.encodePng(test::patternImage(9, 7)),
                            test::physChunk(5669, 5669) + test::pngChunk("eXIf", test::exifBlock(6, 72))),
        test::jpegWithExif(*readWholeFile(dir / "a.jpg"), test::exifBlock(6, 72)),
        test::gifFile(6, 5, std::vector<uint8_t>(30, 2), 1, true),
        test::webpWithExif(test::webpLossless(test::patternImage(6, 5)), 6, 5, test::exifBlock(3)),
        test::webpLossy(test::patternImage(6, 5), 50),
        test::bmpFile(test::patternImage(3, 2), 2835),
        test::tiffFile(4, 4, 2),
    };
    // Whatever a damaged file gives must still be a possible answer: positive sizes, a valid orientation, a type
    // with its MIME type, pixels that fill the image.
    const auto check = [&codec](std::string_view data, const std::string& what) {
        // No answer at all is fine for damaged data. Size and orientation are optional even in an
        // answer, so each is tested only when present, while type and MIME type have to be there.
        if (const auto p = readImageProperties(data)) {
            EXPECT_TRUE(!p->width || *p->width > 0) << what;
            EXPECT_TRUE(!p->height || *p->height > 0) << what;
            EXPECT_TRUE(!p->orientation || (*p->orientation >= 1 && *p->orientation <= 8)) << what;
            EXPECT_FALSE(p->typeIdentifier.empty() || p->mime.empty()) << what;
        }
        if (const auto image = codec.decodeData(data)) {
            EXPECT_FALSE(image->empty()) << what;
            // A size taken from a damaged header must not disagree with the buffer: callers index
            // rgba by width and height and would run past its end.
            EXPECT_EQ(image->rgba.size(), image->byteCount()) << what;
        }
    };
    for (const std::string& data : fixtures) {
        // The intact file is read, so the damaged copies below start from a file the readers accept.
        const auto intact = readImageProperties(data);
        ASSERT_TRUE(intact && intact->width && intact->height) << data.substr(0, 4);
        // Covers every cut from the empty string to one byte short of the whole file.
        for (size_t n = 0; n < data.size(); ++n) check(std::string_view(data).substr(0, n), "prefix " + std::to_string(n));
        // A fixed seed makes each run damage the same bytes in the same way, so a failure can be
        // repeated from its message.
        uint32_t seed = 12345;
        for (int i = 0; i < 300; ++i) {
            seed = seed * 1103515245u + 12345u;
            std::string bad = data;
            // The low bits of this kind of generator repeat after short periods, so they are
            // shifted out before the position is taken. The new value comes from the top byte.
            const size_t at = (seed >> 8) % bad.size();
            bad[at] = static_cast<char>(seed >> 24);
            check(bad, "byte " + std::to_string(at) + " of " + intact->typeIdentifier);
        }
    }
}

// ---- files that must not be read -------------------------------------------------------------------------

TEST(ImageFiles, FifosDevicesAndFoldersAnswerNothingAtOnce) {
    TempDir dir;
    LinuxImageCodec codec;
    const auto fifo = dir / "pipe.png";
    // Asserted because without the FIFO the path would just be missing, and the loop would pass
    // without testing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With no writer, opening the FIFO for a blocking read would hang this test.
    for (const std::filesystem::path& path : {fifo, std::filesystem::path("/dev/zero"), dir.path(), dir / "missing.png"}) {
        // /dev/zero never reaches an end, so reading it whole would not finish either. The missing
        // file shows that all four kinds of path get the same empty answer.
        EXPECT_FALSE(codec.properties(path)) << path;
        EXPECT_FALSE(codec.decodeFile(path)) << path;
        EXPECT_FALSE(codec.thumbnail(path)) << path;
    }
}

// A 10x10 PNG whose IHDR (with a valid CRC) claims 20000 x 20000.
std::string png20000(const std::string& png) {
    // The 13 bytes of IHDR data start at 16, after the signature, the chunk's length and its type.
    std::string ihdr = png.substr(16, 13);
    // 0x4e20 is 20000, written big-endian for width and height. The last five bytes, from the bit
    // depth on, stay valid, so the size is the only thing wrong.
    ihdr.replace(0, 8, std::string("\0\0\x4e\x20\0\0\x4e\x20", 8));
    return withIhdr(png, ihdr);
}

TEST(ImageFiles, DecodingRefusesImagesAboveThePixelCap) {
    TempDir dir;
    // The first value caps the pixels at 100, inclusive: 10 x 10 just fits, while 11 x 10 = 110
    // and 10 x 11 do not. PNG, GIF, WebP and JPEG are each tried against it.
    LinuxImageCodec small(LinuxImageCodec::Limits{100, uint64_t{1} << 30});
    LinuxImageCodec codec;
    const std::string fits = *codec.encodePng(test::patternImage(10, 10));
    const std::string over = *codec.encodePng(test::patternImage(11, 10));
    EXPECT_TRUE(small.decodeData(fits));
    EXPECT_FALSE(small.decodeData(over));
    EXPECT_TRUE(small.decodeData(test::gifFile(10, 10, std::vector<uint8_t>(100, 0))));
    EXPECT_FALSE(small.decodeData(test::gifFile(10, 11, std::vector<uint8_t>(110, 0))));
    EXPECT_FALSE(small.decodeData(test::webpLossless(test::patternImage(11, 10))));
    writeWholeFile(dir / "over.jpg", codec.encodeJpeg(test::patternImage(11, 10), 0.9));
    EXPECT_FALSE(small.decodeFile(dir / "over.jpg"));
    // The same file decodes under the default limits, so it was the cap that refused it above and
    // not a fault in the file.
    EXPECT_TRUE(codec.decodeFile(dir / "over.jpg"));
    // Properties still come from the header.
    EXPECT_EQ(small.properties(dir / "over.jpg")->width, 11);

    // Headers claiming 20000 x 20000 pixels (400 megapixels) are refused by the default cap before any
    // allocation, while their properties are reported.
    const std::string hugePng = png20000(fits);
    // The data behind the header is only that of a 10 x 10 image, so the claimed size has to be
    // judged from the header before any pixels are read.
    EXPECT_FALSE(codec.decodeData(hugePng));
    EXPECT_EQ(readImageProperties(hugePng)->width, 20000);
}

}  // namespace
}  // namespace qiro
