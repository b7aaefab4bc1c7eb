#include "pixels/BandedDeflate.h"

#include "core/MemoryPages.h"
#include "core/ParallelFor.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace qiro {

namespace {

constexpr size_t kWindowBytes = 32768;

// zlib's header for a default window at the level: the level's speed class, checked to a multiple of 31.
void writeHeader(char* out, int level) {
    if (level == Z_DEFAULT_COMPRESSION) level = 6;
    const unsigned speed = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (Z_DEFLATED + ((15 - 8) << 4)) << 8 | speed << 6;
    header += 31 - header % 31;
    out[0] = static_cast<char>(header >> 8);
    out[1] = static_cast<char>(header & 0xFF);
}

// Output room of a thread is taken from blocks of this size (more for a larger band).
constexpr size_t kOutputBlockBytes = size_t{4} << 20;

// What one thread keeps from band to band: the source's buffer, the fast coder's state and level buffer (made on its
// first band), and blocks its bands' outputs are coded into one after another (none of them zeroed by allocation, so
// only the pages written are touched). A few large blocks per thread, on huge pages, rather than room per band: each
// allocation of that size is a mapping of its own, unmapping it from a process of several threads interrupts them
// all, and the output's pages are touched once each.
struct CoderScratch {
    std::vector<uint8_t> buffer;
    std::unique_ptr<isal_zstream> fastStream;
    std::unique_ptr<uint8_t[]> fastLevelBuffer;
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
class CoderScratches {
public:
    std::unique_ptr<CoderScratch> take() {
        {
            std::lock_guard lock(mutex_);
            if (!free_.empty()) {
                auto scratch = std::move(free_.back());
                free_.pop_back();
                return scratch;
            }
        }
        return std::make_unique<CoderScratch>();
    }
    void give(std::unique_ptr<CoderScratch> scratch) {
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
    std::vector<std::unique_ptr<CoderScratch>> free_;
};

// One band's output: in its thread's block, or in room of its own once it outgrew that.
struct BandOutput {
    uint8_t* output = nullptr;
    size_t room = 0;
    size_t written = 0;
    HugePageBuffer grown;
    size_t length = 0;
    uint32_t adler = 1;
    bool ok = false;

