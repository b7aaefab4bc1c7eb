#pragma once
// Image files built in memory that claim far more than they hold (decode bombs), and the JPEG pieces they are
// made from. Shared by the decode-limit tests and the decode benchmark.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <webp/encode.h>
#include <zlib.h>

namespace qiro::test {

inline void appendBE32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}
inline void appendLE(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One PNG chunk; `claimedLength` replaces the true length in the chunk header when given.
inline std::string bombPngChunk(const std::string& type, const std::string& data, int64_t claimedLength = -1) {
    std::string out;
    appendBE32(out, static_cast<uint32_t>(claimedLength < 0 ? static_cast<int64_t>(data.size()) : claimedLength));
    const std::string body = type + data;
    out += body;
    appendBE32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
    return out;
}

inline std::string pngSignatureAndHeader(uint32_t width, uint32_t height) {
    std::string ihdr;
    appendBE32(ihdr, width);
    appendBE32(ihdr, height);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
    return std::string("\x89PNG\r\n\x1a\n", 8) + bombPngChunk("IHDR", ihdr);
}

// A 1x1 PNG whose sCAL chunk claims to be 1 GiB long.
inline std::string pngScaleChunkBomb() {
    return pngSignatureAndHeader(1, 1) + bombPngChunk("sCAL", std::string("\x01" "1\0" "1", 4), int64_t{1} << 30);
}

// A width x height RGBA PNG whose image data holds only its first `rows` rows.
inline std::string pngWithFewRows(uint32_t width, uint32_t height, uint32_t rows) {
    std::string raw(static_cast<size_t>(rows) * (1 + static_cast<size_t>(width) * 4), '\0');
    uLongf size = compressBound(raw.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), raw.size(), 9);
    packed.resize(size);
    return pngSignatureAndHeader(width, height) + bombPngChunk("IDAT", packed) + bombPngChunk("IEND", "");
}

// A GIF whose logical screen is width x height with one 1x1 frame (35 bytes).
inline std::string gifScreenBomb(uint16_t width, uint16_t height) {
    std::string out = "GIF89a";
    appendLE(out, width, 2);
    appendLE(out, height, 2);
    out += std::string("\x80\x00\x00", 3);                  // a global table of two colours
    out += std::string("\xff\x00\x00\x00\x00\xff", 6);      // red, blue
    out += std::string("\x2c\0\0\0\0\x01\0\x01\0\0", 10);   // the frame: at 0,0, 1x1, no local table
    out += std::string("\x02\x02\x44\x01\x00", 5);          // LZW: clear, index 0, end
    out += ";";
    return out;
}

// The VP8L chunk (header included) of a 1x1 lossless WebP.
inline std::string vp8lChunkOf1x1() {
    const uint8_t pixel[4] = {10, 200, 30, 255};
    uint8_t* output = nullptr;
    const size_t size = WebPEncodeLosslessRGBA(pixel, 1, 1, 4, &output);
    std::string file(reinterpret_cast<const char*>(output), size);
    WebPFree(output);
    if (file.size() < 20 || file.compare(12, 4, "VP8L") != 0) throw std::runtime_error("unexpected WebP layout");
    return file.substr(12);
}

// An animated WebP of a width x height canvas whose one frame is 1x1 (about 100 bytes).
inline std::string animatedWebpCanvasBomb(uint32_t width, uint32_t height) {
    std::string body = "WEBP";
    body += "VP8X";
    appendLE(body, 10, 4);
    body += std::string("\x02\0\0\0", 4);  // animation
    appendLE(body, width - 1, 3);
    appendLE(body, height - 1, 3);
    body += "ANIM";
    appendLE(body, 6, 4);
    body += std::string(6, '\0');
    const std::string frame = vp8lChunkOf1x1();
    body += "ANMF";
    appendLE(body, static_cast<uint32_t>(16 + frame.size()), 4);
    body += std::string(6, '\0');  // offset 0, 0
    appendLE(body, 0, 3);          // width 1
    appendLE(body, 0, 3);          // height 1
    appendLE(body, 100, 3);        // duration
    body.push_back('\x02');        // no blending
    body += frame;
    if (frame.size() % 2) body.push_back('\0');
    std::string out = "RIFF";
    appendLE(out, static_cast<uint32_t>(body.size()), 4);
    return out + body;
}

