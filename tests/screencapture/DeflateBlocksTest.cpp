#include "DeflateBlocks.h"
#include "PngWriter.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qiro::screencapture {
namespace {

using Bytes = std::vector<uint8_t>;

// Inflates a raw deflate stream with `dictionary` as the window before it; the stream must end exactly at its
// final block's end (nothing left over, nothing missing).
bool inflateRaw(const Bytes& stream, const Bytes& dictionary, Bytes& out) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    bool ok =
        dictionary.empty() || inflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    out.clear();
    int result = Z_OK;
    while (ok && result == Z_OK) {
        uint8_t chunk[65536];
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) ok = false;  // the stream stops before its final block
    }
    ok = ok && result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return ok;
}

Bytes randomBytes(size_t n, uint32_t seed, int spread = 256) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random() % static_cast<uint32_t>(spread));
    return bytes;
}

// Mostly zeros with small values and runs, the residuals of a filtered photograph.
Bytes residuals(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    Bytes bytes(n);
    for (size_t i = 0; i < n;) {
        const size_t run = random() % 40;
        for (size_t k = 0; k < run && i < n; ++k) bytes[i++] = 0;
        const size_t noise = random() % 12;
        for (size_t k = 0; k < noise && i < n; ++k) bytes[i++] = static_cast<uint8_t>(int(random() % 7) - 3);
    }
    return bytes;
}

// `n` residual bytes where every 500 bytes a stretch of `span` repeats the bytes `distance` before it.
Bytes withRepeatsAt(size_t n, size_t distance, size_t span, uint32_t seed) {
    Bytes bytes = residuals(n, seed);
    for (size_t i = distance; i + span <= n; i += 500 + span) {
        for (size_t k = 0; k < span; ++k) bytes[i + k] = bytes[i + k - distance];
    }
    return bytes;
}

// Symbol s appears about fib(s) times in every stretch of 16384, shuffled: Huffman codes of these frequencies are
// far deeper than 15 bits and must be cut to the limit.
Bytes fibonacciSkewed(size_t n, uint32_t seed) {
    Bytes pool;
    uint64_t a = 1, b = 1;
    for (int s = 0; pool.size() < 16384 && s < 256; ++s) {
        for (uint64_t k = 0; k < a && pool.size() < 16384; ++k) pool.push_back(static_cast<uint8_t>(s * 7 + 1));
        const uint64_t next = a + b;
        a = b;
        b = next;
    }
    std::mt19937 random(seed);
    Bytes bytes;
    while (bytes.size() < n) {
        std::shuffle(pool.begin(), pool.end(), random);
        bytes.insert(bytes.end(), pool.begin(), pool.end());
    }
    bytes.resize(n);
    return bytes;
}

struct Case {
    std::string name;
    Bytes history;  // the window before the data
    Bytes data;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"empty", {}, {}});
    all.push_back({"one byte", {}, {42}});
    all.push_back({"one byte after history", randomBytes(100, 1), {42}});
    all.push_back({"a long run of one byte", {}, Bytes(300000, 0)});
    Bytes pixels;
    for (int i = 0; i < 100000; ++i) pixels.insert(pixels.end(), {12, 200, 7});
    all.push_back({"runs of one pixel", {}, pixels});
    for (const size_t distance : {4, 9, 100, 258, 1000, 4097, 20000, 32768}) {
        all.push_back({"repeats at distance " + std::to_string(distance),
                       {},
                       withRepeatsAt(120000, distance, 300, static_cast<uint32_t>(distance))});
    }
    // Repeats of the history, across the band boundary, up to the window's whole reach.
    const Bytes history = randomBytes(32768, 5, 16);
    Bytes echo = residuals(50000, 6);
    std::copy_n(history.begin(), 600, echo.begin());             // 32 KiB back
    std::copy_n(history.end() - 300, 300, echo.begin() + 1000);  // just under 32 KiB back
    all.push_back({"repeats of the history", history, echo});
    // A history longer than the window: its oldest bytes are out of reach and must not be matched.
    Bytes longHistory = randomBytes(40000, 7);
    Bytes far(5000);
    std::copy_n(longHistory.begin(), far.size(), far.begin());
    all.push_back({"history beyond the window", longHistory, far});
    all.push_back({"random noise", {}, randomBytes(200000, 8)});
    all.push_back({"noise after a long history", randomBytes(70000, 9), randomBytes(70000, 10)});
    all.push_back({"photograph residuals", {}, residuals(400000, 11)});
    all.push_back({"skewed frequencies", {}, fibonacciSkewed(100000, 12)});
    all.push_back({"a few symbols", {}, randomBytes(50000, 13, 2)});
    return all;
}

