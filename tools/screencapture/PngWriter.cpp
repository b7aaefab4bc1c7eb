#include "PngWriter.h"

#include "DeflateBlocks.h"

#include "core/PngFilter.h"

#include <sched.h>
#include <sys/mman.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qiro::screencapture {

namespace {

constexpr int kBandRows = 32;
constexpr size_t kDictionaryBytes = 32768;  // deflate's whole window
constexpr int kLevel = 9;
// The string search of level 9 with shorter chains of candidates: on photographs the full chain costs several
// times the time for under 1 % of size, and on text and interface art (bands with hardly any noise) a short one
// finds nearly every repeat.
constexpr int kGoodLength = 32, kMaxLazy = 258, kNiceLength = 258, kMaxChain = 1024, kCleanMaxChain = 256;
constexpr double kCleanShare = 0.05;
// A band whose residuals are mostly small non-zero values (noise) keeps run lengths without trying string matches:
// those rarely pay there and searching for them is the slow part.
constexpr double kNoisyShare = 0.3;
constexpr int kNoiseMagnitude = 16;
// A mixed band (between clean and noisy) gets the string search besides the tool's own coder only where that coder
// brought it below a sixteenth of its size and a quick look finds long repeats that are not runs over a tenth of it
// (charts, icons, window art): elsewhere, photographs and smooth gradients, the search costs most of the time and
// rarely beats the coder.
constexpr size_t kRepeatBytes = 24;
constexpr double kRepeatShare = 0.1;
constexpr size_t kRepetitiveRatio = 16;
constexpr size_t kMaxChunkBytes = size_t{1} << 20;
constexpr unsigned kMaxThreads = 8;

// The Sub filter alone (each byte less the one a pixel to its left): flat areas become runs of zeros for the run
// length coder, at a fraction of the cost of trying every filter.
void subFilterRow(const uint8_t* row, size_t n, uint8_t* out) {
    out[0] = 1;
    uint8_t* residual = out + 1;
    for (size_t i = 0; i < std::min<size_t>(3, n); ++i) residual[i] = row[i];
    for (size_t i = 3; i < n; ++i) residual[i] = static_cast<uint8_t>(row[i] - row[i - 3]);
}

// Runs `work(i)` for every i below `count` on up to kMaxThreads threads (fewer when no more can start).
template <typename Work>
void inParallel(size_t count, const Work& work) {
    // The processors this process may run on (a pinned run gets no more threads than its processors).
    cpu_set_t allowed;
    const unsigned hardware = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0
                                  ? static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)))
                                  : std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>({count, hardware, kMaxThreads});
    std::atomic<size_t> next{0};
    const auto worker = [&] {
        for (size_t i = next++; i < count; i = next++) work(i);
    };
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
    } catch (const std::system_error&) {
        // Fewer threads: the calling thread and those started share the work.
    }
    worker();
    for (auto& t : pool) t.join();
}

// The filtered image (every band's rows, filter byte first) in memory of its own: on huge pages where the kernel
// gives them and mapped in one call, so that a screen's tens of megabytes cost a few faults rather than thousands
// of small ones taken by every encoding thread, and are not zeroed twice.
class MappedBytes {
public:
    explicit MappedBytes(size_t size) : size_(size) {
        void* p = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return;
        bytes_ = static_cast<uint8_t*>(p);
        ::madvise(p, size_, MADV_HUGEPAGE);
        ::madvise(p, size_, MADV_POPULATE_WRITE);  // a kernel without it takes the faults as the bytes are written
    }
    ~MappedBytes() {
        if (bytes_) ::munmap(bytes_, size_);
    }
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    uint8_t* data() const { return bytes_; }

private:
    uint8_t* bytes_ = nullptr;
    size_t size_;
};

// A vector's allocator that leaves new bytes uninitialised: a band's output is sized for the worst case and
// written by the compressor, so zeroing it first only costs time.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    using std::allocator<T>::allocator;
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

struct Band {
    size_t offset = 0;  // in the filtered image
    size_t length = 0;
    size_t noisy = 0;  // residuals of small non-zero magnitude
    Bytes deflated;
    uLong adler = 1;
    bool ok = false;
};

