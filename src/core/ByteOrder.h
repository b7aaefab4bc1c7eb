#pragma once
// Unsigned integers stored big-endian (PNG, JPEG, TIFF "MM") or little-endian (RIFF/WebP, BMP, GIF, TIFF "II"),
// read from bytes the caller has checked to be there, and appended to byte strings.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qiro {

// The first `bytes` (at most 4) bytes at `p`, most significant first.
constexpr uint32_t readBigEndian(const uint8_t* p, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// The first `bytes` (at most 4) bytes at `p`, least significant first.
constexpr uint32_t readLittleEndian(const uint8_t* p, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = bytes; i > 0; --i) v = v << 8 | p[i - 1];
    return v;
}

constexpr uint16_t readBigEndian16(const uint8_t* p) { return static_cast<uint16_t>(readBigEndian(p, 2)); }
constexpr uint32_t readBigEndian32(const uint8_t* p) { return readBigEndian(p, 4); }
constexpr uint16_t readLittleEndian16(const uint8_t* p) { return static_cast<uint16_t>(readLittleEndian(p, 2)); }
constexpr uint32_t readLittleEndian24(const uint8_t* p) { return readLittleEndian(p, 3); }
constexpr uint32_t readLittleEndian32(const uint8_t* p) { return readLittleEndian(p, 4); }

// Appends the low `bytes` (at most 4) bytes of `value`, most significant first.
inline void appendBigEndian(std::string& out, uint32_t value, size_t bytes) {
    for (size_t i = bytes; i > 0; --i) out.push_back(static_cast<char>((value >> (8 * (i - 1))) & 0xFF));
}

// Appends the low `bytes` (at most 4) bytes of `value`, least significant first.
inline void appendLittleEndian(std::string& out, uint32_t value, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void appendBigEndian16(std::string& out, uint32_t value) { appendBigEndian(out, value, 2); }
inline void appendBigEndian32(std::string& out, uint32_t value) { appendBigEndian(out, value, 4); }
inline void appendLittleEndian16(std::string& out, uint32_t value) { appendLittleEndian(out, value, 2); }
inline void appendLittleEndian32(std::string& out, uint32_t value) { appendLittleEndian(out, value, 4); }

}  // namespace qiro
