#include "core/BandedDeflate.h"

#include "core/MemoryPages.h"
#include "core/ParallelFor.h"
#include "core/ZlibStream.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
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

// Appends the zlib stream of coded bands: header (of `level`'s class), the bands, the combined Adler-32. False, with
// `out` as it was, when a band failed.
bool joinBands(std::string& out, int level, std::vector<Band>& bands) {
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

// Splits `data` into bands, codes them side by side and appends the zlib stream: header (of `level`'s class), the
// bands, the combined Adler-32.
bool appendInBands(std::string& out, std::string_view data, int level, size_t bandBytes, const BandCoder& code) {
    bandBytes = std::max<size_t>(bandBytes, 1);
    const size_t count = std::max<size_t>(1, (data.size() + bandBytes - 1) / bandBytes);
    std::vector<Band> bands(count);
    for (size_t i = 0; i < count; ++i) {
        bands[i].offset = i * bandBytes;
        bands[i].length = std::min(bandBytes, data.size() - bands[i].offset);
    }
    parallelFor(count, [&](size_t i) {
        code(data, i + 1 == count, bands[i]);
        if (bands[i].ok) bands[i].adler = zlibAdler(1, bands[i].input(data));
    });

    return joinBands(out, level, bands);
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

// Output room of the fast coder's threads is taken from blocks of this size (more for a larger band).
constexpr size_t kOutputBlockBytes = size_t{4} << 20;

// What one thread keeps from band to band of the fast coder: the source's buffer, the coder's state and level
// buffer, and blocks its bands' outputs are coded into one after another (none of them zeroed by allocation, so only
// the pages written are touched; the coder's state is cleared per band). A few large blocks per thread, on huge pages,
// rather than room per band: each allocation of that size is a mapping of its own, unmapping it from a process of
// several threads interrupts them all, and the output's pages are touched once each.
struct FastCoderScratch {
    std::vector<uint8_t> buffer;
    isal_zstream stream{};
    std::unique_ptr<uint8_t[]> levelBuffer{new uint8_t[ISAL_DEF_LVL1_DEFAULT]};
    std::vector<HugePageBuffer> blocks;
    size_t blockUsed = 0;
    size_t blockBytes = 0;

    // At least `bytes` of room after what the last block holds.
    uint8_t* room(size_t bytes) {
        if (blocks.empty() || blockBytes - blockUsed < bytes) {
            blockBytes = std::max(bytes, kOutputBlockBytes);
            blocks.emplace_back(blockBytes);
            blockUsed = 0;
        }
        return blocks.back().data() + blockUsed;
    }
};

// The scratches of one call: a thread takes one for a band (a new one when none is free) and gives it back after,
// so there are as many as bands ever ran at once.
class FastCoderScratches {
public:
    std::unique_ptr<FastCoderScratch> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto scratch = std::move(free_.back());
                free_.pop_back();
                return scratch;
            }
        }
        return std::make_unique<FastCoderScratch>();
    }
    void give(std::unique_ptr<FastCoderScratch> scratch) {
        std::lock_guard lock(mutex_);
        free_.push_back(std::move(scratch));
    }

    // Every scratch's output blocks, once no thread uses them.
    std::vector<HugePageBuffer> takeBlocks() {
        std::vector<HugePageBuffer> blocks;
        for (auto& scratch : free_) {
            for (auto& block : scratch->blocks) blocks.push_back(std::move(block));
        }
        return blocks;
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<FastCoderScratch>> free_;
};

// One band's output of the fast coder: in its thread's block, or in room of its own once it outgrew that.
struct FastBand {
    uint8_t* output = nullptr;
    size_t room = 0;
    size_t written = 0;
    HugePageBuffer grown;
    size_t length = 0;
    uint32_t adler = 1;
    bool ok = false;

    // At least `bytes` of output room, keeping what was written.
    void ensureRoom(size_t bytes) {
        if (bytes <= room) return;
        HugePageBuffer larger(bytes);
        if (written > 0) std::memcpy(larger.data(), output, written);
        grown = std::move(larger);
        output = grown.data();
        room = bytes;
    }
};

