#include "core/BandedDeflate.h"

#include "core/MemoryPages.h"
#include "core/ParallelFor.h"
#include "core/ZlibStream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qiro {

namespace {

constexpr size_t kWindowBytes = 32768;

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
    uint32_t adler = 1;
    bool ok = false;

    // The input bytes of the band and, before them, at most a window's worth of the input before it.
    std::string_view input(std::string_view data) const { return data.substr(offset, length); }
    std::string_view window(std::string_view data) const {
        const size_t primed = std::min(offset, kWindowBytes);
        return data.substr(offset - primed, primed);
    }
};

// Codes one band as raw deflate data: primed with its window, ended by a sync flush or, when last, finished; sets
// `deflated` and `ok`.
using BandCoder = std::function<void(std::string_view data, bool last, Band& band)>;

// Splits `data` into bands, codes them side by side and appends the zlib stream: header (of `level`'s class), the
// bands, the combined Adler-32.
bool appendInBands(std::string& out, std::string_view data, int level, size_t bandBytes, const BandCoder& code,
                   uint32_t (*adler)(uint32_t, std::string_view)) {
    bandBytes = std::max<size_t>(bandBytes, 1);
    const size_t count = std::max<size_t>(1, (data.size() + bandBytes - 1) / bandBytes);
    std::vector<Band> bands(count);
    for (size_t i = 0; i < count; ++i) {
        bands[i].offset = i * bandBytes;
        bands[i].length = std::min(bandBytes, data.size() - bands[i].offset);
    }
    parallelFor(count, [&](size_t i) {
        code(data, i + 1 == count, bands[i]);
        if (bands[i].ok) bands[i].adler = adler(1, bands[i].input(data));
    });

    size_t total = 6;
    for (const auto& band : bands) {
        if (!band.ok) return false;
        total += band.deflated.size();
    }
    out.reserve(out.size() + total);
    makePagesPresent(out.data() + out.size(), total);
    appendHeader(out, level);
    uLong adlerValue = 1;
    for (auto& band : bands) {
        out += band.deflated;
        adlerValue = adler32_combine(adlerValue, band.adler, static_cast<z_off_t>(band.length));
        std::string().swap(band.deflated);
    }
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((adlerValue >> shift) & 0xFF));
    return true;
}

uint32_t zlibAdler(uint32_t start, std::string_view bytes) {
    return static_cast<uint32_t>(adler32_z(start, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

uint32_t isalAdler(uint32_t start, std::string_view bytes) {
    return isal_adler32(start, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void zlibBand(std::string_view data, int level, bool last, Band& band) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    const std::string_view window = band.window(data);
    if (!window.empty() && deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(window.data()),
                                                static_cast<uInt>(window.size())) != Z_OK) {
        deflateEnd(&stream);
        return;
    }
    band.deflated.reserve(static_cast<size_t>(deflateBound(&stream, static_cast<uLong>(band.length))) + 16);
    const int rc = pumpZlib(stream, ::deflate, band.input(data), last ? Z_FINISH : Z_SYNC_FLUSH, band.deflated);
    deflateEnd(&stream);
    band.ok = rc == (last ? Z_STREAM_END : Z_OK);
}

// ISA-L's level 1 over the band. It counts input and output in 32 bits: a band beyond that goes in pieces (each
// but the last sync-flushed as well), and output room grows as it is used up.
void isalBand(std::string_view data, bool last, Band& band) {
    // Both zeroed: a dictionary's strings are added to the level buffer's hash table without clearing it first, and
    // the rest of the table must read as empty.
    const auto stream = std::make_unique<isal_zstream>();
    const auto levelBuffer = std::make_unique<uint8_t[]>(ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_init(stream.get());
    stream->level = 1;
    stream->level_buf = levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    const std::string_view window = band.window(data);
    if (!window.empty() &&
        isal_deflate_set_dict(stream.get(), reinterpret_cast<uint8_t*>(const_cast<char*>(window.data())),
                              static_cast<uint32_t>(window.size())) != COMP_OK) {
        return;
    }
    std::string_view input = band.input(data);
    // Room for stored blocks where nothing compresses (5 bytes of head per 64 KiB), the flush and the end.
    band.deflated.resize(input.size() + input.size() / 8192 + 64);
    size_t written = 0;
    while (true) {
        if (stream->avail_in == 0 && !input.empty()) {
            const size_t piece = std::min<size_t>(input.size(), UINT32_MAX);
            stream->next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(input.data()));
            stream->avail_in = static_cast<uint32_t>(piece);
            input.remove_prefix(piece);
        }
        const bool lastPiece = input.empty();
        stream->end_of_stream = last && lastPiece;
        stream->flush = last && lastPiece ? NO_FLUSH : SYNC_FLUSH;
        if (written == band.deflated.size()) band.deflated.resize(band.deflated.size() * 2);
        const size_t room = std::min<size_t>(band.deflated.size() - written, UINT32_MAX);
        const uint32_t before = stream->avail_in;
        stream->next_out = reinterpret_cast<uint8_t*>(band.deflated.data() + written);
        stream->avail_out = static_cast<uint32_t>(room);
        if (isal_deflate(stream.get()) != COMP_OK) return;
        written += room - stream->avail_out;
        // A flush is complete once output room is left with all input taken; the stream's end, once it says so.
        const bool ended = last ? stream->internal_state.state == ZSTATE_END : stream->avail_out > 0;
        if (lastPiece && stream->avail_in == 0 && ended) break;
        // Room left and nothing done: the coder is stuck.
        if (stream->avail_out > 0 && stream->avail_in == before && stream->avail_out == room) return;
    }
    band.deflated.resize(written);
    band.ok = true;
}

}  // namespace

bool appendDeflatedInBands(std::string& out, std::string_view data, int level, size_t bandBytes) {
    if (level < Z_DEFAULT_COMPRESSION || level > 9) return false;
    return appendInBands(
        out, data, level, bandBytes,
        [level](std::string_view d, bool last, Band& band) { zlibBand(d, level, last, band); }, zlibAdler);
}

std::optional<std::string> deflateInBands(std::string_view data, int level, size_t bandBytes) {
    std::string out;
    if (!appendDeflatedInBands(out, data, level, bandBytes)) return std::nullopt;
    return out;
}

bool appendFastDeflatedInBands(std::string& out, std::string_view data, size_t bandBytes) {
    return appendInBands(out, data, 1, bandBytes, isalBand, isalAdler);
}

}  // namespace qiro