// The share of the band's bytes that repeat, at least kRepeatBytes at a time, a string seen within the window
// before: one probe of a hash table of 8-byte strings, no chains. Strings whose pixels repeat (runs, which run
// lengths code as well) are not counted.
double repeatShare(const MappedBytes& data, size_t offset, size_t length) {
    constexpr unsigned kHashBits = 16;
    const uint8_t* bytes = data.data();
    const size_t start = offset - std::min(offset, kDictionaryBytes), end = offset + length;
    if (length == 0 || end - start < 8) return 0;
    std::vector<uint32_t> seen(size_t{1} << kHashBits, UINT32_MAX);
    size_t covered = 0;
    for (size_t i = start; i + 8 <= end;) {
        uint64_t key;
        std::memcpy(&key, bytes + i, 8);
        uint32_t& slot = seen[(key * 0x9E3779B97F4A7C15ull) >> (64 - kHashBits)];
        const size_t candidate = slot;
        slot = static_cast<uint32_t>(i - start);
        const bool run = std::memcmp(bytes + i, bytes + i + 3, 3) == 0;
        if (i >= offset && candidate != UINT32_MAX && !run) {
            const uint8_t* earlier = bytes + start + candidate;
            if (std::memcmp(earlier, bytes + i, 8) == 0) {
                size_t matched = 8;
                while (i + matched < end && matched < 258 && earlier[matched] == bytes[i + matched]) ++matched;
                if (matched >= kRepeatBytes) {
                    covered += matched;
                    i += matched;
                    continue;
                }
            }
        }
        ++i;
    }
    return static_cast<double>(covered) / static_cast<double>(length);
}

// Raw deflate of the band, its preceding window as the dictionary; ends byte aligned (the last band ends the stream).
bool deflateBand(const MappedBytes& data, const Band& band, bool last, int strategy, int maxChain, Bytes& out) {
    z_stream z{};
    if (deflateInit2(&z, kLevel, Z_DEFLATED, -15, 9, strategy) != Z_OK) return false;
    const size_t dictionary = std::min(band.offset, kDictionaryBytes);
    const bool tuned =
        strategy != Z_DEFAULT_STRATEGY || deflateTune(&z, kGoodLength, kMaxLazy, kNiceLength, maxChain) == Z_OK;
    bool ok = tuned && (dictionary == 0 || deflateSetDictionary(&z, data.data() + band.offset - dictionary,
                                                                static_cast<uInt>(dictionary)) == Z_OK);
    out.resize(deflateBound(&z, band.length) + 64);
    z.next_in = const_cast<Bytef*>(data.data() + band.offset);
    z.avail_in = static_cast<uInt>(band.length);
    size_t written = 0;
    while (ok) {
        z.next_out = out.data() + written;
        z.avail_out = static_cast<uInt>(out.size() - written);
        const int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        written = out.size() - z.avail_out;
        if (last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
        if (result != Z_OK && result != Z_BUF_ERROR) ok = false;
        if (ok) out.resize(out.size() * 2);
    }
    deflateEnd(&z);
    out.resize(written);
    return ok;
}

// PNG chunks to a stream, IDAT data gathered into chunks of up to kMaxChunkBytes.
class ChunkStream {
public:
    explicit ChunkStream(FILE* stream) : stream_(stream) {}

    void chunk(const char* type, const uint8_t* data, size_t size) {
        uint8_t head[8];
        putBigEndian(head, static_cast<uint32_t>(size));
        std::memcpy(head + 4, type, 4);
        uLong crc = crc32(0, head + 4, 4);
        if (size > 0) crc = crc32(crc, data, static_cast<uInt>(size));
        uint8_t tail[4];
        putBigEndian(tail, static_cast<uint32_t>(crc));
        write(head, 8);
        if (size > 0) write(data, size);
        write(tail, 4);
    }
    void imageData(const uint8_t* data, size_t size) {
        while (size > 0) {
            const size_t take = std::min(size, kMaxChunkBytes - pending_.size());
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            size -= take;
            if (pending_.size() == kMaxChunkBytes) flushImageData();
        }
    }
    void flushImageData() {
        if (!pending_.empty()) chunk("IDAT", pending_.data(), pending_.size());
        pending_.clear();
    }
    void write(const uint8_t* data, size_t size) {
        if (ok_ && std::fwrite(data, 1, size, stream_) != size) ok_ = false;
    }
    bool ok() const { return ok_; }

    static void putBigEndian(uint8_t* out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }

private:
    FILE* stream_;
    std::vector<uint8_t> pending_;
    bool ok_ = true;
};

}  // namespace

