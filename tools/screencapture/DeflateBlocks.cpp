/*
 * Codes bytes as raw deflate data in one pass. deflateBlocks walks the input, tries a few cheap
 * match candidates at each position and collects literals and matches as packed tokens; writeBlock
 * then counts a batch of tokens, builds Huffman codes for it and emits the shortest of three block
 * forms through BitWriter. The code lengths of each block flow back through Costs and decide which
 * matches are worth taking in the next one. BitWriter holds bits back until it is aligned, so the
 * output is complete only after the closing align.
 */
#include "DeflateBlocks.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace qiro::screencapture {

namespace {

constexpr size_t kWindowBytes = 32768;
// The deflate format allows match lengths from 3 to 258 only.
constexpr size_t kMinMatch = 3, kMaxMatch = 258;
constexpr size_t kKeyBytes = 8;  // the hashed strings: shorter repeats are left to the runs and to literals
constexpr unsigned kHashBits = 16;
// Symbols a block holds before its codes are made afresh: small enough that the codes follow the picture's changes
// down a band, large enough that the code tables cost little.
constexpr size_t kBlockSymbols = 16384;
constexpr int kLiteralCodes = 286, kDistanceCodes = 30, kLengthCodes = 19;
constexpr int kMaxBits = 15, kMaxLengthBits = 7;
// A match token has this bit set, its length in bits 15 to 23 and its distance less one in the low
// 15 bits: length 10 at distance 4 is 0x80050003. A token without the flag is the literal byte
// itself.
constexpr uint32_t kMatchFlag = 0x80000000u;
constexpr size_t kStoredMax = 65535;

// The smallest length of each length code; the extra bits below add the offset. Length 20 falls to
// entry 12, with base 19 and two extra bits holding 1.
constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, kLengthCodes> kLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                            11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0 for 257) of every match length.
const std::array<uint8_t, kMaxMatch + 1>& lengthCodes() {
    static const auto table = [] {
        std::array<uint8_t, kMaxMatch + 1> codes{};
        for (size_t code = 0; code < kLengthBase.size(); ++code) {
            // Code 27 with its five extra bits could reach 258 as well, but ending each range at
            // the next base leaves 258 to code 28, which needs no extra bits.
            const size_t end = code + 1 < kLengthBase.size() ? kLengthBase[code + 1] : kMaxMatch + 1;
            for (size_t length = kLengthBase[code]; length < end && length <= kMaxMatch; ++length) {
                codes[length] = static_cast<uint8_t>(code);
            }
        }
        codes[kMaxMatch] = 28;
        return codes;
    }();
    return table;
}

// Works out the code without a table: past distance 4, each power of two is split into two codes.
// For distance 100, x is 99, its top bit is 6 and the bit below it is set, so the code is 2 * 6 +
// 1 = 13, whose base is 97. The distance must be at least 1.
int distanceCode(uint32_t distance) {
    const uint32_t x = distance - 1;
    if (x < 4) return static_cast<int>(x);
    const int top = 31 - std::countl_zero(x);
    return 2 * top + static_cast<int>((x >> (top - 1)) & 1);
}

