// Decoding files that claim more than they hold: memory budgets measured in a child process, the JPEG scan limit
// and strict warnings, JPEG header walks of many segments, and the PNG decoder's pixel formats.
#include "platform/linux/ImageHeaderReader.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/ImageBombs.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qiro {
namespace {

using test::TempDir;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a decode or a forked child that follows sees all of it. An existing file of that name
// is replaced, which lets a loop reuse one path.
void writeFile(const std::filesystem::path& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// Returns the number on the first line that begins with `key`, or -1 if there is none. The key has
// to include its colon: for "VmHWM:" and a line "VmHWM:\t    5120 kB", the tab after the key is
// skipped, std::stol skips the blanks, stops at " kB" and gives 5120.
long statusKiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key) + 1));
    }
    return -1;
}

// Sent through a pipe as raw bytes, so it has to stay trivially copyable: a string or pointer
// member would mean nothing in the parent. A peakGrowthMiB of -1 marks a child that reported
// nothing.
struct Outcome {
    bool decoded = false;
    int width = 0, height = 0;
    long peakGrowthMiB = -1;
};

// Runs `work` in a forked child and reports what it gave and how far the child's peak resident size rose
// above its size at the start (the peak is reset first, so earlier tests do not count).
Outcome inChild(const std::function<std::optional<Image>()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        // The child only writes, the parent only reads; each closes the end it does not use.
        close(fds[0]);
        // Writing "5" to clear_refs makes Linux set the peak resident size back to the current
        // one, so VmHWM read just below is the starting size.
        if (const int fd = open("/proc/self/clear_refs", O_WRONLY); fd >= 0) {
            (void)!write(fd, "5", 1);
            close(fd);
        }
        const long before = statusKiB("VmHWM:");
        const auto image = work();
        Outcome outcome;
        outcome.decoded = image.has_value();
        outcome.width = image ? image->width : 0;
        outcome.height = image ? image->height : 0;
        // VmHWM is a high-water mark, so memory that `work` has already given back still counts.
        // Division rounds down to whole MiB: a growth of 62,900 KiB is reported as 61.
        outcome.peakGrowthMiB = (statusKiB("VmHWM:") - before) / 1024;
        (void)!write(fds[1], &outcome, sizeof outcome);
        // Leaves without running the test framework's teardown, static destructors or the flush of
        // stdio buffers copied from the parent; all of these belong to the parent and would
        // otherwise happen twice.
        _exit(0);
    }
    // Has to come before the read: while the parent holds a write end open, a child that dies
    // without reporting would leave the read waiting forever instead of ending it with zero bytes.
    close(fds[1]);
    Outcome outcome;
    // After a failed fork pid is -1 and nothing is read. An Outcome is far smaller than PIPE_BUF,
    // so the child's single write arrives whole and one read is enough; a shorter result counts as
    // no report.
    const bool complete = pid > 0 && read(fds[0], &outcome, sizeof outcome) == static_cast<ssize_t>(sizeof outcome);
    close(fds[0]);
    int status = 0;
    // Reaps the child so that no zombie is left behind. Its exit status is not used; whether a
    // full report arrived decides the result.
    if (pid > 0) waitpid(pid, &status, 0);
    return complete ? outcome : Outcome{};
}

// ---- memory budgets ---------------------------------------------------------------------------------------

