/*
 * Extracts a handful of tags from the first directory of a TIFF structure, through a reader
 * callback that does all bounds checking. The header fixes the byte order and the directory's
 * place, the directory is fetched in one read, and each 12-byte entry is then decoded from that
 * buffer. Resolutions are the exception, since their 8-byte values lie elsewhere and need another
 * read. A broken header or directory yields nothing at all, while a bad entry costs only its own
 * tag.
 */
#include "platform/linux/ExifReader.h"

#include "core/ByteOrder.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace qiro {

namespace {

// No real IFD0 holds more entries; a larger count is corrupt and would only make the reader walk garbage.
constexpr uint16_t kMaxEntries = 1024;

// TIFF field type codes; types not listed here are treated as unreadable.
enum : uint16_t { kByte = 1, kShort = 3, kLong = 4, kRational = 5, kSShort = 8, kSLong = 9, kSRational = 10 };

struct Order {
    bool little = true;
    uint16_t u16(const uint8_t* p) const { return little ? readLittleEndian16(p) : readBigEndian16(p); }
    uint32_t u32(const uint8_t* p) const { return little ? readLittleEndian32(p) : readBigEndian32(p); }
};

// The first value of an integer entry whose single value sits inline.
std::optional<uint32_t> inlineInteger(const Order& order, const uint8_t* entry) {
    // An entry holds the tag at byte 0, the type at 2, the count at 4 and the value, or its
    // offset, at 8. Short values are left-aligned in that last field, so reading at entry + 8 is
    // right in both byte orders.
    const uint16_t type = order.u16(entry + 2);
    const uint32_t count = order.u32(entry + 4);
    if (count < 1) return std::nullopt;
    switch (type) {
        case kByte: return entry[8];
        case kShort: return order.u16(entry + 8);
        case kLong: return order.u32(entry + 8);
        case kSShort: {
            const auto v = static_cast<int16_t>(order.u16(entry + 8));
            // A negative value is dropped, as the cast would turn -1 into 4294967295.
            return v < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(v));
        }
        case kSLong: {
            const auto v = static_cast<int32_t>(order.u32(entry + 8));
            return v < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(v));
        }
        default: return std::nullopt;
    }
}

std::optional<double> rational(const Order& order, const uint8_t* entry, const TiffByteReader& read) {
    const uint16_t type = order.u16(entry + 2);
    if (order.u32(entry + 4) < 1) return std::nullopt;
    // Tolerates a resolution stored as a plain integer, provided it is above zero.
    if (type != kRational && type != kSRational) {
        const auto v = inlineInteger(order, entry);
        if (v && *v > 0) return static_cast<double>(*v);
        return std::nullopt;
    }
    uint8_t value[8];
    // Two 32-bit numbers do not fit in the entry, so its last field is an offset to them: 720000
    // and 10000 there give 72.
    if (!read(order.u32(entry + 8), value, sizeof value)) return std::nullopt;
    double numerator, denominator;
    if (type == kRational) {
        numerator = order.u32(value);
        denominator = order.u32(value + 4);
    } else {
        numerator = static_cast<int32_t>(order.u32(value));
        denominator = static_cast<int32_t>(order.u32(value + 4));
    }
    if (denominator == 0) return std::nullopt;
    const double result = numerator / denominator;
    if (!std::isfinite(result) || result <= 0) return std::nullopt;
    return result;
}

std::optional<double> toDpi(const std::optional<double>& resolution, const std::optional<int>& unit) {
    if (!resolution) return std::nullopt;
    // An absent unit counts as 2, inch. Unit 3 is per centimetre, so 100 becomes 254 dpi; units 0
    // and 1 give no dpi.
    const int u = unit.value_or(2);
    if (u == 2) return *resolution;
    if (u == 3) return *resolution * 2.54;
    return std::nullopt;
}

}  // namespace

std::optional<double> TiffTags::dpiWidth() const { return toDpi(xResolution, resolutionUnit); }
std::optional<double> TiffTags::dpiHeight() const { return toDpi(yResolution, resolutionUnit); }

std::optional<TiffTags> readTiffTags(const TiffByteReader& read) {
    uint8_t header[8];
    if (!read(0, header, sizeof header)) return std::nullopt;
    Order order;
    if (header[0] == 'I' && header[1] == 'I') {
        order.little = true;
    } else if (header[0] == 'M' && header[1] == 'M') {
        order.little = false;
    } else {
        return std::nullopt;
    }
    if (order.u16(header + 2) != 42) return std::nullopt;
    const uint32_t ifd = order.u32(header + 4);
    // The header takes up the first 8 bytes, so no directory can start inside it.
    if (ifd < 8) return std::nullopt;

    uint8_t countBytes[2];
    if (!read(ifd, countBytes, sizeof countBytes)) return std::nullopt;
    const uint16_t count = order.u16(countBytes);
    if (count == 0 || count > kMaxEntries) return std::nullopt;
    std::vector<uint8_t> entries(static_cast<size_t>(count) * 12);
    // Widened to 64 bits before adding, because an offset near 4294967295 would wrap around to the
    // start. The entry limit keeps this read to at most 1024 * 12 = 12288 bytes.
    if (!read(uint64_t{ifd} + 2, entries.data(), entries.size())) return std::nullopt;

    TiffTags tags;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* entry = entries.data() + i * 12;
        switch (order.u16(entry)) {
            case 256:
                if (auto v = inlineInteger(order, entry)) tags.imageWidth = *v;
                break;
            case 257:
                if (auto v = inlineInteger(order, entry)) tags.imageHeight = *v;
                break;
            case 274:
                // An orientation outside 1 to 8 is ignored and leaves the field as it was.
                if (auto v = inlineInteger(order, entry); v && *v >= 1 && *v <= 8) tags.orientation = static_cast<int>(*v);
                break;
            case 282: tags.xResolution = rational(order, entry, read); break;
            case 283: tags.yResolution = rational(order, entry, read); break;
            case 296:
                if (auto v = inlineInteger(order, entry); v && *v <= 3) tags.resolutionUnit = static_cast<int>(*v);
                break;
            default: break;
        }
    }
    return tags;
}

std::optional<TiffTags> readExifTags(std::string_view block) {
    // Offsets count from the TIFF header, so the prefix has to go before anything is read.
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block.remove_prefix(6);
    return readTiffTags([block](uint64_t offset, void* out, size_t count) {
        // The first test keeps the subtraction from wrapping, and subtracting avoids an overflow
        // in offset + count. In a 100-byte block, 8 bytes at offset 96 are refused because only 4
        // remain.
        if (offset > block.size() || count > block.size() - offset) return false;
        std::memcpy(out, block.data() + offset, count);
        return true;
    });
}

}  // namespace qiro