// Code lengths of at most `limit` bits for the symbols' frequencies: Huffman's lengths, the longest ones cut to the
// limit and the code made whole again. Always a complete code of two or more symbols (inflaters refuse an
// incomplete one): a block using a single symbol of an alphabet gets a second, unused one.
void codeLengths(const uint32_t* frequency, int count, int limit, uint8_t* lengths) {
    std::fill(lengths, lengths + count, uint8_t{0});
    std::array<int, kLiteralCodes> symbols;
    int used = 0;
    for (int s = 0; s < count; ++s) {
        if (frequency[s] > 0) symbols[used++] = s;
    }
    if (used < 2) {
        // With no symbol in use, symbols 0 and 1 get one bit each; with one in use, its partner is
        // symbol 0, or 1 if it is symbol 0 itself.
        const int first = used == 1 ? symbols[0] : 0;
        lengths[first] = 1;
        lengths[first == 0 ? 1 : 0] = 1;
        return;
    }
    // Ties are broken by symbol number, so the same counts give the same code lengths on every
    // run.
    std::sort(symbols.begin(), symbols.begin() + used,
              [&](int a, int b) { return frequency[a] != frequency[b] ? frequency[a] < frequency[b] : a < b; });
    // Leaves 0..used-1 in order of frequency, inner nodes after them in order of creation (two queues).
    std::array<uint64_t, 2 * kLiteralCodes> weight;
    std::array<int, 2 * kLiteralCodes> parent;
    for (int i = 0; i < used; ++i) weight[i] = frequency[symbols[i]];
    int leaf = 0, inner = used;
    // Returns the lighter head of the two queues. Inner nodes are created in rising order of
    // weight, so no heap is needed; `next` is the first inner node not yet made, and inner >= next
    // means that queue is empty. A tie goes to the leaf, which keeps the tree shallow.
    const auto takeSmallest = [&](int next) {
        if (leaf < used && (inner >= next || weight[leaf] <= weight[inner])) return leaf++;
        return inner++;
    };
    for (int node = used; node < 2 * used - 1; ++node) {
        const int a = takeSmallest(node), b = takeSmallest(node);
        parent[a] = parent[b] = node;
        weight[node] = weight[a] + weight[b];
    }
    std::array<int, 2 * kLiteralCodes> depth;
    depth[2 * used - 2] = 0;
    std::array<int, kMaxBits + 1> perLength{};
    // A parent has a higher index than its children, so going downwards finds the parent's depth
    // already set.
    for (int node = 2 * used - 3; node >= 0; --node) {
        depth[node] = depth[parent[node]] + 1;
        if (node < used) ++perLength[std::min(depth[node], limit)];
    }
    // Cutting the deepest leaves to the limit over-fills the code: lengthen shorter leaves until it fits, then
    // shorten the deepest ones while room is left.
    const int64_t whole = int64_t{1} << limit;
    int64_t kraft = 0;
    for (int l = 1; l <= limit; ++l) kraft += static_cast<int64_t>(perLength[l]) << (limit - l);
    // With limit 3, depths 1, 2, 3, 4, 4 are cut to 1, 2, 3, 3, 3 and use 4 + 2 + 3 = 9 of 8
    // units. Moving the leaf of length 2 to 3 frees one unit and the code fits. A leaf shorter
    // than the limit exists here, since the alphabets used have no more symbols than there are
    // codes of `limit` bits.
    while (kraft > whole) {
        int l = limit - 1;
        while (perLength[l] == 0) --l;
        --perLength[l];
        ++perLength[l + 1];
        kraft -= int64_t{1} << (limit - l - 1);
    }
    // The last lengthening may free more than was needed. Shortening a leaf from l to l - 1 costs
    // 1 << (limit - l) units, so only a leaf whose cost fits into the room left is chosen.
    while (kraft < whole) {
        int l = limit;
        while (perLength[l] == 0 || (int64_t{1} << (limit - l)) > whole - kraft) --l;
        --perLength[l];
        ++perLength[l - 1];
        kraft += int64_t{1} << (limit - l);
    }
    // The least frequent symbols get the longest codes.
    int next = 0;
    // The symbols are sorted by rising frequency, so handing out lengths from the longest down
    // matches them up.
    for (int l = limit; l >= 1; --l) {
        for (int k = 0; k < perLength[l]; ++k) lengths[symbols[next++]] = static_cast<uint8_t>(l);
    }
}

