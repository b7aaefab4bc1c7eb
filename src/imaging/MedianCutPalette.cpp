// Built with -ffp-contract=off: the Oklab arithmetic below must not be fused into multiply-adds, so that every
// build maps the same colours to the same entries.
#include "imaging/MedianCutPalette.h"

#include "foundation/Logger.h"
#include "pixels/RgbaPixels.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace qiro::MedianCutPalette {

namespace {

using Clock = std::chrono::steady_clock;

// r, g, b, a of one pixel as four 32-bit lanes (GCC and Clang vector extension: SSE2 on x86-64, NEON on ARM).
using Lanes = int32_t __attribute__((vector_size(16)));

// Channel weights of the median cut: red, green, blue, alpha.
constexpr int64_t kWeights[4] = {30, 59, 11, 50};

// The nearest-entry search of one palette, fast or the linear reference; rebuilt whenever the entries change.
class Matcher {
public:
    explicit Matcher(NearestSearch kind) : kind_(kind) {}
    void reset(std::vector<ColourVector> entries) {
        entries_ = std::move(entries);
        if (kind_ == NearestSearch::fast) search_.emplace(entries_);
    }
    uint8_t nearest(const ColourVector& v, uint8_t hint) const {
        return search_ ? search_->nearest(v, hint) : nearestLinear(entries_, v);
    }

private:
    NearestSearch kind_;
    std::vector<ColourVector> entries_;
    std::optional<NearestEntrySearch> search_;
};

struct OccupiedCell {
    uint32_t cell;
    Bucket mean;
    ColourVector vec;
    uint8_t entry;  // nearest entry in the latest pass: the hint of the next
};

double millis(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count() * 1000.0;
}

std::string formatMs(double ms) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.0fms", ms);
    return buffer;
}

uint8_t channelOf(const Bucket& bucket, int channel) {
    switch (channel) {
        case 0: return bucket.r;
        case 1: return bucket.g;
        case 2: return bucket.b;
        default: return bucket.a;
    }
}

// Largest weighted range of a box and its channel (ties: red, green, blue, alpha).
std::pair<int64_t, int> widestRange(const Box& box) {
    const int64_t ranges[4] = {kWeights[0] * (box.rMax - box.rMin), kWeights[1] * (box.gMax - box.gMin),
                               kWeights[2] * (box.bMax - box.bMin), kWeights[3] * (box.aMax - box.aMin)};
    int channel = 3;
    if (ranges[0] >= ranges[1] && ranges[0] >= ranges[2] && ranges[0] >= ranges[3]) {
        channel = 0;
    } else if (ranges[1] >= ranges[2] && ranges[1] >= ranges[3]) {
        channel = 1;
    } else if (ranges[2] >= ranges[3]) {
        channel = 2;
    }
    return {ranges[channel], channel};
}

}  // namespace

ColourVector colourVector(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
    const auto lab = oklab1000(r, g, b);
    return {lab[0], lab[1], lab[2], int64_t{alpha} * 4};
}

int64_t distance(const ColourVector& x, const ColourVector& y) {
    const int64_t dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b, dw = x.w - y.w;
    return dl * dl + da * da + db * db + dw * dw;
}

