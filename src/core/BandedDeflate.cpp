#include "core/BandedDeflate.h"

#include "core/MemoryPages.h"
#include "core/ParallelFor.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

namespace qiro {

namespace {

constexpr size_t kWindowBytes = 32768;
constexpr size_t kOutputBlock = 65536;

// zlib's header for a default window at the level: the level's speed class, checked to a multiple of 31.
void appendHeader(std::string& out, int level) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | speed << 6;
    header += 31 - header % 31;
    out.push_back(static_cast<char>(header >> 8));
    out.push_back(static_cast<char>(header & 0xFF));
}

struct Band {
    size_t offset = 0;
    size_t length = 0;
    std::string deflated;
    uLong adler = 1;
    bool ok = false;
};

// One band as raw deflate data: primed with the window before it, ended by a sync flush or, when last, finished.
void deflateBand(std::string_view data, int level, bool last, Band& band) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    const auto* bytes = reinterpret_cast<const Bytef*>(data.data());
    if (band.offset > 0) {
        const size_t primed = std::min(band.offset, kWindowBytes);
        if (deflateSetDictionary(&stream, bytes + band.offset - primed, static_cast<uInt>(primed)) != Z_OK) {
            deflateEnd(&stream);
            return;
        }
    }
    band.deflated.reserve(static_cast<size_t>(deflateBound(&stream, static_cast<uLong>(band.length))) + 16);
    const Bytef* next = bytes + band.offset;
    size_t remaining = band.length;
    const int finalFlush = last ? Z_FINISH : Z_SYNC_FLUSH;
    while (true) {
        // zlib counts input in unsigned int: a very large band goes in pieces.
        if (stream.avail_in == 0 && remaining > 0) {
            const size_t piece = std::min<size_t>(remaining, UINT_MAX);
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        const int flush = remaining == 0 ? finalFlush : Z_NO_FLUSH;
        const size_t used = band.deflated.size();
        band.deflated.resize(used + kOutputBlock);
        stream.next_out = reinterpret_cast<Bytef*>(band.deflated.data() + used);
        stream.avail_out = static_cast<uInt>(kOutputBlock);
        const int rc = ::deflate(&stream, flush);
        const bool filled = stream.avail_out == 0;
        band.deflated.resize(used + kOutputBlock - stream.avail_out);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return;
        }
        // A sync flush is complete once deflate leaves output room unused with all input taken.
        if (!last && flush == Z_SYNC_FLUSH && !filled) break;
    }
    deflateEnd(&stream);
    band.adler = adler32_z(1, bytes + band.offset, band.length);
    band.ok = true;
}

}  // namespace

bool appendDeflatedInBands(std::string& out, std::string_view data, int level, size_t bandBytes) {
    if (level < Z_DEFAULT_COMPRESSION || level > 9) return false;
    bandBytes = std::max<size_t>(bandBytes, 1);
    const size_t count = std::max<size_t>(1, (data.size() + bandBytes - 1) / bandBytes);
    std::vector<Band> bands(count);
    for (size_t i = 0; i < count; ++i) {
        bands[i].offset = i * bandBytes;
        bands[i].length = std::min(bandBytes, data.size() - bands[i].offset);
    }
    parallelFor(count, [&](size_t i) { deflateBand(data, level, i + 1 == count, bands[i]); });

    size_t total = 6;
    for (const auto& band : bands) {
        if (!band.ok) return false;
        total += band.deflated.size();
    }
    out.reserve(out.size() + total);
    makePagesPresent(out.data() + out.size(), total);
    appendHeader(out, level);
    uLong adler = 1;
    for (auto& band : bands) {
        out += band.deflated;
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
        std::string().swap(band.deflated);
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adler >> shift) & 0xFF));
    return true;
}

std::optional<std::string> deflateInBands(std::string_view data, int level, size_t bandBytes) {
    std::string out;
    if (!appendDeflatedInBands(out, data, level, bandBytes)) return std::nullopt;
    return out;
}

}  // namespace qiro