// Canonical codes for the lengths, bit-reversed for writing least significant bit first.
void canonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
    std::array<int, kMaxBits + 2> perLength{};
    for (int s = 0; s < count; ++s) ++perLength[lengths[s]];
    // Length 0 means unused; counting those symbols would shift the first code of each length.
    perLength[0] = 0;
    std::array<uint32_t, kMaxBits + 2> next{};
    uint32_t code = 0;
    for (int l = 1; l <= kMaxBits; ++l) {
        // The first code of a length follows the last one of the length before, with a zero
        // appended. Lengths 2, 1, 3, 3 give the codes 10, 0, 110 and 111.
        code = (code + static_cast<uint32_t>(perLength[l - 1])) << 1;
        next[l] = code;
    }
    for (int s = 0; s < count; ++s) {
        const int l = lengths[s];
        if (l == 0) {
            codes[s] = 0;
            continue;
        }
        const uint32_t c = next[l]++;
        uint32_t reversed = 0;
        // Deflate sends Huffman codes from their top bit while BitWriter sends the low bit first,
        // so 110 is stored as 011.
        for (int b = 0; b < l; ++b) reversed |= ((c >> b) & 1) << (l - 1 - b);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// Estimated sizes in bits of the symbols: the previous block's code lengths (a first guess before the first block),
// so that a match is taken only where it costs less than the literals it replaces.
struct Costs {
    std::array<float, 256> literal;
    std::array<float, kMaxMatch + 1> length;
    std::array<float, kDistanceCodes> distance;

    void learn(const uint8_t* literalLength, const uint8_t* distanceLength) {
        const auto& lengthCode = lengthCodes();
        // A length of 0 means that the last block did not use the symbol, not that it is free, so
        // the guess kUnused stands in for it.
        for (int s = 0; s < 256; ++s) literal[static_cast<size_t>(s)] = literalLength[s] ? literalLength[s] : kUnused;
        for (size_t l = kMinMatch; l <= kMaxMatch; ++l) {
            const int code = lengthCode[l];
            const uint8_t bits = literalLength[257 + code];
            // The extra bits are part of the price: length 20 with a 7-bit code costs 7 + 2 = 9
            // bits.
            length[l] = static_cast<float>(bits ? bits : kUnused) + kLengthExtra[static_cast<size_t>(code)];
        }
        for (int d = 0; d < kDistanceCodes; ++d) {
            distance[static_cast<size_t>(d)] = static_cast<float>(distanceLength[d] ? distanceLength[d] : kUnused) +
                                               kDistanceExtra[static_cast<size_t>(d)];
        }
    }
    static constexpr float kUnused = 12;
};

// Collects bits from the low end of a 64-bit buffer and hands them on four bytes at a time. Fewer
// than 32 bits are pending between calls, so a put of up to 32 more cannot overflow. The
// destructor flushes nothing: the last call must be align().
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}
    void put(uint32_t bits, int count) {
        // `bits` must have nothing set above `count`, or it would spoil the bits that follow.
        buffer_ |= static_cast<uint64_t>(bits) << filled_;
        filled_ += count;
        if (filled_ >= 32) {
            const uint8_t bytes[4] = {static_cast<uint8_t>(buffer_), static_cast<uint8_t>(buffer_ >> 8),
                                      static_cast<uint8_t>(buffer_ >> 16), static_cast<uint8_t>(buffer_ >> 24)};
            out_.insert(out_.end(), bytes, bytes + 4);
            buffer_ >>= 32;
            filled_ -= 32;
        }
    }
    // Writes out the pending bits and fills the last byte with zeros; does nothing when no bits
    // are pending.
    void align() {
        while (filled_ > 0) {
            out_.push_back(static_cast<uint8_t>(buffer_));
            buffer_ >>= 8;
            filled_ = std::max(0, filled_ - 8);
        }
        buffer_ = 0;
    }
    // Goes past the bit buffer, so align() has to come first or the bytes would overtake pending
    // bits.
    void bytes(const uint8_t* data, size_t size) { out_.insert(out_.end(), data, data + size); }
    int pending() const { return filled_ & 7; }

private:
    std::vector<uint8_t>& out_;
    uint64_t buffer_ = 0;
    int filled_ = 0;
};

// Splits the data into stored blocks, as their length field has 16 bits: 70000 bytes become 65535
// and 4465. Only the last piece may carry the final bit, and a size of 0 still gives one empty
// block.
void writeStored(BitWriter& bits, const uint8_t* data, size_t size, bool last) {
    do {
        const size_t take = std::min(size, kStoredMax);
        const bool final = last && take == size;
        bits.put(final ? 1 : 0, 3);
        bits.align();
        // The length and its complement, each low byte first, as the format asks.
        const uint8_t head[4] = {static_cast<uint8_t>(take), static_cast<uint8_t>(take >> 8),
                                 static_cast<uint8_t>(~take), static_cast<uint8_t>(~take >> 8)};
        bits.bytes(head, 4);
        bits.bytes(data, take);
        data += take;
        size -= take;
    } while (size > 0);
}