// A grey JPEG of width x height whose samples follow a gentle pattern (or are all mid-grey); progressive files have two scans (DC,
// then all AC coefficients).
inline std::string greyJpeg(int width, int height, bool progressive, bool flat = false) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    static jpeg_scan_info scans[2] = {{1, {0, 0, 0, 0}, 0, 0, 0, 0}, {1, {0, 0, 0, 0}, 1, 63, 0, 0}};
    if (progressive) {
        cinfo.scan_info = scans;
        cinfo.num_scans = 2;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width));
    while (cinfo.next_scanline < cinfo.image_height) {
        for (int x = 0; x < width; ++x) row[static_cast<size_t>(x)] = static_cast<unsigned char>(flat ? 128 : (x + cinfo.next_scanline) * 2);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

// Where the segment with `marker` starts (at its 0xFF), walking the segments from the start of the file.
inline size_t jpegSegment(const std::string& jpeg, uint8_t marker) {
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
        if (static_cast<uint8_t>(jpeg[at + 1]) == marker) return at;
        at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    }
    throw std::runtime_error("segment not found");
}

// The JPEG with its scan number `index` (the SOS segment and its entropy-coded data) written `copies` times in
// a row. Repeating a first scan (DC, or AC with no refinement) is a valid progression, so no decoder warning
// stops it: only a scan limit does.
inline std::string withScanRepeated(const std::string& jpeg, int index, int copies) {
    size_t start = jpegSegment(jpeg, 0xDA), end = start;
    for (int scan = 0;; ++scan) {
        end = start + 2;
        while (end + 1 < jpeg.size()) {
            const auto next = static_cast<uint8_t>(jpeg[end + 1]);
            if (static_cast<uint8_t>(jpeg[end]) == 0xFF && next != 0 && (next < 0xD0 || next > 0xD7)) break;
            ++end;
        }
        if (scan == index) break;
        // Tables may stand between scans.
        start = end;
        while (start + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[start + 1]) != 0xDA) {
            if (static_cast<uint8_t>(jpeg[start + 1]) == 0xD9) throw std::runtime_error("scan not found");
            start += 2 + (static_cast<uint8_t>(jpeg[start + 2]) << 8 | static_cast<uint8_t>(jpeg[start + 3]));
        }
    }
    std::string out = jpeg.substr(0, start);
    for (int i = 0; i < copies; ++i) out += jpeg.substr(start, end - start);
    return out + jpeg.substr(end);
}

inline std::string withFirstScanRepeated(const std::string& jpeg, int copies) { return withScanRepeated(jpeg, 0, copies); }

// The JPEG with its frame header claiming width x height and its data cut a few bytes into the first scan.
inline std::string jpegClaimingMore(const std::string& jpeg, uint16_t width, uint16_t height) {
    std::string out = jpeg;
    const bool progressive = jpeg.find("\xff\xc2") != std::string::npos;
    const size_t frame = jpegSegment(out, progressive ? 0xC2 : 0xC0);
    out[frame + 5] = static_cast<char>(height >> 8), out[frame + 6] = static_cast<char>(height & 0xff);
    out[frame + 7] = static_cast<char>(width >> 8), out[frame + 8] = static_cast<char>(width & 0xff);
    const size_t scan = jpegSegment(out, 0xDA);
    const size_t data = scan + 2 + (static_cast<uint8_t>(out[scan + 2]) << 8 | static_cast<uint8_t>(out[scan + 3]));
    return out.substr(0, data + 4);
}

// The JPEG with `count` empty comment segments right after its start marker.
inline std::string withCommentSegments(const std::string& jpeg, int count) {
    std::string comments;
    for (int i = 0; i < count; ++i) comments += std::string("\xff\xfe\x00\x02", 4);
    return jpeg.substr(0, 2) + comments + jpeg.substr(2);
}

}  // namespace qiro::test