// Without budgets each bomb commits 256 MiB to several GiB. Refusing one costs next to nothing in a release
// build; under AddressSanitizer a canvas reserved for rows that never come still commits its shadow (an eighth
// of it, 32 MiB for 8000 x 8000), hence 48 MiB. The large-screen GIF that fits is decoded, and its peak shows
// the measurement sees the image itself (61 MiB) and no copy of it.
TEST(ImageDecodeLimits, BombsAreRefusedOrDecodedWithinTheirBudget) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string data;
        bool decodes;
        // Bounds for peakGrowthMiB, both inclusive. A minimum of 0 suits files that are refused; a
        // minimum above 0 proves that the measurement notices an image that really is built.
        long minMiB, maxMiB;
    };
    // For the last case 4000 x 4000 x 4 is 64,000,000 bytes, or 61.04 MiB, hence the minimum of
    // 61. A second copy would bring the peak to about 122 MiB, above the maximum of 96.
    const Case cases[] = {
        {"anim.webp", test::animatedWebpCanvasBomb(15811, 15811), false, 0, 48},
        {"screen.gif", test::gifScreenBomb(15000, 15000), false, 0, 48},
        {"scal.png", test::pngScaleChunkBomb(), false, 0, 48},
        {"rows.png", test::pngWithFewRows(8000, 8000, 2), false, 0, 48},
        {"cut.jpg", test::jpegClaimingMore(test::greyJpeg(16, 16, false), 8000, 8000), false, 0, 48},
        {"cut-progressive.jpg", test::jpegClaimingMore(test::greyJpeg(16, 16, true), 6000, 6000), false, 0, 48},
        {"big-screen.gif", test::gifScreenBomb(4000, 4000), true, 61, 96},
    };
    LinuxImageCodec codec;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / c.name, c.data);
        // Both entry points are held to the same bounds, each in a child of its own, so memory
        // used by one call cannot hide in the peak of the other.
        for (const bool thumbnail : {false, true}) {
            SCOPED_TRACE(thumbnail ? "thumbnail" : "decode");
            const Outcome outcome = inChild([&] {
                return thumbnail ? codec.thumbnail(dir / c.name, 256) : codec.decodeFile(dir / c.name);
            });
            // A lost report also has `decoded` false, which would look like a correct refusal, so
            // this is checked first and ends the test.
            ASSERT_GE(outcome.peakGrowthMiB, 0) << "the child reported nothing";
            EXPECT_EQ(outcome.decoded, c.decodes);
            EXPECT_GE(outcome.peakGrowthMiB, c.minMiB);
            EXPECT_LE(outcome.peakGrowthMiB, c.maxMiB);
        }
    }
    // The image itself is right: the frame's pixel on a transparent canvas.
    const auto gif = codec.decodeData(test::gifScreenBomb(3, 2));
    ASSERT_TRUE(gif);
    // The first eight bytes are pixels (0,0) and (1,0): the frame's opaque red pixel, then canvas
    // that no frame covers. The children report only sizes, so pixel values are checked here on a
    // small file of the same kind.
    EXPECT_EQ(std::vector<uint8_t>(gif->rgba.begin(), gif->rgba.begin() + 8), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 0, 0}));
    const auto webp = codec.decodeData(test::animatedWebpCanvasBomb(3, 2));
    ASSERT_TRUE(webp);
    EXPECT_EQ(std::vector<uint8_t>(webp->rgba.begin(), webp->rgba.begin() + 8), (std::vector<uint8_t>{10, 200, 30, 255, 0, 0, 0, 0}));
}