    void start(CoderScratch& scratch, size_t bytes) {
        room = bytes;
        output = scratch.room(room);
    }
    // Room for more once what there is has been used up, keeping what was written.
    void grow() {
        HugePageBuffer larger(2 * room);
        if (written > 0) std::memcpy(larger.data(), output, written);
        grown = std::move(larger);
        output = grown.data();
        room *= 2;
    }
    // The output room left, in what a coder counts (32 bits).
    size_t roomLeft() const { return std::min<size_t>(room - written, UINT32_MAX); }
    // Done: what was written in the thread's block stays there.
    void finish(CoderScratch& scratch) {
        if (!grown.data()) scratch.blockUsed += written;
        ok = true;
    }
};

// zlib at `level` over `input`, primed with `window`: a raw deflate ended by a sync flush or, when last, finished.
// A stream of its own per band: a stream reused after a reset may read the bytes a band before it left past its
// input's end, and code the end of the band otherwise.
void zlibBand(CoderScratch& scratch, int level, std::string_view window, std::string_view input, bool last,
              BandOutput& band) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    if (!window.empty() && deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(window.data()),
                                                static_cast<uInt>(window.size())) != Z_OK) {
        deflateEnd(&stream);
        return;
    }
    band.start(scratch, static_cast<size_t>(deflateBound(&stream, static_cast<uLong>(input.size()))) + 16);
    while (true) {
        if (stream.avail_in == 0 && !input.empty()) {
            const size_t piece = std::min<size_t>(input.size(), UINT_MAX);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
            stream.avail_in = static_cast<uInt>(piece);
            input.remove_prefix(piece);
        }
        if (band.written == band.room) band.grow();
        const size_t room = std::min<size_t>(band.roomLeft(), UINT_MAX);
        stream.next_out = band.output + band.written;
        stream.avail_out = static_cast<uInt>(room);
        const int rc = ::deflate(&stream, input.empty() ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
        band.written += room - stream.avail_out;
        if (rc == Z_STREAM_END) break;
        // Z_BUF_ERROR: nothing could be done this turn (a flush already complete); the checks below decide.
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            deflateEnd(&stream);
            return;
        }
        // All input taken and output room left over: the flush is complete.
        if (!last && input.empty() && stream.avail_in == 0 && stream.avail_out > 0) break;
    }
    deflateEnd(&stream);
    band.finish(scratch);
}

// ISA-L's level 1 over `input`, primed with `window`: ended by a sync flush or, when last, finished. The coder counts
// input and output in 32 bits: a band beyond that goes in pieces (each but the last sync-flushed as well).
void fastBand(CoderScratch& scratch, std::string_view window, std::string_view input, bool last, BandOutput& band) {
    if (!scratch.fastStream) {
        scratch.fastStream = std::make_unique<isal_zstream>();
        scratch.fastLevelBuffer.reset(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);
    }
    // Both cleared: a dictionary's strings are added to the level buffer's hash table without clearing it first, and
    // the rest of the table must read as empty.
    isal_zstream* stream = scratch.fastStream.get();
    *stream = isal_zstream{};
    std::memset(scratch.fastLevelBuffer.get(), 0, ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_init(stream);
    stream->level = 1;
    stream->level_buf = scratch.fastLevelBuffer.get();
    stream->level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    if (!window.empty() && isal_deflate_set_dict(stream, reinterpret_cast<uint8_t*>(const_cast<char*>(window.data())),
                                                 static_cast<uint32_t>(window.size())) != COMP_OK) {
        return;
    }
    // Room for stored blocks where nothing compresses (5 bytes of head per 64 KiB), the flush and the end.
    band.start(scratch, input.size() + input.size() / 8192 + 64);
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
        if (band.written == band.room) band.grow();
        const size_t room = band.roomLeft();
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
    band.finish(scratch);
}

}  // namespace

bool deflateInBands(DeflatedStream& out, const DeflateCoder& coder, size_t count, const DeflateBandSource& source) {
    const bool fast = coder.kind == DeflateCoder::Kind::fast;
    if (!fast && (coder.level < Z_DEFAULT_COMPRESSION || coder.level > 9)) return false;
    count = std::max<size_t>(count, 1);
    std::vector<BandOutput> bands(count);
    CoderScratches scratches;
    parallelFor(count, [&](size_t i) {
        auto scratch = scratches.take();
        const DeflateBand made = source(i, scratch->buffer);
        BandOutput& band = bands[i];
        band.length = made.input.size();
        const std::string_view window =
            made.window.substr(made.window.size() - std::min(made.window.size(), kWindowBytes));
        if (fast) {
            fastBand(*scratch, window, made.input, i + 1 == count, band);
        } else {
            zlibBand(*scratch, coder.level, window, made.input, i + 1 == count, band);
        }
        if (band.ok) {
            band.adler = isal_adler32(1, reinterpret_cast<const unsigned char*>(made.input.data()), made.input.size());
        }
        scratches.give(std::move(scratch));
    });
    if (!std::all_of(bands.begin(), bands.end(), [](const BandOutput& band) { return band.ok; })) return false;

    DeflatedStream stream;
    stream.outputs_ = scratches.takeBlocks();
    stream.ends_.reset(new char[6]);
    writeHeader(stream.ends_.get(), fast ? 1 : coder.level);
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

bool deflateInBands(DeflatedStream& out, const DeflateCoder& coder, std::string_view data, size_t bandBytes) {
    bandBytes = std::max<size_t>(bandBytes, 1);
    const size_t count = std::max<size_t>(1, (data.size() + bandBytes - 1) / bandBytes);
    return deflateInBands(out, coder, count, [&](size_t index, std::vector<uint8_t>&) {
        const size_t offset = std::min(index * bandBytes, data.size());
        const size_t primed = std::min(offset, kWindowBytes);
        return DeflateBand{data.substr(offset - primed, primed), data.substr(offset, bandBytes)};
    });
}

}  // namespace qiro
