#include "imaging/PngWriter.h"

#include "pixels/PngChunks.h"
#include "pixels/ZlibStream.h"

#include <algorithm>

namespace qiro::PngWriter {

namespace {

// The zlib stream (level 6) of the raw rows, each a 0 filter byte and the row's indices. The rows are handed to
// zlib a batch at a time rather than built as one buffer; deflate's output does not depend on how its input is
// split, so the stream is the same as deflating the whole row buffer at once.
std::optional<std::string> deflateRows(const uint8_t* indices, uint64_t width, uint64_t height) {
    z_stream stream{};
    if (deflateInit(&stream, 6) != Z_OK) return std::nullopt;
    const uint64_t rowBytes = width + 1;
    const uint64_t rowsPerBatch = std::max<uint64_t>(1, (uint64_t{1} << 18) / rowBytes);
    std::string batch;
    std::string out;
    for (uint64_t y = 0; y < height;) {
        const uint64_t rows = std::min(rowsPerBatch, height - y);
        batch.resize(static_cast<size_t>(rows * rowBytes));
        char* dst = batch.data();
        for (uint64_t r = 0; r < rows; ++r, ++y) {
            *dst++ = 0;
            std::copy_n(reinterpret_cast<const char*>(indices + y * width), width, dst);
            dst += width;
        }
        const bool last = y == height;
        const int rc = pumpZlib(stream, ::deflate, batch, last ? Z_FINISH : Z_NO_FLUSH, out);
        if (rc != (last ? Z_STREAM_END : Z_OK)) {
            deflateEnd(&stream);
            return std::nullopt;
        }
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::optional<std::string> writeIndexedPNG(int width, int height, const std::vector<uint8_t>& palette,
                                           const std::optional<std::vector<uint8_t>>& alpha,
                                           const std::vector<uint8_t>& indices) {
    if (width <= 0 || height <= 0) return std::nullopt;
    if (palette.size() % 3 != 0 || palette.size() < 3 || palette.size() > 768) return std::nullopt;
    const size_t entries = palette.size() / 3;
    const auto w = static_cast<uint64_t>(width);
    const auto h = static_cast<uint64_t>(height);
    if (w * h != indices.size()) return std::nullopt;
    if (alpha && alpha->size() != entries) return std::nullopt;
    // An index past the palette would make a file that decoders reject.
    for (uint8_t index : indices) {
        if (index >= entries) return std::nullopt;
    }

    std::string png;
    appendPngHeader(png, static_cast<uint32_t>(width), static_cast<uint32_t>(height), 8, 3);
    appendPngChunk(png, "PLTE", std::string_view(reinterpret_cast<const char*>(palette.data()), palette.size()));

    if (alpha) {
        auto last = std::find_if(alpha->rbegin(), alpha->rend(), [](uint8_t a) { return a != 255; });
        if (last != alpha->rend()) {
            const auto count = static_cast<size_t>(alpha->rend() - last);
            appendPngChunk(png, "tRNS", std::string_view(reinterpret_cast<const char*>(alpha->data()), count));
        }
    }

    auto stream = deflateRows(indices.data(), w, h);
    if (!stream || stream->size() > kPngMaxChunkLength) return std::nullopt;
    appendPngChunk(png, "IDAT", *stream);
    appendPngChunk(png, "IEND", {});
    return png;
}

}  // namespace qiro::PngWriter
