#pragma once
// zlib streams deflated in bands on several threads: at a zlib level (files whose bytes are named by their level),
// or by ISA-L's fastest coder (files read back at once, where only time counts).
#include "core/MemoryPages.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// Input bytes per band of deflateInBands.
inline constexpr size_t kDeflateBandBytes = size_t{1} << 20;

// A zlib stream (header and Adler-32 trailer) of `data` at the zlib level (0...9; -1 is zlib's default), default
// window and memory settings, made in bands of `bandBytes` input bytes deflated side by side (parallelFor). Each
// band is a raw deflate primed with the 32 KiB of input before it and ended on a byte boundary by a sync flush; the
// last one ends the stream; the bands' Adler-32 values are combined. The bands, so the bytes, do not depend on the
// number of threads; at levels 1...9 a stream of one band is byte for byte what one deflate call over the data makes.
// Nothing when zlib fails (an invalid level, no memory).
std::optional<std::string> deflateInBands(std::string_view data, int level, size_t bandBytes = kDeflateBandBytes);

// The same stream appended to `out` (which keeps what it held before), without a copy of the whole stream; false,
// with `out` as it was, when zlib fails.
bool appendDeflatedInBands(std::string& out, std::string_view data, int level, size_t bandBytes = kDeflateBandBytes);

// A zlib stream of the same shape (bands primed with the 32 KiB before them, sync-flushed, joined) coded by ISA-L's
// level 1, several times as fast as zlib's fastest level: for data read back at once. The bytes depend on the
// library's version, not on the number of threads. False, with `out` as it was, when the coder fails.
bool appendFastDeflatedInBands(std::string& out, std::string_view data, size_t bandBytes);

// One band of appendFastDeflatedBands: its bytes, and before them the last 32 KiB (or all, when fewer) of the bytes
// the bands before it hold (empty for the first band).
struct FastDeflateBand {
    std::string_view window;
    std::string_view input;
};

// Makes band `index`'s bytes, which may live in `buffer`: the calling thread's, kept with its contents from one
// band to the next it makes, so the data never needs to be whole in memory at once.
using FastDeflateBandSource = std::function<FastDeflateBand(size_t index, std::vector<uint8_t>& buffer)>;

// The fast coder's stream as it was made, in pieces: the zlib header, each band's output where it was coded, the
// Adler-32 trailer. Moving it keeps the pieces where they are.
class FastDeflatedStream {
public:
    // The stream's bytes, in order.
    const std::vector<std::string_view>& pieces() const { return pieces_; }
    size_t size() const { return size_; }

private:
    friend bool deflateFastBands(FastDeflatedStream& out, size_t count, const FastDeflateBandSource& source);

    std::unique_ptr<char[]> ends_;
    std::vector<HugePageBuffer> outputs_;
    std::vector<std::string_view> pieces_;
    size_t size_ = 0;
};

// The fast coder's stream (as appendFastDeflatedInBands) of `count` bands (at least one) made by `source` side by
// side (parallelFor), each coded as soon as it is made into its thread's output blocks, where it stays (no copy of
// the stream is made), with the coder's state and the source's buffer kept per thread rather than made anew per band:
// for a process that codes one image and ends, fresh memory (its page faults) costs more than the coding. An
// exception of `source` is rethrown; false, with `out` as it was, when the coder fails.
bool deflateFastBands(FastDeflatedStream& out, size_t count, const FastDeflateBandSource& source);

// The same stream appended to `out` (which keeps what it held before).
bool appendFastDeflatedBands(std::string& out, size_t count, const FastDeflateBandSource& source);

}  // namespace qiro