// One block of `tokens` (literals, and matches flagged with their length and distance less one) coding the `size`
// bytes at `raw`: Huffman codes of its own, the fixed codes or the bytes stored, whichever is shortest.
void writeBlock(BitWriter& bits, const std::vector<uint32_t>& tokens, const uint8_t* raw, size_t size, bool last,
                Costs& costs) {
    const auto& lengthCode = lengthCodes();
    std::array<uint32_t, kLiteralCodes> literalCount{};
    std::array<uint32_t, kDistanceCodes> distanceCount{};
    for (const uint32_t t : tokens) {
        if (t & kMatchFlag) {
            ++literalCount[257 + lengthCode[(t >> 15) & 0x1ff]];
            ++distanceCount[distanceCode((t & 0x7fff) + 1)];
        } else {
            ++literalCount[t];
        }
    }
    // The end-of-block symbol is sent once in every Huffman block and so needs a code.
    literalCount[256] = 1;
    std::array<uint8_t, kLiteralCodes> literalLength;
    std::array<uint8_t, kDistanceCodes> distanceLength;
    codeLengths(literalCount.data(), kLiteralCodes, kMaxBits, literalLength.data());
    codeLengths(distanceCount.data(), kDistanceCodes, kMaxBits, distanceLength.data());
    // Unused codes at the end of both alphabets are not sent, but the header's count fields start
    // at 257 and 1, so the trimming stops there.
    int literals = kLiteralCodes, distances = kDistanceCodes;
    while (literals > 257 && literalLength[literals - 1] == 0) --literals;
    while (distances > 1 && distanceLength[distances - 1] == 0) --distances;
    // Learned before the form is chosen, so the next block's estimates come from these codes even
    // if this block ends up stored or with the fixed codes.
    costs.learn(literalLength.data(), distanceLength.data());

    // The two tables' lengths as one sequence, repeats coded by 16 (the previous length 3-6 times), 17 and 18
    // (zeros, 3-10 and 11-138 times); each entry holds the symbol and its extra bits' value.
    std::array<uint8_t, kLiteralCodes + kDistanceCodes> all;
    std::copy_n(literalLength.begin(), literals, all.begin());
    std::copy_n(distanceLength.begin(), distances, all.begin() + literals);
    const int total = literals + distances;
    std::vector<std::pair<uint8_t, uint8_t>> lengthSymbols;
    lengthSymbols.reserve(static_cast<size_t>(total));
    // A run may cross from the first table into the second, which the format permits. 150 zeros
    // become 18 for 138 and 18 for 12; eight equal nonzero lengths become the length, 16 for six
    // more and the length once again.
    for (int i = 0; i < total;) {
        const uint8_t value = all[static_cast<size_t>(i)];
        int run = 1;
        while (i + run < total && all[static_cast<size_t>(i + run)] == value) ++run;
        int left = run;
        if (value == 0) {
            while (left >= 11) {
                const int take = std::min(left, 138);
                lengthSymbols.emplace_back(18, static_cast<uint8_t>(take - 11));
                left -= take;
            }
            if (left >= 3) {
                lengthSymbols.emplace_back(17, static_cast<uint8_t>(left - 3));
                left = 0;
            }
        } else {
            // Symbol 16 repeats the length before it, so the first one of a run is written out.
            lengthSymbols.emplace_back(value, 0);
            --left;
            while (left >= 3) {
                const int take = std::min(left, 6);
                lengthSymbols.emplace_back(16, static_cast<uint8_t>(take - 3));
                left -= take;
            }
        }
        for (; left > 0; --left) lengthSymbols.emplace_back(value, 0);
        i += run;
    }
    std::array<uint32_t, kLengthCodes> lengthCount{};
    for (const auto& [symbol, extra] : lengthSymbols) ++lengthCount[symbol];
    std::array<uint8_t, kLengthCodes> lengthLength;
    codeLengths(lengthCount.data(), kLengthCodes, kMaxLengthBits, lengthLength.data());
    // The lengths go out in the order of kLengthOrder, which puts rarely used ones last so that
    // they can be dropped; the 4-bit count field starts at 4.
    int lengthsSent = kLengthCodes;
    while (lengthsSent > 4 && lengthLength[kLengthOrder[static_cast<size_t>(lengthsSent - 1)]] == 0) --lengthsSent;

    // Sizes in bits of the three forms.
    uint64_t extra = 0, dynamicBits = 3 + 14 + 3 * static_cast<uint64_t>(lengthsSent), fixedBits = 3;
    for (int s = 0; s < kLiteralCodes; ++s) {
        dynamicBits += static_cast<uint64_t>(literalCount[s]) * literalLength[s];
        fixedBits += static_cast<uint64_t>(literalCount[s]) * (s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8);
        if (s > 256) extra += static_cast<uint64_t>(literalCount[s]) * kLengthExtra[s - 257];
    }
    for (int d = 0; d < kDistanceCodes; ++d) {
        dynamicBits += static_cast<uint64_t>(distanceCount[d]) * distanceLength[d];
        fixedBits += static_cast<uint64_t>(distanceCount[d]) * 5;
        extra += static_cast<uint64_t>(distanceCount[d]) * kDistanceExtra[d];
    }
    for (const auto& [symbol, value] : lengthSymbols) {
        dynamicBits += lengthLength[symbol] + (symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
    }
    dynamicBits += extra;
    fixedBits += extra;
    // Each stored piece is charged 3 header bits, up to 7 of padding and 32 for the length fields,
    // so this is an upper bound.
    const uint64_t storedBits = 8 * static_cast<uint64_t>(size) + 42 * (size / kStoredMax + 1);
    if (storedBits <= dynamicBits && storedBits <= fixedBits) {
        writeStored(bits, raw, size, last);
        return;
    }

    // The fixed literal code has 288 symbols. The last two are not used by tokens but must be
    // counted: without them the 9-bit codes would start at 396 and not at 400.
    std::array<uint16_t, kLiteralCodes + 2> literalCode;
    std::array<uint16_t, kDistanceCodes> distanceCodeBits;
    std::array<uint8_t, kLiteralCodes + 2> literalBits;
    std::array<uint8_t, kDistanceCodes> distanceBits;
    if (fixedBits < dynamicBits) {
        bits.put((last ? 1 : 0) | (1 << 1), 3);
        for (int s = 0; s < kLiteralCodes + 2; ++s) {
            literalBits[static_cast<size_t>(s)] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        distanceBits.fill(5);
        canonicalCodes(literalBits.data(), kLiteralCodes + 2, literalCode.data());
        canonicalCodes(distanceBits.data(), kDistanceCodes, distanceCodeBits.data());
    } else {
        bits.put((last ? 1 : 0) | (2 << 1), 3);
        bits.put(static_cast<uint32_t>(literals - 257), 5);
        bits.put(static_cast<uint32_t>(distances - 1), 5);
        bits.put(static_cast<uint32_t>(lengthsSent - 4), 4);
        for (int i = 0; i < lengthsSent; ++i) bits.put(lengthLength[kLengthOrder[static_cast<size_t>(i)]], 3);
        std::array<uint16_t, kLengthCodes> lengthCodeBits;
        canonicalCodes(lengthLength.data(), kLengthCodes, lengthCodeBits.data());
        for (const auto& [symbol, value] : lengthSymbols) {
            bits.put(lengthCodeBits[symbol], lengthLength[symbol]);
            if (symbol == 16) bits.put(value, 2);
            if (symbol == 17) bits.put(value, 3);
            if (symbol == 18) bits.put(value, 7);
        }
        std::copy(literalLength.begin(), literalLength.end(), literalBits.begin());
        literalBits[kLiteralCodes] = literalBits[kLiteralCodes + 1] = 0;
        distanceBits = distanceLength;
        canonicalCodes(literalBits.data(), kLiteralCodes, literalCode.data());
        canonicalCodes(distanceBits.data(), kDistanceCodes, distanceCodeBits.data());
    }
    // The length symbol goes first, then its extra bits, the distance symbol and its extra bits.
    // Length 20 at distance 100 is symbol 269 with 1 in two bits, then distance code 13 with 3 in
    // five bits.
    for (const uint32_t t : tokens) {
        if (t & kMatchFlag) {
            const uint32_t length = (t >> 15) & 0x1ff, distance = (t & 0x7fff) + 1;
            const int lc = lengthCode[length];
            bits.put(literalCode[static_cast<size_t>(257 + lc)], literalBits[static_cast<size_t>(257 + lc)]);
            if (kLengthExtra[static_cast<size_t>(lc)] > 0) {
                bits.put(length - kLengthBase[static_cast<size_t>(lc)], kLengthExtra[static_cast<size_t>(lc)]);
            }
            const int dc = distanceCode(distance);
            bits.put(distanceCodeBits[static_cast<size_t>(dc)], distanceBits[static_cast<size_t>(dc)]);
            if (kDistanceExtra[static_cast<size_t>(dc)] > 0) {
                bits.put(distance - kDistanceBase[static_cast<size_t>(dc)], kDistanceExtra[static_cast<size_t>(dc)]);
            }
        } else {
            bits.put(literalCode[t], literalBits[t]);
        }
    }
    bits.put(literalCode[256], literalBits[256]);
}

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    // The copy allows any alignment of p.
    std::memcpy(&v, p, 8);
    return v;
}

// How many bytes from `a` equal those from `b`, at most `limit`.
size_t matchLength(const uint8_t* a, const uint8_t* b, size_t limit) {
    size_t n = 0;
    while (n + 8 <= limit) {
        const uint64_t difference = load64(a + n) ^ load64(b + n);
        // Relies on little-endian order, where the lowest differing bit lies in the first
        // differing byte: a difference of 0x120000 has 17 trailing zeros, so two bytes are equal.
        if (difference != 0) return n + static_cast<size_t>(std::countr_zero(difference)) / 8;
        n += 8;
    }
    while (n < limit && a[n] == b[n]) ++n;
    return n;
}

// Reads eight bytes, so the caller must have that many left. The top bits of the product are kept
// because all eight bytes affect them.
uint32_t hashOf(const uint8_t* p) {
    return static_cast<uint32_t>((load64(p) * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits));
}

}  // namespace

