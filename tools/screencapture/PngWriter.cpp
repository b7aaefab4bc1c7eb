#include "PngWriter.h"

#include "pixels/BandedDeflate.h"
#include "pixels/PngChunks.h"
#include "pixels/PngFilter.h"
#include "pixels/PngResolution.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::screencapture {

namespace {

// Rows filtered and deflated per band (at least kLeastBandBytes of them), and the deflate window each band is
// primed with.
constexpr size_t kBandRows = 32;
constexpr size_t kLeastBandBytes = size_t{1} << 17;
constexpr size_t kWindowBytes = 32768;
// One writer for both layouts: `kPixelBytes` 3 (colour type 2, RGB) or 4 (colour type 6, RGBA), a constant so the
// row filter is compiled for it.
template <size_t kPixelBytes>
bool writePng(FILE* file, int width, int height, double scale, const RgbRowSource& row) {
    if (width <= 0 || height <= 0) return false;
    try {
        const size_t n = static_cast<size_t>(width) * kPixelBytes;
        const size_t stride = n + 1;
        const auto rows = static_cast<size_t>(height);
        const size_t bandRows = std::max(kBandRows, (kLeastBandBytes + stride - 1) / stride);
        const size_t windowRows = (kWindowBytes + stride - 1) / stride;
        // Each band's rows are filtered where they are deflated, in its thread's buffer, never the whole image at
        // once (25 MB at 4K, whose fresh pages cost more than the coding): the rows of the window before it are
        // filtered again there, from the row above them, so the stream is what deflating all rows in bands makes.
        const auto band = [&](size_t index, std::vector<uint8_t>& buffer) {
            const size_t first = index * bandRows, last = std::min(rows, first + bandRows);
            const size_t from = first - std::min(first, windowRows);
            const size_t filteredBytes = (last - from) * stride;
            if (buffer.size() < filteredBytes + 6 * n) buffer.resize(filteredBytes + 6 * n);
            uint8_t* filtered = buffer.data();
            uint8_t* up = filtered + filteredBytes;
            uint8_t* current = up + n;
            uint8_t* scratch = current + n;
            if (from > 0) {
                row(static_cast<int>(from - 1), up);
            } else {
                std::fill_n(up, n, uint8_t{0});  // zeros above the first row
            }
            for (size_t y = from; y < last; ++y) {
                row(static_cast<int>(y), current);
                pngFilterRowBest(current, up, n, kPixelBytes, filtered + (y - from) * stride, scratch);
                std::swap(up, current);
            }
            const auto* bytes = reinterpret_cast<const char*>(filtered);
            const size_t before = (first - from) * stride;
            const size_t primed = std::min(before, kWindowBytes);
            return DeflateBand{std::string_view(bytes + before - primed, primed),
                               std::string_view(bytes + before, (last - first) * stride)};
        };

        DeflatedStream stream;
        if (!deflateInBands(stream, DeflateCoder::fast(), (rows + bandRows - 1) / bandRows, band)) return false;
        std::string head;
        appendPngHeader(head, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, kPixelBytes == 4 ? 6 : 2);
        appendPngChunk(head, "pHYs", pngResolutionData(dotsPerInchOfScale(scale)));
        // The bands' output goes to the file where it was coded, never gathered into one buffer (whose fresh pages
        // and copies cost more than the write).
        const auto put = [file](std::string_view bytes) {
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        };
        return put(head) && writePngImageData(stream.pieces(), put) && put(pngChunk("IEND", {})) &&
               std::fflush(file) == 0;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace

bool writeRgbPng(FILE* file, int width, int height, double scale, const RgbRowSource& row) {
    return writePng<3>(file, width, height, scale, row);
}

bool writeRgbaPng(FILE* file, int width, int height, double scale, const RgbaRowSource& row) {
    return writePng<4>(file, width, height, scale, row);
}

}  // namespace qiro::screencapture