uint8_t nearestLinear(const std::vector<ColourVector>& entries, const ColourVector& v) {
    size_t best = 0;
    int64_t bestDistance = distance(entries[0], v);
    for (size_t i = 1; i < entries.size() && bestDistance != 0; ++i) {
        const int64_t d = distance(entries[i], v);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

NearestEntrySearch::NearestEntrySearch(const std::vector<ColourVector>& entries)
    : count_(std::min<size_t>(entries.size(), 256)) {
    // Vector coordinates stay within a few thousand (Oklab x 1000, alpha x 4), so 32 bits hold them.
    coords_.reserve(count_);
    for (size_t i = 0; i < count_; ++i) {
        const auto& e = entries[i];
        coords_.push_back({static_cast<int32_t>(e.l), static_cast<int32_t>(e.a), static_cast<int32_t>(e.b),
                           static_cast<int32_t>(e.w)});
    }
    constexpr int64_t kSaturated = 0xFFFFFF;
    neighbours_.assign(count_ * count_, 0);
    for (size_t h = 0; h < count_; ++h) {
        for (size_t c = h; c < count_; ++c) {
            const int64_t d = std::min(distance(entries[h], entries[c]), kSaturated);
            neighbours_[h * count_ + c] = static_cast<uint32_t>(d) << 8 | static_cast<uint32_t>(c);
            neighbours_[c * count_ + h] = static_cast<uint32_t>(d) << 8 | static_cast<uint32_t>(h);
        }
        std::sort(neighbours_.begin() + static_cast<ptrdiff_t>(h * count_),
                  neighbours_.begin() + static_cast<ptrdiff_t>((h + 1) * count_));
    }
}

uint8_t NearestEntrySearch::nearest(const ColourVector& v, uint8_t hint) const {
    const size_t h = hint < count_ ? hint : 0;
    const int64_t hintDistance = distanceTo(coords_[h], v);
    size_t best = h;
    int64_t bestDistance = hintDistance;
    // An entry c can be as near as the best so far (distance Db) only when |c - h| <= sqrt(Dh) + sqrt(Db), that
    // is when its squared distance from h is at most (sqrt(Dh) + sqrt(Db))^2 <= 4 Dh. The rounded bound gets a
    // margin of 2 so that it never falls below the exact one; a saturated row key only makes the scan longer.
    const double hintRoot = std::sqrt(static_cast<double>(hintDistance));
    int64_t limit = 4 * hintDistance;
    const uint32_t* row = neighbours_.data() + h * count_;
    for (size_t j = 0; j < count_; ++j) {
        const uint32_t key = row[j];
        if (static_cast<int64_t>(key >> 8) > limit) break;
        const size_t c = key & 0xFF;
        const int64_t d = distanceTo(coords_[c], v);
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
            const double reach = hintRoot + std::sqrt(static_cast<double>(d));
            limit = std::min(limit, static_cast<int64_t>(reach * reach) + 2);
        } else if (d == bestDistance && c < best) {
            best = c;
        }
    }
    return static_cast<uint8_t>(best);
}

const std::array<float, 256>& srgbToLinearTable() {
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i) {
            const float c = static_cast<float>(i) / 255.0f;
            t[static_cast<size_t>(i)] = c <= 0.04045f ? c / 12.92f : powf((c + 0.055f) / 1.055f, 2.4f);
        }
        return t;
    }();
    return table;
}

std::array<int64_t, 3> oklab1000(uint8_t r, uint8_t g, uint8_t b) {
    const auto& lin = srgbToLinearTable();
    const float lr = lin[r], lg = lin[g], lb = lin[b];
    const float l = 0.4122214708f * lr + 0.5363325363f * lg + 0.0514459929f * lb;
    const float m = 0.2119034982f * lr + 0.6806995451f * lg + 0.1073969566f * lb;
    const float s = 0.0883024619f * lr + 0.2817188376f * lg + 0.6299787005f * lb;
    const float l_ = cbrtf(l), m_ = cbrtf(m), s_ = cbrtf(s);
    const float L = 0.2104542553f * l_ + 0.7936177850f * m_ - 0.0040720468f * s_;
    const float A = 1.9779984951f * l_ - 2.4285922050f * m_ + 0.4505937099f * s_;
    const float B = 0.0259040371f * l_ + 0.7827717662f * m_ - 0.8086757660f * s_;
    return {static_cast<int64_t>(L * 1000.0f), static_cast<int64_t>(A * 1000.0f), static_cast<int64_t>(B * 1000.0f)};
}

Box makeBox(const std::vector<Bucket>& buckets, int64_t start, int64_t end) {
    Box box;
    box.start = start;
    box.end = end;
    for (int64_t i = start; i < end; ++i) {
        const Bucket& k = buckets[static_cast<size_t>(i)];
        box.rMin = std::min(box.rMin, k.r);
        box.rMax = std::max(box.rMax, k.r);
        box.gMin = std::min(box.gMin, k.g);
        box.gMax = std::max(box.gMax, k.g);
        box.bMin = std::min(box.bMin, k.b);
        box.bMax = std::max(box.bMax, k.b);
        box.aMin = std::min(box.aMin, k.a);
        box.aMax = std::max(box.aMax, k.a);
        box.totalPixels += k.count;
    }
    return box;
}

bool bucketLess(const Bucket& x, const Bucket& y, int channel) { return channelOf(x, channel) < channelOf(y, channel); }

std::optional<Result> quantize(const std::vector<uint8_t>& rgba, int width, int height, int maxColors, bool dither,
                               int strength) {
    return quantizePixels(rgba.data(), rgba.size(), width, height, maxColors, dither, strength, false);
}