// ISA-L's level 1 over `input`, primed with `window`: ended by a sync flush or, when last, finished, into the band's
// output; sets `ok`. The coder counts input and output in 32 bits: a band beyond that goes in pieces (each but the
// last sync-flushed as well), and output room grows as it is used up.
void isalBand(FastCoderScratch& scratch, std::string_view window, std::string_view input, bool last, FastBand& band) {
    // Both cleared: a dictionary's strings are added to the level buffer's hash table without clearing it first, and
    // the rest of the table must read as empty.
    isal_zstream* stream = &scratch.stream;
    *stream = isal_zstream{};
    std::memset(scratch.levelBuffer.get(), 0, ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_init(stream);
    stream->level = 1;
    stream->level_buf = scratch.levelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    if (!window.empty() && isal_deflate_set_dict(stream, reinterpret_cast<uint8_t*>(const_cast<char*>(window.data())),
                                                 static_cast<uint32_t>(window.size())) != COMP_OK) {
        return;
    }
    // Room for stored blocks where nothing compresses (5 bytes of head per 64 KiB), the flush and the end.
    band.room = input.size() + input.size() / 8192 + 64;
    band.output = scratch.room(band.room);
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
        if (band.written == band.room) band.ensureRoom(2 * band.room);
        const size_t room = std::min<size_t>(band.room - band.written, UINT32_MAX);
        const uint32_t before = stream->avail_in;
        stream->next_out = band.output + band.written;
        stream->avail_out = static_cast<uint32_t>(room);
        if (isal_deflate(stream) != COMP_OK) return;
        band.written += room - stream->avail_out;
        // A flush is complete once output room is left with all input taken; the stream's end, once it says so.
        const bool ended = last ? stream->internal_state.state == ZSTATE_END : stream->avail_out > 0;
        if (lastPiece && stream->avail_in == 0 && ended) break;
        // Room left and nothing done: the coder is stuck.
        if (stream->avail_out > 0 && stream->avail_in == before && stream->avail_out == room) return;
    }
    if (!band.grown.data()) scratch.blockUsed += band.written;
    band.ok = true;
}

}  // namespace

bool appendDeflatedInBands(std::string& out, std::string_view data, int level, size_t bandBytes) {
    if (level < Z_DEFAULT_COMPRESSION || level > 9) return false;
    return appendInBands(out, data, level, bandBytes,
                         [level](std::string_view d, bool last, Band& band) { zlibBand(d, level, last, band); });
}

std::optional<std::string> deflateInBands(std::string_view data, int level, size_t bandBytes) {
    std::string out;
    if (!appendDeflatedInBands(out, data, level, bandBytes)) return std::nullopt;
    return out;
}

bool appendFastDeflatedInBands(std::string& out, std::string_view data, size_t bandBytes) {
    bandBytes = std::max<size_t>(bandBytes, 1);
    const size_t count = std::max<size_t>(1, (data.size() + bandBytes - 1) / bandBytes);
    return appendFastDeflatedBands(out, count, [&](size_t index, std::vector<uint8_t>&) {
        const size_t offset = std::min(index * bandBytes, data.size());
        const size_t primed = std::min(offset, kWindowBytes);
        return FastDeflateBand{data.substr(offset - primed, primed), data.substr(offset, bandBytes)};
    });
}

bool deflateFastBands(FastDeflatedStream& out, size_t count, const FastDeflateBandSource& source) {
    count = std::max<size_t>(count, 1);
    std::vector<FastBand> bands(count);
    FastCoderScratches scratches;
    parallelFor(count, [&](size_t i) {
        auto scratch = scratches.take();
        const FastDeflateBand made = source(i, scratch->buffer);
        FastBand& band = bands[i];
        band.length = made.input.size();
        isalBand(*scratch, made.window.substr(made.window.size() - std::min(made.window.size(), kWindowBytes)),
                 made.input, i + 1 == count, band);
        if (band.ok) band.adler = isalAdler(1, made.input);
        scratches.give(std::move(scratch));
    });
    if (!std::all_of(bands.begin(), bands.end(), [](const FastBand& band) { return band.ok; })) return false;

    FastDeflatedStream stream;
    stream.outputs_ = scratches.takeBlocks();
    stream.ends_.reset(new char[6]);
    std::string header;
    appendHeader(header, 1);
    std::memcpy(stream.ends_.get(), header.data(), 2);
    stream.pieces_.push_back(std::string_view(stream.ends_.get(), 2));
    uLong adlerValue = 1;
    for (auto& band : bands) {
        stream.pieces_.push_back(std::string_view(reinterpret_cast<const char*>(band.output), band.written));
        if (band.grown.data()) stream.outputs_.push_back(std::move(band.grown));
        adlerValue = adler32_combine(adlerValue, band.adler, static_cast<z_off_t>(band.length));
    }
    char* trailer = stream.ends_.get() + 2;
    for (int i = 0; i < 4; ++i) trailer[i] = static_cast<char>((adlerValue >> (24 - 8 * i)) & 0xFF);
    stream.pieces_.push_back(std::string_view(trailer, 4));
    for (const auto piece : stream.pieces_) stream.size_ += piece.size();
    out = std::move(stream);
    return true;
}

bool appendFastDeflatedBands(std::string& out, size_t count, const FastDeflateBandSource& source) {
    FastDeflatedStream stream;
    if (!deflateFastBands(stream, count, source)) return false;
    out.reserve(out.size() + stream.size());
    makePagesPresent(out.data() + out.size(), stream.size());
    for (const auto piece : stream.pieces()) out.append(piece);
    return true;
}

}  // namespace qiro
