#include "PngWriter.h"

#include "core/BandedDeflate.h"
#include "core/ByteOrder.h"
#include "core/MemoryPages.h"
#include "core/ParallelFor.h"
#include "core/PngChunks.h"
#include "core/PngFilter.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::screencapture {

namespace {

// Rows filtered per item of the parallel loop, and per band of the deflate (at least kLeastBandBytes of them).
constexpr size_t kBandRows = 32;
constexpr size_t kLeastBandBytes = size_t{1} << 17;
constexpr size_t kPixelBytes = 3;

}  // namespace

bool writeRgbPng(FILE* stream, int width, int height, double scale, const RgbRowSource& row) {
    if (width <= 0 || height <= 0) return false;
    try {
        const size_t n = static_cast<size_t>(width) * kPixelBytes;
        const size_t stride = n + 1;
        const auto rows = static_cast<size_t>(height);
        // Not zeroed first: the filters write every byte of every row.
        const std::unique_ptr<uint8_t[]> filtered(new uint8_t[stride * rows]);
        makePagesPresent(filtered.get(), stride * rows);
        // A band reads the row above it again rather than wait for its neighbour.
        parallelFor((rows + kBandRows - 1) / kBandRows, [&](size_t band) {
            std::vector<uint8_t> buffers(6 * n, 0);
            uint8_t* up = buffers.data();  // zeros above the first row
            uint8_t* current = up + n;
            uint8_t* scratch = current + n;
            const size_t first = band * kBandRows, last = std::min(rows, first + kBandRows);
            if (first > 0) row(static_cast<int>(first - 1), up);
            for (size_t y = first; y < last; ++y) {
                row(static_cast<int>(y), current);
                pngFilterRowBest(current, up, n, kPixelBytes, filtered.get() + y * stride, scratch);
                std::swap(up, current);
            }
        });

        std::string png;
        appendPngHeader(png, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, 2);
        std::string resolution;
        const auto ppm = static_cast<uint32_t>(72.0 * scale / 0.0254 + 0.5);
        appendBigEndian32(resolution, ppm);
        appendBigEndian32(resolution, ppm);
        resolution.push_back(1);  // per metre
        appendPngChunk(png, "pHYs", resolution);
        const size_t imageData = beginPngImageData(png);
        const std::string_view rowsData(reinterpret_cast<const char*>(filtered.get()), stride * rows);
        if (!appendFastDeflatedInBands(png, rowsData, std::max(stride * kBandRows, kLeastBandBytes))) return false;
        endPngImageData(png, imageData);
        appendPngChunk(png, "IEND", {});
        return std::fwrite(png.data(), 1, png.size(), stream) == png.size() && std::fflush(stream) == 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace qiro::screencapture