std::optional<Result> quantizePixels(const uint8_t* rgba, size_t byteCount, int width, int height, int maxColors,
                                     bool dither, int strength, bool premultiplied, NearestSearch search) {
    if (width < 1 || height < 1 || maxColors < 2 || maxColors > 256) return std::nullopt;
    const auto w = static_cast<size_t>(width);
    const auto h = static_cast<size_t>(height);
    const size_t pixels = w * h;
    if (pixels > std::numeric_limits<size_t>::max() / 4 || byteCount != pixels * 4) return std::nullopt;
    const uint8_t* px = rgba;
    // Straight-alpha pixel i.
    const uint8_t* straight = premultiplied ? unpremultiplyTable() : nullptr;
    const auto load = [px, straight](size_t i, uint8_t out[4]) {
        const uint8_t* p = px + i * 4;
        out[3] = p[3];
        if (straight && p[3] != 255) {
            const uint8_t* row = straight + size_t{p[3]} * 256;
            out[0] = row[p[0]];
            out[1] = row[p[1]];
            out[2] = row[p[2]];
        } else {
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
        }
    };

    // 1. Histogram.
    const auto t0 = Clock::now();
    std::vector<std::array<uint64_t, 4>> sums(kCellCount);
    std::vector<uint32_t> counts(kCellCount, 0);
    for (size_t i = 0; i < pixels; ++i) {
        uint8_t p[4];
        load(i, p);
        const uint32_t cell = cellIndex(p[0], p[1], p[2], p[3]);
        ++counts[cell];
        if (cell != kTransparentCell) {
            auto& s = sums[cell];
            s[0] += p[0];
            s[1] += p[1];
            s[2] += p[2];
            s[3] += p[3];
        }
    }

    // 2. Buckets: occupied cells in ascending cell order.
    const auto t1 = Clock::now();
    std::vector<OccupiedCell> occupied;
    occupied.reserve(8192);
    for (uint32_t cell = 0; cell < kCellCount; ++cell) {
        const uint32_t n = counts[cell];
        if (n == 0) continue;
        const auto& s = sums[cell];
        Bucket mean{static_cast<uint8_t>(s[0] / n), static_cast<uint8_t>(s[1] / n), static_cast<uint8_t>(s[2] / n),
                    static_cast<uint8_t>(s[3] / n), n};
        occupied.push_back({cell, mean, {}, 0});
    }
    sums = {};
    std::vector<Bucket> buckets;
    buckets.reserve(std::max<size_t>(occupied.size(), 8192));
    for (const auto& c : occupied) buckets.push_back(c.mean);

    // 3. Median cut.
    const auto t2 = Clock::now();
    std::vector<Box> boxes{makeBox(buckets, 0, static_cast<int64_t>(buckets.size()))};
    while (boxes.size() < static_cast<size_t>(maxColors)) {
        int64_t winner = -1;
        double bestScore = 0;
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& box = boxes[i];
            if (box.end - box.start < 2) continue;
            const int64_t widest = widestRange(box).first;
            if (widest == 0) continue;
            const double score = static_cast<double>(box.totalPixels) * static_cast<double>(widest);
            if (winner < 0 || score > bestScore) {
                winner = static_cast<int64_t>(i);
                bestScore = score;
            }
        }
        if (winner < 0) break;
        const Box box = boxes[static_cast<size_t>(winner)];
        const int channel = widestRange(box).second;
        std::stable_sort(buckets.begin() + box.start, buckets.begin() + box.end,
                         [channel](const Bucket& x, const Bucket& y) { return bucketLess(x, y, channel); });
        const uint64_t half = box.totalPixels >> 1;
        uint64_t running = 0;
        int64_t u = box.end;
        for (int64_t i = box.start; i < box.end; ++i) {
            running += buckets[static_cast<size_t>(i)].count;
            if (running >= half) {
                u = i + 1;
                break;
            }
        }
        const int64_t m = std::clamp(u, box.start + 1, box.end - 1);
        boxes[static_cast<size_t>(winner)] = makeBox(buckets, box.start, m);
        boxes.push_back(makeBox(buckets, m, box.end));
    }

    // 4. Box means, in list order.
    const auto t3 = Clock::now();
    const size_t k = boxes.size();
    std::vector<Bucket> entries(k);
    for (size_t i = 0; i < k; ++i) {
        uint64_t r = 0, g = 0, b = 0, a = 0;
        for (int64_t j = boxes[i].start; j < boxes[i].end; ++j) {
            const Bucket& q = buckets[static_cast<size_t>(j)];
            r += uint64_t{q.r} * q.count;
            g += uint64_t{q.g} * q.count;
            b += uint64_t{q.b} * q.count;
            a += uint64_t{q.a} * q.count;
        }
        const uint64_t n = boxes[i].totalPixels;
        entries[i] = {static_cast<uint8_t>(r / n), static_cast<uint8_t>(g / n), static_cast<uint8_t>(b / n),
                      static_cast<uint8_t>(a / n), 0};
    }

    // 5. Two rounds of k-means over the occupied cells.
    const auto t4 = Clock::now();
    Matcher matcher(search);
    const auto vectorsOf = [&entries] {
        std::vector<ColourVector> vectors;
        vectors.reserve(entries.size());
        for (const auto& e : entries) vectors.push_back(colourVector(e.r, e.g, e.b, e.a));
        return vectors;
    };
    for (auto& c : occupied) c.vec = colourVector(c.mean.r, c.mean.g, c.mean.b, c.mean.a);
    // Hints: in the first round the previous cell's entry (neighbouring cells have near colours), then each
    // cell's entry of the round before.
    uint8_t previous = 0;
    for (auto& c : occupied) c.entry = 0;
    for (int round = 0; round < 2; ++round) {
        matcher.reset(vectorsOf());
        std::vector<std::array<uint64_t, 5>> acc(k, std::array<uint64_t, 5>{});
        for (auto& c : occupied) {
            c.entry = matcher.nearest(c.vec, round == 0 ? previous : c.entry);
            previous = c.entry;
            auto& s = acc[c.entry];
            const uint64_t n = c.mean.count;
            s[0] += uint64_t{c.mean.r} * n;
            s[1] += uint64_t{c.mean.g} * n;
            s[2] += uint64_t{c.mean.b} * n;
            s[3] += uint64_t{c.mean.a} * n;
            s[4] += n;
        }
        for (size_t i = 0; i < k; ++i) {
            const uint64_t n = acc[i][4];
            if (n == 0) continue;
            entries[i] = {static_cast<uint8_t>(acc[i][0] / n), static_cast<uint8_t>(acc[i][1] / n),
                          static_cast<uint8_t>(acc[i][2] / n), static_cast<uint8_t>(acc[i][3] / n), 0};
        }
    }
    // Nearly opaque entries become opaque, so that opaque areas need no transparency (alpha 255 is W = 1,020).
    for (size_t i = 0; i < k; ++i) {
        if (entries[i].a >= 252 && entries[i].a <= 254) entries[i].a = 255;
    }
    matcher.reset(vectorsOf());

    // 6. Cell map.
    const auto t5 = Clock::now();
    std::vector<uint8_t> cellMap(kCellCount, 0);
    for (auto& c : occupied) {
        c.entry = matcher.nearest(c.vec, c.entry);
        cellMap[c.cell] = c.entry;
    }

    // 7. Pixel mapping.
    const auto t6 = Clock::now();
    Result result;
    result.palette.resize(k * 3);
    result.alpha.resize(k);
    for (size_t i = 0; i < k; ++i) {
        result.palette[i * 3] = entries[i].r;
        result.palette[i * 3 + 1] = entries[i].g;
        result.palette[i * 3 + 2] = entries[i].b;
        result.alpha[i] = entries[i].a;
    }
    result.indices.assign(pixels, 0);
    const bool diffuse = dither && strength >= 1;
    const int s = diffuse ? std::min(strength, 100) : 0;
    if (!diffuse) {
        for (size_t i = 0; i < pixels; ++i) {
            uint8_t p[4];
            load(i, p);
            result.indices[i] = cellMap[cellIndex(p[0], p[1], p[2], p[3])];
        }
    } else {
        // Errors in sixteenths, r, g, b, a per column; `next` is the row below. Column x lives at x + 1 so that
        // the spread to x - 1 and x + 1 needs no edge test (the two padding columns are never read). A pixel gets
        // at most 16 x 255 from its neighbours, so 32 bits hold every value. The four channels are the four lanes
        // of one vector, so a pixel's arithmetic is a handful of vector operations.
        std::vector<Lanes> current(w + 2), next(w + 2);
        std::vector<Lanes> entryValues(k);
        for (size_t i = 0; i < k; ++i) entryValues[i] = Lanes{entries[i].r, entries[i].g, entries[i].b, entries[i].a};
        // Direct-mapped cache of nearest-entry answers keyed by the clamped colour (Fibonacci hashing).
        std::vector<uint64_t> cache(65536, 0);
        const uint8_t transparentIndex = cellMap[kTransparentCell];
        // The answer depends on the key alone, so a run of equal keys (flat areas) skips the cache.
        uint64_t lastKey = ~uint64_t{0};
        uint8_t lastIndex = 0;
        // The last key whose entry matched it exactly (no error to spread): in flat areas drawn in a palette
        // colour, a pixel that brings no error and has that colour needs nothing else.
        uint64_t exactKey = ~uint64_t{0};
        for (size_t y = 0; y < h; ++y) {
            std::swap(current, next);
            std::fill(next.begin(), next.end(), Lanes{});
            for (size_t x = 0; x < w; ++x) {
                const size_t i = y * w + x;
                uint8_t p[4];
                load(i, p);
                if (p[3] == 0) {
                    result.indices[i] = transparentIndex;
                    continue;
                }
                const Lanes err = current[x + 1];
                const uint64_t pixelKey = uint64_t{p[0]} << 24 | uint64_t{p[1]} << 16 | uint64_t{p[2]} << 8 | p[3];
                if (pixelKey == exactKey && (err[0] | err[1] | err[2] | err[3]) == 0) {
                    result.indices[i] = lastIndex;
                    continue;
                }
                // value = clamp(pixel + error / 16, 0, 255), the division truncated toward zero.
                Lanes v = Lanes{p[0], p[1], p[2], p[3]} + ((err + ((err >> 31) & 15)) >> 4);
                v &= ~(v >> 31);
                const Lanes over = v - 255;
                v -= over & ~(over >> 31);
                const uint64_t key = static_cast<uint64_t>(v[0]) << 24 | static_cast<uint64_t>(v[1]) << 16 |
                                     static_cast<uint64_t>(v[2]) << 8 | static_cast<uint64_t>(v[3]);
                uint8_t index;
                uint64_t& slot = cache[(key * 0x9E3779B97F4A7C15ull) >> 48];
                if (key == lastKey) {
                    index = lastIndex;
                } else if ((slot >> 40) == 1 && ((slot >> 8) & 0xFFFFFFFFull) == key) {
                    index = static_cast<uint8_t>(slot & 0xFF);
                } else {
                    // The pixel's own cell entry is the answer without the error, and usually close to it.
                    const uint8_t hint = cellMap[cellIndex(p[0], p[1], p[2], p[3])];
                    index = matcher.nearest(colourVector(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                                                         static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3])),
                                            hint);
                    slot = uint64_t{1} << 40 | key << 8 | index;
                }
                lastKey = key;
                lastIndex = index;
                result.indices[i] = index;
                // e = s x (value - entry) / 100, truncated toward zero: |s x d| <= 25,500, where
                // (|x| x 41,944) >> 22 equals |x| / 100 for every such |x| and stays below 2^31.
                const Lanes scaled = (v - entryValues[index]) * s;
                const Lanes sign = scaled >> 31;
                const Lanes e = (((((scaled ^ sign) - sign) * 41944) >> 22) ^ sign) - sign;
                exactKey = (e[0] | e[1] | e[2] | e[3]) == 0 ? key : ~uint64_t{0};
                current[x + 2] += 7 * e;
                next[x] += 3 * e;
                next[x + 1] += 5 * e;
                next[x + 2] += e;
            }
        }
    }
    const auto t7 = Clock::now();

    logDebug("MedianCut", std::to_string(width) + "x" + std::to_string(height) + " buckets=" +
                              std::to_string(buckets.size()) + " pal=" + std::to_string(k) +
                              " dither=" + std::to_string(s) + " hist=" + formatMs(millis(t0, t1)) +
                              " collect=" + formatMs(millis(t1, t2)) + " mc=" + formatMs(millis(t2, t3)) +
                              " pal=" + formatMs(millis(t3, t4)) + " kmeans=" + formatMs(millis(t4, t5)) +
                              " h2p=" + formatMs(millis(t5, t6)) + " map=" + formatMs(millis(t6, t7)));
    return result;
}

}  // namespace qiro::MedianCutPalette