TEST(DeflateBlocks, InflatesToTheInputFinalOrFollowedByAnother) {
    for (const auto& c : cases()) {
        for (const size_t pixelBytes : {size_t{1}, size_t{3}, size_t{4}}) {
            SCOPED_TRACE(c.name + ", pixel of " + std::to_string(pixelBytes));
            Bytes joined = c.history;
            joined.insert(joined.end(), c.data.begin(), c.data.end());
            const uint8_t* data = joined.data() + c.history.size();
            std::vector<uint8_t> final;
            deflateBlocks(data, c.data.size(), c.history.size(), pixelBytes, true, final);
            Bytes inflated;
            ASSERT_TRUE(inflateRaw(final, c.history, inflated));
            EXPECT_TRUE(inflated == c.data);

            // Not final: the data ends byte aligned with an empty stored block, and the next part follows it with
            // this part as its history (bands joined into one stream).
            std::vector<uint8_t> first;
            deflateBlocks(data, c.data.size(), c.history.size(), pixelBytes, false, first);
            ASSERT_GE(first.size(), 4u);
            EXPECT_EQ(Bytes(first.end() - 4, first.end()), Bytes({0, 0, 0xff, 0xff}));
            const Bytes tail = residuals(3000, 99);
            Bytes all = joined;
            all.insert(all.end(), tail.begin(), tail.end());
            deflateBlocks(all.data() + joined.size(), tail.size(), joined.size(), pixelBytes, true, first);
            ASSERT_TRUE(inflateRaw(first, c.history, inflated));
            Bytes expected = c.data;
            expected.insert(expected.end(), tail.begin(), tail.end());
            EXPECT_TRUE(inflated == expected);
        }
    }
}

TEST(DeflateBlocks, CodesRunsRepeatsAndSkewedBytesInLessThanTheirSize) {
    const struct {
        const char* name;
        Bytes data;
        double atMost;  // coded size over input size
    } table[] = {
        {"a long run", Bytes(300000, 0), 0.01},
        {"repeats 20000 back", withRepeatsAt(200000, 20000, 2000, 3), 0.5},
        {"skewed frequencies", fibonacciSkewed(100000, 4), 0.35},
        {"random noise, stored", randomBytes(100000, 5), 1.001},
    };
    for (const auto& c : table) {
        std::vector<uint8_t> out;
        deflateBlocks(c.data.data(), c.data.size(), 0, 3, true, out);
        EXPECT_LE(static_cast<double>(out.size()), c.atMost * static_cast<double>(c.data.size())) << c.name;
    }
}

// Photograph residuals with long repeats (the windows in front): the coder takes the repeats and the runs, and
// comes out smaller than zlib's run lengths alone.
TEST(DeflateBlocks, BeatsRunLengthsAloneOnResidualsWithRepeats) {
    const Bytes data = withRepeatsAt(400000, 11521, 200, 21);
    std::vector<uint8_t> own;
    deflateBlocks(data.data(), data.size(), 0, 3, true, own);
    z_stream z{};
    ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_RLE), Z_OK);
    Bytes rle(deflateBound(&z, data.size()));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = rle.data();
    z.avail_out = static_cast<uInt>(rle.size());
    ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    rle.resize(z.total_out);
    deflateEnd(&z);
    EXPECT_LT(own.size(), rle.size() * 9 / 10);
}

// An image whose rows are, band by band, flat, text-like, photograph-like (smooth with a little noise, and
// repeated window art) and noise: each kind of band takes its own coding.
Bytes testImage(int width, int height) {
    Bytes rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    std::mt19937 random(17);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p =
                rgb.data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
            const int kind = (y / 40) % 4;
            for (int c = 0; c < 3; ++c) {
                int v = 0;
                if (kind == 0) v = 90;
                if (kind == 1) v = ((x / 3 + y) % 7 == 0) ? 20 : 240;
                if (kind == 2) {
                    v = (x + 2 * y + 40 * c) / 4 + (random() % 10 == 0 ? int(random() % 5) : 0);
                    if (x % 200 < 60 && y % 40 < 20) v = ((x % 13) * 17 + (y % 20) * 5) & 0xff;  // window art
                }
                if (kind == 3) v = static_cast<int>(random() & 0xff);
                p[c] = static_cast<uint8_t>(v);
            }
        }
    }
    return rgb;
}

TEST(DeflateBlocks, TheWritersFilesDecodeToTheirPixels) {
    for (const auto& dimensions : {std::pair{1, 1}, std::pair{333, 100}, std::pair{1000, 170}}) {
        const int width = dimensions.first, height = dimensions.second;
        const Bytes rgb = testImage(width, height);
        for (const PngEffort effort : {PngEffort::small, PngEffort::fast}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                         (effort == PngEffort::small ? " small" : " fast"));
            char* buffer = nullptr;
            size_t size = 0;
            FILE* stream = open_memstream(&buffer, &size);
            ASSERT_NE(stream, nullptr);
            const bool written = writeRgbPng(stream, width, height, 1.0, effort, [&](int y, uint8_t* row) {
                std::memcpy(row, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(width) * 3,
                            static_cast<size_t>(width) * 3);
            });
            std::fclose(stream);
            const Bytes png(buffer, buffer + size);
            std::free(buffer);
            ASSERT_TRUE(written);
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
            image.format = PNG_FORMAT_RGB;
            Bytes decoded(PNG_IMAGE_SIZE(image));
            ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
            EXPECT_EQ(image.width, static_cast<uint32_t>(width));
            EXPECT_EQ(image.height, static_cast<uint32_t>(height));
            EXPECT_TRUE(decoded == rgb);
        }
    }
}

}  // namespace
}  // namespace qiro::screencapture