void deflateBlocks(const uint8_t* data, size_t length, size_t history, size_t pixelBytes, bool final,
                   std::vector<uint8_t>& out) {
    BitWriter bits(out);
    const size_t before = std::min(history, kWindowBytes);
    // History and data must lie in one contiguous buffer. Positions from here on count from the
    // start of the history and are kept in 32 bits.
    const uint8_t* window = data - before;
    const size_t end = before + length;
    // Positions in the window, the last seen for each hash of kKeyBytes bytes.
    std::vector<uint32_t> seen(size_t{1} << kHashBits, UINT32_MAX);
    // Entering the history first lets the very first bytes of the data match back into it.
    for (size_t p = 0; p < before && p + kKeyBytes <= end; ++p) seen[hashOf(window + p)] = static_cast<uint32_t>(p);

    // First guess: literals by their share of the data, matches as the fixed codes would cost.
    Costs costs;
    {
        std::array<uint32_t, 256> count{};
        for (size_t i = 0; i < length; ++i) ++count[data[i]];
        std::array<uint8_t, kLiteralCodes> literalLength{};
        for (size_t s = 0; s < 256; ++s) {
            if (count[s] == 0) continue;
            const double share = static_cast<double>(count[s]) / static_cast<double>(length);
            // The half rounds to the nearest whole bit: a byte making up a quarter of the data
            // gets 2 bits. Empty input never reaches the division, as its counts are zero.
            literalLength[s] = static_cast<uint8_t>(std::clamp(-std::log2(share) + 0.5, 1.0, 15.0));
        }
        std::fill(literalLength.begin() + 257, literalLength.end(), uint8_t{8});
        std::array<uint8_t, kDistanceCodes> distanceLength;
        distanceLength.fill(7);
        // Codes 0 and 2 are the distances 1 and 3, which start out cheap so that runs are
        // favoured.
        distanceLength[0] = 2;
        distanceLength[2] = 3;
        costs.learn(literalLength.data(), distanceLength.data());
    }

    std::vector<uint32_t> tokens;
    tokens.reserve(kBlockSymbols + 1);
    size_t blockStart = before;
    for (size_t i = before; i < end;) {
        const size_t limit = std::min(kMaxMatch, end - i);
        size_t bestLength = 0, bestDistance = 0;
        if (limit >= kMinMatch) {
            if (i >= 1 && window[i] == window[i - 1]) {
                bestLength = matchLength(window + i, window + i - 1, limit);
                bestDistance = 1;
            }
            // The run at the pixel distance wins only if it is longer, since distance 1 is tried
            // first. `pixelBytes` must not exceed the window, as its distance has to fit the
            // token.
            if (pixelBytes > 1 && i >= pixelBytes && bestLength < limit && window[i] == window[i - pixelBytes]) {
                const size_t run = matchLength(window + i, window + i - pixelBytes, limit);
                if (run > bestLength) {
                    bestLength = run;
                    bestDistance = pixelBytes;
                }
            }
            if (i + kKeyBytes <= end) {
                uint32_t& slot = seen[hashOf(window + i)];
                // The old position is read before the slot takes the current one, or the string
                // would find itself.
                const size_t candidate = slot;
                slot = static_cast<uint32_t>(i);
                if (bestLength < limit && candidate != UINT32_MAX && i - candidate <= kWindowBytes &&
                    load64(window + candidate) == load64(window + i)) {
                    const size_t repeat = kKeyBytes + matchLength(window + i + kKeyBytes,
                                                                  window + candidate + kKeyBytes, limit - kKeyBytes);
                    if (repeat > bestLength) {
                        bestLength = repeat;
                        bestDistance = i - candidate;
                    }
                }
            }
        }
        if (bestLength >= kMinMatch) {
            // Taken only where it costs less than the literals it stands for.
            const float matchCost =
                costs.length[bestLength] +
                costs.distance[static_cast<size_t>(distanceCode(static_cast<uint32_t>(bestDistance)))];
            float literalCost = 0;
            // Stops as soon as the literals cost more, since the sum only grows. With the first
            // guess, three literals of 2 bits cost 6 and a run of length 3 costs 8 + 2 = 10, so
            // the literals stay.
            for (size_t k = 0; k < bestLength && literalCost <= matchCost; ++k)
                literalCost += costs.literal[window[i + k]];
            if (literalCost <= matchCost) bestLength = 0;
        }
        if (bestLength >= kMinMatch) {
            tokens.push_back(kMatchFlag | static_cast<uint32_t>(bestLength << 15) |
                             static_cast<uint32_t>(bestDistance - 1));
            // Hashing needs eight bytes: with end at 100 the last position entered is 92. The test
            // for a short window keeps the subtraction from wrapping.
            const size_t stop = std::min(i + bestLength, end >= kKeyBytes ? end - kKeyBytes + 1 : 0);
            for (size_t p = i + 1; p < stop; ++p) seen[hashOf(window + p)] = static_cast<uint32_t>(p);
            i += bestLength;
        } else {
            tokens.push_back(window[i]);
            ++i;
        }
        if (tokens.size() >= kBlockSymbols) {
            // The final bit is set here only when the block fills up exactly at the end of the
            // data.
            writeBlock(bits, tokens, window + blockStart, i - blockStart, final && i == end, costs);
            tokens.clear();
            blockStart = i;
        }
    }
    // A final block is written unless the last full one was it already.
    if (!tokens.empty() || (final && (length == 0 || blockStart < end))) {
        writeBlock(bits, tokens, window + blockStart, end - blockStart, final, costs);
    }
    if (!final) {
        bits.put(0, 3);  // an empty stored block: byte alignment the next part can follow
        bits.align();
        const uint8_t marker[4] = {0, 0, 0xff, 0xff};
        bits.bytes(marker, 4);
    } else {
        // Pushes out the bits still held in the writer.
        bits.align();
    }
}

}  // namespace qiro::screencapture
