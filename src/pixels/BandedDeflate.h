#pragma once
// zlib streams deflated in bands on several threads, by one engine whose coder is its parameter: zlib at a level
// (files whose bytes are named by their level) or ISA-L's fastest level (files read back at once, where only time
// counts).
#include "core/MemoryPages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace qiro {

// Input bytes per band of the export's streams.
inline constexpr size_t kDeflateBandBytes = size_t{1} << 20;

// The coder of every band of a stream.
struct DeflateCoder {
    enum class Kind { zlib, fast };
    Kind kind = Kind::zlib;
    // zlib's level (0...9; -1 is zlib's default) for Kind::zlib.
    int level = -1;

    // zlib at the level, default window and memory settings: at levels 1...9 a stream of one band is byte for byte
    // what one deflate call over the data makes.
    static DeflateCoder zlib(int level) { return {Kind::zlib, level}; }
    // ISA-L's level 1, several times as fast as zlib's fastest level; the bytes depend on the library's version.
    static DeflateCoder fast() { return {Kind::fast, 1}; }
};

// One band: its bytes, and before them the last 32 KiB (or all, when fewer) of the bytes of the bands before it
// (empty for the first band), which the band's coder is primed with.
struct DeflateBand {
    std::string_view window;
    std::string_view input;
};

// Makes band `index`'s bytes, which may live in `buffer`: the calling thread's, kept with its contents from one
// band to the next it makes, so the data never needs to be whole in memory at once.
using DeflateBandSource = std::function<DeflateBand(size_t index, std::vector<uint8_t>& buffer)>;

// A zlib stream as the bands were coded, in pieces: the zlib header, each band's output where it was coded, the
// Adler-32 trailer. Moving it keeps the pieces where they are.
class DeflatedStream {
public:
    // The stream's bytes, in order.
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    size_t size() const { return size_; }

private:
    friend bool deflateInBands(DeflatedStream& out, const DeflateCoder& coder, size_t count,
                               const DeflateBandSource& source);

    std::unique_ptr<char[]> ends_;
    std::vector<HugePageBuffer> outputs_;
    std::vector<std::string_view> pieces_;
    size_t size_ = 0;
};

// The zlib stream (header and Adler-32 trailer) of `count` bands (at least one) made by `source` side by side
// (parallelFor): each band a raw deflate primed with its window, ended on a byte boundary by a sync flush, the last
// one ending the stream; the bands' Adler-32 values combined. Each band is coded as soon as it is made, into its
// thread's output blocks, where it stays (no copy of the stream is made), with the source's buffer kept per thread
// rather than made anew per band: for a process that codes one image and ends, fresh memory (its page faults) costs
// more than the coding. The bytes do not depend on the number of threads. An exception of `source` is rethrown;
// false, with `out` as it was, when the coder fails (an invalid level, no memory).
bool deflateInBands(DeflatedStream& out, const DeflateCoder& coder, size_t count, const DeflateBandSource& source);

// The same over data held whole, in bands of `bandBytes` input bytes.
bool deflateInBands(DeflatedStream& out, const DeflateCoder& coder, std::string_view data, size_t bandBytes);

}  // namespace qiro
