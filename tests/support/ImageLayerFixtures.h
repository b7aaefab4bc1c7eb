/*
 * Builds known pixels and the encoded files around them as byte strings, with no state shared
 * between the functions. Pixel builders give an Image of predictable values, which the BMP and
 * WebP builders encode, while the GIF builder takes palette indices instead. PNG chunks, BMP and
 * TIFF are written field by field; GIF and WebP image data come from giflib and libwebp. exifBlock
 * makes the TIFF bytes that are then spliced into an existing PNG, JPEG or WebP. Those splices cut
 * at fixed offsets without parsing, so they need input laid out as they expect.
 */
#pragma once
// Small image files built in memory for the image-layer and image-information tests: chunks, EXIF blocks and
// whole files of every format the layer reads.
#include "core/ByteOrder.h"
#include "platform/Image.h"
#include "platform/linux/LinuxImageCodec.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <webp/encode.h>
#include <zlib.h>

namespace qiro::test {

// An image whose pixel (x, y) is (10x + 1, 20y + 2, 3x + 5y, alpha).
inline Image patternImage(int width, int height, uint8_t alpha = 255) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.byteCount());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The size_t cast comes before the multiplication, so the offset is not computed in
            // int. In an image 5 wide, pixel (2, 1) starts at byte (5 + 2) * 4 = 28.
            uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
            // The casts keep the low eight bits, so values repeat in larger images: red wraps at x
            // = 26 (261 becomes 5) and green at y = 13 (262 becomes 6).
            p[0] = static_cast<uint8_t>(10 * x + 1);
            p[1] = static_cast<uint8_t>(20 * y + 2);
            p[2] = static_cast<uint8_t>(3 * x + 5 * y);
            p[3] = alpha;
        }
    }
    return image;
}

inline Image solidImage(int width, int height, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    Image image;
    image.width = width;
    image.height = height;
    // Sized once and filled in place: growing the vector pixel by pixel made GCC 12 at -O3 report a false
    // -Wstringop-overflow inside the vector's reallocation.
    image.rgba.resize(image.byteCount());
    for (size_t i = 0; i < image.rgba.size(); i += 4) {
        image.rgba[i] = r;
        image.rgba[i + 1] = g;
        image.rgba[i + 2] = b;
        image.rgba[i + 3] = a;
    }
    return image;
}

