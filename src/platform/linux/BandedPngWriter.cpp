#include "platform/linux/BandedPngWriter.h"

#include "core/MemoryPages.h"
#include "core/ParallelFor.h"
#include "pixels/PngChunks.h"
#include "pixels/PngFilter.h"
#include "pixels/RgbaPixels.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace qiro {

namespace {

constexpr size_t kPixelBytes = 4;

// Row y of the image with straight alpha, in `buffer` when it has to be converted.
const uint8_t* straightRow(const Image& image, size_t y, size_t n, uint8_t* buffer) {
    const uint8_t* src = image.rgba.data() + y * n;
    if (!image.premultiplied) return src;
    // An opaque row is the same premultiplied or not (a snapshot of a photograph is all opaque).
    uint8_t alpha = 0xFF;
    for (size_t i = kPixelBytes - 1; i < n; i += kPixelBytes) alpha &= src[i];
    if (alpha == 0xFF) return src;
    const uint8_t* table = unpremultiplyTable();
    for (size_t i = 0; i < n; i += kPixelBytes) {
        const uint8_t a = src[i + 3];
        const uint8_t* scale = table + size_t{a} * 256;
        buffer[i] = a == 255 ? src[i] : scale[src[i]];
        buffer[i + 1] = a == 255 ? src[i + 1] : scale[src[i + 1]];
        buffer[i + 2] = a == 255 ? src[i + 2] : scale[src[i + 2]];
        buffer[i + 3] = a;
    }
    return buffer;
}

}  // namespace

std::optional<std::string> writeBandedPng(const Image& image, int bandRows, size_t deflateBandBytes) {
    if (image.empty() || image.rgba.size() < image.byteCount()) return std::nullopt;
    try {
        const auto width = static_cast<size_t>(image.width);
        const auto height = static_cast<size_t>(image.height);
        const size_t n = width * kPixelBytes;
        const size_t stride = n + 1;
        const size_t rowsPerBand = static_cast<size_t>(std::max(1, bandRows));
        const size_t bands = (height + rowsPerBand - 1) / rowsPerBand;
        // Not zeroed first: the filters write every byte of every row.
        std::unique_ptr<uint8_t[]> filtered(new uint8_t[stride * height]);
        parallelFor(bands, [&](size_t band) {
            std::vector<uint8_t> buffers(6 * n, 0);
            uint8_t* previous = buffers.data();  // straight row above; zeros above the first row
            uint8_t* current = previous + n;
            uint8_t* scratch = current + n;
            const size_t first = band * rowsPerBand;
            const size_t last = std::min(height, first + rowsPerBand);
            const uint8_t* up = previous;
            if (first > 0) {
                up = straightRow(image, first - 1, n, previous);
            }
            for (size_t y = first; y < last; ++y) {
                const uint8_t* row = straightRow(image, y, n, current);
                pngFilterRowBest(row, up, n, kPixelBytes, filtered.get() + y * stride, scratch);
                if (row == current) std::swap(previous, current);
                up = row;
            }
        });
        DeflatedStream stream;
        if (!deflateInBands(stream, DeflateCoder::zlib(kBandedPngLevel),
                            std::string_view(reinterpret_cast<const char*>(filtered.get()), stride * height),
                            deflateBandBytes)) {
            return std::nullopt;
        }
        filtered.reset();
        std::string out;
        appendPngHeader(out, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, 6);
        appendPngChunk(out, "sRGB", std::string_view("\0", 1));
        // The bands' output is copied once, into the file's bytes, where its chunks' CRCs are taken on the way.
        out.reserve(out.size() + stream.size() + 12 * (stream.size() / kPngImageDataChunkBytes + 2));
        makePagesPresent(out.data() + out.size(), stream.size());
        writePngImageData(stream.pieces(), [&out](std::string_view bytes) { return out.append(bytes), true; });
        appendPngChunk(out, "IEND", {});
        return out;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace qiro