TEST(ImageDecodeLimits, BudgetsCountTheFileTheImageAndTheTurnedCopy) {
    const std::string png = test::pngWithFewRows(100, 100, 100);  // 40,000 bytes of pixels
    // Gives the decode and the thumbnail budget the same value, so that the number passed in is
    // the only limit that differs between the codecs below.
    const auto limited = [](uint64_t bytes) {
        LinuxImageCodec::Limits limits;
        limits.maxDecodeBytes = bytes;
        limits.maxThumbnailBytes = bytes;
        return LinuxImageCodec(limits);
    };
    // The budget is inclusive and covers the file's bytes plus 100 x 100 x 4 = 40,000 bytes of
    // pixels. One byte less is refused, and so is a budget smaller than the pixels alone.
    EXPECT_TRUE(limited(png.size() + 40'000).decodeData(png));
    EXPECT_FALSE(limited(png.size() + 39'999).decodeData(png));
    EXPECT_FALSE(limited(39'999).decodeData(png));

    // Orientation 6 makes a turned copy beside the decoded image.
    std::string exif = std::string("Exif\0\0MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x06\0\0\0\0\0\0", 32);
    // A PNG's eXIf chunk holds the bare TIFF block, so the six bytes "Exif\0\0" are dropped.
    // Offset 33 is just after IHDR: 8 signature bytes, then 4 of length, 4 of type, 13 of data and
    // 4 of checksum.
    std::string turned = png.substr(0, 33) + test::bombPngChunk("eXIf", exif.substr(6)) + png.substr(33);
    ASSERT_EQ(readImageProperties(turned)->orientation, 6);
    // Decoded image and turned copy exist at the same time, 2 x 40,000 = 80,000 bytes, on top of
    // the file, which has itself grown by the eXIf chunk; hence turned.size() and not png.size().
    EXPECT_TRUE(limited(turned.size() + 80'000).decodeData(turned));
    EXPECT_FALSE(limited(turned.size() + 79'999).decodeData(turned));
}

// ---- JPEG scans and warnings ------------------------------------------------------------------------------

TEST(ImageDecodeLimits, JpegScanLimitAndCorruptDataWarnings) {
    LinuxImageCodec codec;
    const std::string progressive = test::greyJpeg(64, 48, true);
    std::string extraneous = progressive;
    // 0xDA is the start-of-scan marker. Four stray bytes put in at that position are something
    // libjpeg skips with a warning instead of failing, so only strict handling of warnings refuses
    // the file.
    extraneous.insert(test::jpegSegment(progressive, 0xDA), "junk");
    const struct {
        const char* name;
        std::string data;
        bool decodes;
    } cases[] = {
        {"two scans", progressive, true},
        {"baseline", test::greyJpeg(64, 48, false), true},
        // 499 + 1 scans: the most a file may have.
        {"500 scans", test::withFirstScanRepeated(progressive, 499), true},
        {"501 scans", test::withFirstScanRepeated(progressive, 500), false},
        {"5000 scans", test::withFirstScanRepeated(progressive, 4999), false},
        // Warnings: data ending inside a scan, bytes before a marker.
        {"truncated", progressive.substr(0, progressive.size() - 40), false},
        {"extraneous bytes", extraneous, false},
    };
    for (const auto& c : cases) {
        const auto image = codec.decodeData(c.data);
        EXPECT_EQ(image.has_value(), c.decodes) << c.name;
        if (image) {
            EXPECT_EQ(image->width, 64) << c.name;
            // Byte (10 * 64 + 20) * 4 = 2640 is the red value at x = 20, y = 10. JPEG is lossy, so
            // it may be up to 6 off.
            EXPECT_NEAR(image->rgba[(10 * 64 + 20) * 4], 60, 6) << c.name;  // (20 + 10) * 2
        }
    }
}

// libjpeg reads any number of segments before the frame header; the header walk describes such a file too.
TEST(ImageDecodeLimits, JpegWithThousandsOfSegmentsBeforeItsFrameIsDescribedAndDecoded) {
    TempDir dir;
    LinuxImageCodec codec;
    const std::string jpeg = test::withCommentSegments(test::greyJpeg(40, 30, false), 20000);
    writeFile(dir / "segments.jpg", jpeg);
    // The header walk and the two decoding calls below read the same file, so a limit on the
    // number of segments in any of them would show up here.
    const auto props = codec.properties(dir / "segments.jpg");
    ASSERT_TRUE(props);
    EXPECT_EQ(props->width, 40);
    EXPECT_EQ(props->height, 30);
    const auto image = codec.decodeFile(dir / "segments.jpg");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 40);
    EXPECT_TRUE(codec.thumbnail(dir / "segments.jpg", 16));
}

// ---- PNG pixel formats ------------------------------------------------------------------------------------

struct PngWriteTarget {
    // The file so far. It grows with each call of appendPng, so it is complete only after
    // png_write_end.
    std::string bytes;
};

// Write callback for libpng, which calls it once for each piece of output, in file order. The
// target is the pointer given to png_set_write_fn and has to outlive the write struct's use.
void appendPng(png_structp png, png_bytep data, size_t size) {
    static_cast<PngWriteTarget*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), size);
}

// A PNG from rows already packed for its colour type and depth.
std::string writePng(int width, int height, int colour, int depth, bool interlaced,
                     const std::vector<std::string>& rows, const std::vector<png_color>& palette = {},
                     const std::string& alphas = {}, std::optional<png_uint_16> transparentGrey = {}) {
    PngWriteTarget target;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler of its own, libpng reports an error by jumping back to this point. The
    // structs are then freed and an empty string is returned, which the caller asserts against.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &target, appendPng, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), depth, colour,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency have to be set before png_write_info, which is what writes their
    // chunks.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_color_16 grey{};
    if (transparentGrey) grey.gray = *transparentGrey;
    if (!alphas.empty() || transparentGrey) {
        // tRNS has two forms: a list of alphas for the leading palette entries, or one grey sample
        // that counts as transparent. For the grey form the alpha count is 0 and only `grey`
        // matters.
        png_set_tRNS(png, info, reinterpret_cast<png_const_bytep>(alphas.data()), static_cast<int>(alphas.size()),
                     transparentGrey ? &grey : nullptr);
    }
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // libpng takes non-const row pointers, hence the cast. They point into `rows`, which has to
    // stay unchanged until the image is written.
    for (const auto& row : rows) pointers.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(row.data())));
    // Needs all rows at once because an Adam7 image is written in seven passes over them; the
    // caller supplies the rows in plain top-to-bottom order either way.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return target.bytes;
}

TEST(ImageDecodeLimits, PngEveryColourTypeAndDepthBecomesStraightRgba8) {
    // A width of 9 also leaves the last byte of a packed row partly used: 9 bits take 2 bytes at
    // depth 1, and 18 bits take 3 bytes at depth 2.
    constexpr int W = 9, H = 10;  // enough for every interlace pass
    using Pixel = std::array<uint8_t, 4>;
    // The largest result is 8 * 25 + 9 * 3 = 227, so nothing wraps. The value 28 occurs only at x
    // = 1, y = 1, which makes exactly one pixel transparent in the transparent-grey case.
    const auto value = [](int x, int y) { return static_cast<uint8_t>(x * 25 + y * 3); };
    const std::vector<png_color> palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    struct Case {
        const char* name;
        int colour, depth;
        // `row` packs line y the way the file stores it and `expected` gives the decoded pixel.
        // They are written independently of each other, so a change to one needs the matching
        // change to the other.
        std::function<std::string(int y)> row;
        std::function<Pixel(int x, int y)> expected;
        std::string alphas = {};
        std::optional<png_uint_16> transparentGrey = {};
    };
    const auto bytesOf = [](int count, const std::function<std::string(int)>& sample) {
        std::string out;
        for (int x = 0; x < count; ++x) out += sample(x);
        return out;
    };
    // With both bytes equal, reducing the sample to 8 bits gives v back exactly, whether the low
    // byte is dropped or the value is scaled by 255 / 65535. The expected pixels therefore need no
    // tolerance.
    const auto be16 = [](uint8_t v) { return std::string{static_cast<char>(v), static_cast<char>(v)}; };  // v * 257
    const std::vector<Case> cases = {
        {"grey 1-bit", PNG_COLOR_TYPE_GRAY, 1,
         [&](int y) {
             std::string row(2, '\0');
             // The leftmost pixel is the highest bit: x = 0 sets 0x80 in byte 0 and x = 8 sets
             // 0x80 in byte 1. A set bit has to come out as 255, not 1.
             for (int x = 0; x < W; ++x) if ((x + y) % 2) row[static_cast<size_t>(x / 8)] |= static_cast<char>(0x80 >> (x % 8));
             return row;
         },
         [](int x, int y) { const uint8_t v = (x + y) % 2 ? 255 : 0; return Pixel{v, v, v, 255}; }},
        {"grey 8 with a transparent grey", PNG_COLOR_TYPE_GRAY, 8,
         [&](int y) { return bytesOf(W, [&](int x) { return std::string(1, static_cast<char>(value(x, y))); }); },
         [&](int x, int y) { const uint8_t v = value(x, y); return Pixel{v, v, v, static_cast<uint8_t>(v == 28 ? 0 : 255)}; },
         {}, 28},
        {"grey and alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16,
         [&](int y) { return bytesOf(W, [&](int x) { return be16(value(x, y)) + be16(static_cast<uint8_t>(y * 20)); }); },
         [&](int x, int y) { const uint8_t v = value(x, y); return Pixel{v, v, v, static_cast<uint8_t>(y * 20)}; }},
        {"RGB 16", PNG_COLOR_TYPE_RGB, 16,
         [&](int y) { return bytesOf(W, [&](int x) { return be16(value(x, y)) + be16(7) + be16(static_cast<uint8_t>(200 - x)); }); },
         [&](int x, int y) { return Pixel{value(x, y), 7, static_cast<uint8_t>(200 - x), 255}; }},
        {"palette 2-bit with alphas", PNG_COLOR_TYPE_PALETTE, 2,
         [&](int y) {
             std::string row(3, '\0');
             // Four pixels to a byte, the leftmost in the top two bits: x = 5 goes into byte 1,
             // shifted left by 4.
             for (int x = 0; x < W; ++x) row[static_cast<size_t>(x / 4)] |= static_cast<char>(((x + y) % 4) << (6 - 2 * (x % 4)));
             return row;
         },
         [&](int x, int y) {
             const int i = (x + y) % 4;
             // The file lists alphas for the first two palette entries only, 0 and 128; entries
             // without one are opaque.
             const uint8_t alpha[] = {0, 128, 255, 255};
             return Pixel{palette[i].red, palette[i].green, palette[i].blue, alpha[i]};
         },
         std::string("\x00\x80", 2)},
        {"RGBA 8", PNG_COLOR_TYPE_RGB_ALPHA, 8,
         [&](int y) { return bytesOf(W, [&](int x) { return std::string{static_cast<char>(value(x, y)), 1, 2, static_cast<char>(x * 20)}; }); },
         [&](int x, int y) { return Pixel{value(x, y), 1, 2, static_cast<uint8_t>(x * 20)}; }},
    };
    LinuxImageCodec codec;
    for (const Case& c : cases) {
        std::vector<std::string> rows;
        for (int y = 0; y < H; ++y) rows.push_back(c.row(y));
        // The same rows and the same expected pixels serve both layouts, so interlacing must not
        // change the result.
        for (const bool interlaced : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? ", interlaced" : ""));
            const std::string file = writePng(W, H, c.colour, c.depth, interlaced, rows,
                                              c.colour == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<png_color>{},
                                              c.alphas, c.transparentGrey);
            ASSERT_FALSE(file.empty());
            const auto image = codec.decodeData(file);
            ASSERT_TRUE(image);
            ASSERT_EQ(image->width, W);
            ASSERT_EQ(image->height, H);
            EXPECT_FALSE(image->premultiplied);
            for (int y = 0; y < H; ++y) {
                for (int x = 0; x < W; ++x) {
                    const uint8_t* p = image->rgba.data() + (static_cast<size_t>(y) * W + x) * 4;
                    EXPECT_EQ((Pixel{p[0], p[1], p[2], p[3]}), c.expected(x, y)) << x << "," << y;
                }
            }
            // Image data that ends early gives nothing, interlaced or not.
            const size_t idat = file.find("IDAT");
            EXPECT_FALSE(codec.decodeData(file.substr(0, idat + 20))) << "cut";
        }
    }
}

// A PNG's own bytes are taken as they stand only when its chunks are whole, it has no orientation of its own and a
// decode would take it by its size; anything else is left to the decode.
TEST(ImageDecodeLimits, PngFilesAsTheyStandOnlyWhenWholeAndWithinTheDecodesLimits) {
    TempDir dir;
    const std::string png = test::pngWithFewRows(100, 100, 100);  // 40,000 bytes of pixels
    // An IEND chunk is 12 bytes: 4 of length, 4 of type, no data and 4 of checksum.
    const size_t end = png.size() - 12;                           // where IEND starts
    std::string flipped = png;
    // The last image data chunk ends with its checksum at end - 4 to end - 1, so end - 10 lies six
    // bytes before the end of its data.
    flipped[end - 10] = static_cast<char>(flipped[end - 10] ^ 0x20);  // inside the image data: its checksum fails
    // The orientation here is 1, already upright. Even so the file is expected to be left to the
    // decode: having an orientation is enough, whatever its value.
    const std::string exif = std::string("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0\x01\0\0\0\0\0\0", 26);
    // Signature and header of a 1 x 1 image with depth 8 and colour type 3, which requires a PLTE
    // chunk. The rest of `png` is appended in the table and has none.
    const std::string palette = std::string("\x89PNG\r\n\x1a\n", 8) +
                                test::bombPngChunk("IHDR", std::string("\0\0\0\x01\0\0\0\x01\x08\x03\0\0\0", 13));
    struct Case {
        const char* name;
        std::string bytes;
        // 512 MiB in most rows, far more than these files need, so a refusal there comes from the
        // file's structure. The two budget rows use the same sum as a decode: file bytes plus
        // 40,000.
        uint64_t maxDecodeBytes;
        bool taken;
    } cases[] = {
        {"whole", png, uint64_t{512} << 20, true},
        {"with a text chunk", png.substr(0, 33) + test::bombPngChunk("tEXt", std::string("k\0v", 3)) + png.substr(33),
         uint64_t{512} << 20, true},
        {"within the budget exactly", png, png.size() + 40'000, true},
        {"over the budget", png, png.size() + 39'999, false},
        {"its end cut off", png.substr(0, png.size() - 1), uint64_t{512} << 20, false},
        {"no end", png.substr(0, end), uint64_t{512} << 20, false},
        {"bytes after its end", png + "x", uint64_t{512} << 20, false},
        {"a changed byte", flipped, uint64_t{512} << 20, false},
        {"an orientation", png.substr(0, 33) + test::bombPngChunk("eXIf", exif) + png.substr(33), uint64_t{512} << 20,
         false},
        {"a palette image without its palette", palette + png.substr(33), uint64_t{512} << 20, false},
        {"a chunk longer than the file", png.substr(0, 33) + test::bombPngChunk("tEXt", "k", 1 << 20) + png.substr(33),
         uint64_t{512} << 20, false},
        {"a JPEG", test::greyJpeg(8, 8, false), uint64_t{512} << 20, false},
    };
    for (const auto& c : cases) {
        LinuxImageCodec::Limits limits;
        limits.maxDecodeBytes = c.maxDecodeBytes;
        LinuxImageCodec codec(limits);
        // The name has no extension, so only the content can tell what the file is. Each case
        // overwrites the one before.
        const auto file = dir / "image";
        writeFile(file, c.bytes);
        const auto taken = codec.readPngAsItIs(file);
        EXPECT_EQ(taken.has_value(), c.taken) << c.name;
        // Whatever is taken has to be the file byte for byte, extra chunks included.
        if (taken) EXPECT_EQ(*taken, c.bytes) << c.name;
    }
    LinuxImageCodec codec;
    // A path that is missing or is a folder gives an empty result, not an exception.
    EXPECT_FALSE(codec.readPngAsItIs(dir / "missing.png"));
    EXPECT_FALSE(codec.readPngAsItIs(dir.path()));
}

}  // namespace
}  // namespace qiro