// The RGBA values of pixel (x, y).
inline std::array<int, 4> pixelAt(const Image& image, int x, int y) {
    // No bounds check: x and y must lie inside the image.
    const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Whether every channel of two pixels is within `tolerance` of the other's.
inline bool near(const std::array<int, 4>& a, const std::array<int, 4>& b, int tolerance) {
    for (int i = 0; i < 4; ++i) {
        // The tolerance is inclusive, and alpha counts like the colours: with tolerance 2, 100
        // matches 102 but not 103.
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

// One PNG chunk with its CRC.
inline std::string pngChunk(const std::string& type, const std::string& data) {
    std::string out;
    // The length counts the data alone, while the CRC covers type and data but not the length. A
    // pHYs chunk with 9 data bytes thus takes 4 + 4 + 9 + 4 = 21 bytes.
    appendBigEndian32(out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    appendBigEndian32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
}

// The PNG with extra chunks inserted right after IHDR.
inline std::string pngWithChunks(const std::string& png, const std::string& chunks) {
    // 33 is the 8-byte signature plus the whole IHDR chunk: 4 length, 4 type, 13 data and 4 CRC
    // bytes. A shorter string makes substr throw.
    return png.substr(0, 33) + chunks + png.substr(33);
}

// Unit 1 means pixels per metre, so 300 dpi is about 11811; unit 0 leaves the unit unknown and
// gives only the aspect ratio.
inline std::string physChunk(uint32_t x, uint32_t y, uint8_t unit = 1) {
    std::string data;
    appendBigEndian32(data, x);
    appendBigEndian32(data, y);
    data.push_back(static_cast<char>(unit));
    return pngChunk("pHYs", data);
}

// A little-endian TIFF structure whose IFD0 holds the orientation (unless negative) and, when given, a resolution.
inline std::string exifBlock(int orientation, uint32_t resolution = 0, uint16_t unit = 2) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Entry> entries;
    // Values outside the valid 1 to 8 are written as they are, so a test can make a bad
    // orientation. Type 3 is a 16-bit value; in little-endian order its bytes come first in the
    // 32-bit field, so writing the whole field is correct.
    if (orientation >= 0) entries.push_back({274, 3, 1, static_cast<uint32_t>(orientation)});
    // Two bytes of entry count, 12 per entry and 4 for the next-IFD offset. It must agree with the
    // entries pushed below, because the rationals' offset rests on it: orientation with resolution
    // gives 2 + 48 + 4 = 54, so the rationals start at 62.
    const uint32_t ifdSize = 2 + 12 * ((orientation >= 0 ? 1 : 0) + (resolution ? 3 : 0)) + 4;
    const uint32_t rationalOffset = 8 + ifdSize;
    if (resolution) {
        // A rational needs 8 bytes and does not fit in the entry, so the entry holds its offset.
        // Entries are pushed in ascending tag order, as TIFF requires.
        entries.push_back({282, 5, 1, rationalOffset});
        entries.push_back({283, 5, 1, rationalOffset + 8});
        entries.push_back({296, 3, 1, unit});
    }
    // The explicit length keeps the final NUL, which is the high byte of the magic number 42.
    std::string out("II*\0", 4);
    appendLittleEndian32(out, 8);
    appendLittleEndian16(out, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        appendLittleEndian16(out, e.tag);
        appendLittleEndian16(out, e.type);
        appendLittleEndian32(out, e.count);
        appendLittleEndian32(out, e.value);
    }
    appendLittleEndian32(out, 0);
    // The directory already ends at rationalOffset, so the padding adds nothing while ifdSize
    // matches the entries. Both rationals are resolution / 1.
    if (resolution) {
        while (out.size() < rationalOffset) out.push_back('\0');
        for (int i = 0; i < 2; ++i) {
            appendLittleEndian32(out, resolution);
            appendLittleEndian32(out, 1);
        }
    }
    return out;
}

inline std::string pngWithOrientation(const std::string& png, int orientation) {
    // eXIf carries the bare TIFF bytes, without the "Exif" prefix that a JPEG segment needs.
    return pngWithChunks(png, pngChunk("eXIf", exifBlock(orientation)));
}

// The JPEG with an APP1 EXIF segment right after the start-of-image marker.
inline std::string jpegWithExif(const std::string& jpeg, const std::string& tiff) {
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    std::string segment("\xff\xe1", 2);
    // The segment length includes its own two bytes but not the marker: a 26-byte tiff gives a
    // payload of 32 and a length of 34. The field has 16 bits, so tiff can be at most 65527 bytes.
    const size_t length = payload.size() + 2;
    appendBigEndian16(segment, static_cast<uint32_t>(length));
    return jpeg.substr(0, 2) + segment + payload + jpeg.substr(2);
}

// A GIF of the given palette indices (colours: 0 red, 1 green, 2 blue, 3 white), with a transparent index.
inline std::string gifFile(int width, int height, const std::vector<uint8_t>& indices, int transparent = -1,
                           bool interlace = false) {
    std::string out;
    int error = 0;
    // giflib hands its output to the callback in pieces, and UserData leads back to `out`. The
    // callback returns the full count because a smaller one counts as a write error.
    GifFileType* gif = EGifOpen(&out,
                                [](GifFileType* g, const GifByteType* data, int count) {
                                    static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(data),
                                                                                   static_cast<size_t>(count));
                                    return count;
                                },
                                &error);
    const GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    // giflib accepts only a power of two as the number of colours.
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Selects GIF89a, which the transparency extension belongs to. It must precede the screen
    // descriptor, since that call writes the version header.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, width, height, 2, 0, map);
    // The graphics control block applies to the image that follows it, so it goes before the image
    // descriptor. A negative index writes no block.
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(gif, 0, 0, width, height, interlace, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    std::vector<int> order;
    if (interlace) {
        // giflib only sets the interlace flag; the caller must supply rows in pass order. For
        // height 10 that is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (int start : {0, 4, 2, 1}) {
            const int step = start == 0 || start == 4 ? 8 : start == 2 ? 4 : 2;
            for (int y = start; y < height; y += step) order.push_back(y);
        }
    } else {
        for (int y = 0; y < height; ++y) order.push_back(y);
    }
    for (int y : order) {
        // EGifPutLine takes a writable buffer, so each row is copied out of the const indices,
        // which must hold width * height values.
        std::memcpy(line.data(), indices.data() + static_cast<size_t>(y) * width, static_cast<size_t>(width));
        EGifPutLine(gif, line.data(), width);
    }
    GifFreeMapObject(map);
    // Closing writes the trailer and frees `gif`, so `out` is a complete file only from here on.
    EGifCloseFile(gif, &error);
    return out;
}

inline std::string webpLossless(const Image& image) {
    uint8_t* output = nullptr;
    // The default lossless settings may change the RGB of fully transparent pixels, so compare
    // only alpha there. A failed encode has size 0 and gives an empty string.
    const size_t size = WebPEncodeLosslessRGBA(image.rgba.data(), image.width, image.height, image.width * 4, &output);
    std::string out(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return out;
}

inline std::string webpLossy(const Image& image, float quality) {
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeRGBA(image.rgba.data(), image.width, image.height, image.width * 4, quality, &output);
    std::string out(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    return out;
}

// The extended layout of a simple lossless WebP, with an EXIF chunk after the image data.
inline std::string webpWithExif(const std::string& simpleLossless, int width, int height, const std::string& tiff) {
    std::string vp8x;
    vp8x.push_back(0x08 | 0x10);  // EXIF and alpha present
    vp8x.append(3, '\0');
    // VP8X stores each side minus one in 24 bits: a width of 5 becomes 04 00 00.
    for (uint32_t v : {static_cast<uint32_t>(width - 1), static_cast<uint32_t>(height - 1)}) {
        appendLittleEndian(vp8x, v, 3);
    }
    std::string body = "WEBP";
    body += "VP8X";
    appendLittleEndian32(body, static_cast<uint32_t>(vp8x.size()));
    body += vp8x;
    body += simpleLossless.substr(12);  // the VP8L chunk
    body += "EXIF";
    // The chunk size leaves out the pad byte added below for odd lengths, as RIFF chunks start at
    // even offsets.
    appendLittleEndian32(body, static_cast<uint32_t>(tiff.size()));
    body += tiff;
    if (tiff.size() % 2) body.push_back('\0');
    std::string out = "RIFF";
    // The RIFF size counts from "WEBP" on, without the first 8 bytes.
    appendLittleEndian32(out, static_cast<uint32_t>(body.size()));
    return out + body;
}

// A 24-bit or 32-bit BMP (32-bit keeps the alpha bytes) with the given pixels per metre.
inline std::string bmpFile(const Image& image, int32_t pixelsPerMetre, int bits = 24, bool topDown = false) {
    // Rows are rounded up to a multiple of 4 bytes: 5 pixels at 24 bits take 15 bytes and are
    // stored in 16.
    const uint32_t rowBytes = (static_cast<uint32_t>(image.width) * bits / 8 + 3) & ~3u;
    const uint32_t dataSize = rowBytes * static_cast<uint32_t>(image.height);
    std::string out = "BM";
    appendLittleEndian32(out, 54 + dataSize);
    appendLittleEndian32(out, 0);
    // The pixels follow the 14-byte file header and the 40-byte information header directly.
    appendLittleEndian32(out, 54);
    appendLittleEndian32(out, 40);
    appendLittleEndian32(out, static_cast<uint32_t>(image.width));
    // A negative height marks rows stored from the top down; the row loop below must use the same
    // order.
    appendLittleEndian32(out, static_cast<uint32_t>(topDown ? -image.height : image.height));
    appendLittleEndian16(out, 1);
    appendLittleEndian16(out, static_cast<uint32_t>(bits));
    appendLittleEndian32(out, 0);
    appendLittleEndian32(out, dataSize);
    appendLittleEndian32(out, static_cast<uint32_t>(pixelsPerMetre));
    appendLittleEndian32(out, static_cast<uint32_t>(pixelsPerMetre));
    appendLittleEndian32(out, 0);
    appendLittleEndian32(out, 0);
    for (int i = 0; i < image.height; ++i) {
        const int y = topDown ? i : image.height - 1 - i;
        std::string row;
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * image.width + x) * 4;
            // BMP stores blue first, so the RGBA source is read backwards.
            row.push_back(static_cast<char>(p[2]));
            row.push_back(static_cast<char>(p[1]));
            row.push_back(static_cast<char>(p[0]));
            if (bits == 32) row.push_back(static_cast<char>(p[3]));
        }
        row.resize(rowBytes, '\0');
        out += row;
    }
    return out;
}

// A big-endian, uncompressed 8-bit greyscale TIFF header with size, orientation and 300 dpi.
inline std::string tiffFile(uint16_t width, uint16_t height, uint16_t orientation) {
    std::string out("MM\0*", 4);
    appendBigEndian32(out, 8);
    const uint16_t count = 6;
    appendBigEndian16(out, count);
    // Offset just past the directory: 8 + 2 + 72 + 4 = 86. The resolutions lie at 86 and 94, so
    // `count` must equal the number of entry calls below.
    const uint32_t rationals = 8 + 2 + 12 * count + 4;
    const auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) {
        appendBigEndian16(out, tag);
        appendBigEndian16(out, type);
        appendBigEndian32(out, 1);
        // In big-endian order a 16-bit value must fill the first half of the field, with zeros
        // after it; written as 32 bits, it would read as 0.
        if (type == 3) {
            appendBigEndian16(out, static_cast<uint16_t>(value));
            appendBigEndian16(out, 0);
        } else {
            appendBigEndian32(out, value);
        }
    };
    entry(256, 3, width);
    entry(257, 3, height);
    entry(274, 3, orientation);
    entry(282, 5, rationals);
    entry(283, 5, rationals + 8);
    entry(296, 3, 2);
    appendBigEndian32(out, 0);
    for (int i = 0; i < 2; ++i) {
        appendBigEndian32(out, 300);
        appendBigEndian32(out, 1);
    }
    out.append(static_cast<size_t>(width) * height, '\x80');
    return out;
}

}  // namespace qiro::test