bool writeRgbPng(FILE* stream, int width, int height, double scale, PngEffort effort, const RgbRowSource& row) {
    if (width <= 0 || height <= 0) return false;
    const size_t n = static_cast<size_t>(width) * 3;
    const size_t stride = n + 1;
    const MappedBytes filtered(stride * static_cast<size_t>(height));
    if (!filtered.data()) return false;
    std::vector<Band> bands((static_cast<size_t>(height) + kBandRows - 1) / kBandRows);

    // Filter every band's rows; a band reads the row above it again rather than wait for its neighbour.
    std::atomic<bool> failed{false};
    inParallel(bands.size(), [&](size_t b) {
        try {
            std::vector<uint8_t> rows(2 * n), scratch(4 * n);
            uint8_t* up = rows.data();
            uint8_t* current = rows.data() + n;
            const int y0 = static_cast<int>(b) * kBandRows, y1 = std::min(height, y0 + kBandRows);
            if (y0 > 0 && effort != PngEffort::fast) row(y0 - 1, up);
            size_t noisy = 0;
            for (int y = y0; y < y1; ++y) {
                row(y, current);
                uint8_t* out = filtered.data() + static_cast<size_t>(y) * stride;
                if (effort == PngEffort::fast) {
                    // Every band is coded by run lengths: no count of its residuals needed.
                    subFilterRow(current, n, out);
                    continue;
                }
                pngFilterRowBest(current, up, n, 3, out, scratch.data());
                noisy += pngCountSmallResiduals(out + 1, n, kNoiseMagnitude);
                std::swap(up, current);
            }
            bands[b].offset = static_cast<size_t>(y0) * stride;
            bands[b].length = static_cast<size_t>(y1 - y0) * stride;
            bands[b].noisy = noisy;
        } catch (const std::bad_alloc&) {
            failed = true;
        }
    });
    if (failed) return false;

    // Deflate every band: the mixed ones (photographs behind windows) by the tool's own coder, runs and long repeats;
    // the clean and the noisy ones by run lengths. Marked for the string search (small files only): the clean bands,
    // and the mixed ones that the coder brought below a sixteenth of their size and are mostly repeats (charts,
    // interface art), where the search is quick and finds the shorter repeats the coder leaves.
    std::vector<size_t> searched;
    std::mutex searchedLock;
    inParallel(bands.size(), [&](size_t b) {
        Band& band = bands[b];
        try {
            const bool last = b + 1 == bands.size();
            const double length = static_cast<double>(band.length);
            band.adler = adler32(1, filtered.data() + band.offset, static_cast<uInt>(band.length));
            const bool clean = band.noisy < kCleanShare * length, noisy = band.noisy >= kNoisyShare * length;
            bool search = false;
            if (effort == PngEffort::small && !clean && !noisy) {
                std::vector<uint8_t> coded;
                deflateBlocks(filtered.data() + band.offset, band.length, band.offset, 3, last, coded);
                band.deflated.assign(coded.begin(), coded.end());
                band.ok = true;
                search = coded.size() * kRepetitiveRatio < band.length &&
                         repeatShare(filtered, band.offset, band.length) >= kRepeatShare;
            } else {
                band.ok = deflateBand(filtered, band, last, Z_RLE, 0, band.deflated);
                search = band.ok && effort == PngEffort::small && clean;
            }
            if (search) {
                const std::lock_guard lock(searchedLock);
                searched.push_back(b);
            }
        } catch (const std::bad_alloc&) {
            band.ok = false;
        }
    });

    // The search on the marked bands, the noisiest (the slowest to search) first so that no thread is left with a
    // long one at the end; each band keeps the smaller of its two encodings.
    std::sort(searched.begin(), searched.end(), [&](size_t a, size_t b) { return bands[a].noisy > bands[b].noisy; });
    inParallel(searched.size(), [&](size_t i) {
        const size_t b = searched[i];
        Band& band = bands[b];
        try {
            Bytes matched;
            const bool clean = band.noisy < kCleanShare * static_cast<double>(band.length);
            if (deflateBand(filtered, band, b + 1 == bands.size(), Z_DEFAULT_STRATEGY,
                            clean ? kCleanMaxChain : kMaxChain, matched) &&
                matched.size() < band.deflated.size()) {
                band.deflated.swap(matched);
            }
        } catch (const std::bad_alloc&) {
            // The run-length encoding stands.
        }
    });

    ChunkStream out(stream);
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    out.write(kSignature, sizeof kSignature);
    uint8_t header[13];
    ChunkStream::putBigEndian(header, static_cast<uint32_t>(width));
    ChunkStream::putBigEndian(header + 4, static_cast<uint32_t>(height));
    header[8] = 8;   // bits per sample
    header[9] = 2;   // RGB
    header[10] = 0;  // deflate
    header[11] = 0;  // adaptive filtering
    header[12] = 0;  // not interlaced
    out.chunk("IHDR", header, sizeof header);
    uint8_t resolution[9];
    const auto ppm = static_cast<uint32_t>(72.0 * scale / 0.0254 + 0.5);
    ChunkStream::putBigEndian(resolution, ppm);
    ChunkStream::putBigEndian(resolution + 4, ppm);
    resolution[8] = 1;  // per metre
    out.chunk("pHYs", resolution, sizeof resolution);

    // Deflate with a 32 KiB window and no dictionary; the level named (informative only) is the effort's.
    const uint8_t zlibHeader[2] = {0x78, static_cast<uint8_t>(effort == PngEffort::small ? 0xda : 0x01)};
    out.imageData(zlibHeader, sizeof zlibHeader);
    uLong adler = 1;
    for (const auto& band : bands) {
        if (!band.ok) return false;
        out.imageData(band.deflated.data(), band.deflated.size());
        adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(band.length));
    }
    uint8_t check[4];
    ChunkStream::putBigEndian(check, static_cast<uint32_t>(adler));
    out.imageData(check, sizeof check);
    out.flushImageData();
    out.chunk("IEND", nullptr, 0);
    return out.ok() && std::fflush(stream) == 0;
}

}  // namespace qiro::screencapture
