#include "imaging/PngWriter.h"

#include "core/ByteOrder.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <limits>

namespace qiro::PngWriter {

namespace {

constexpr size_t kOutputBlock = 65536;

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
        const int flush = y == height ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = reinterpret_cast<Bytef*>(batch.data());
        stream.avail_in = static_cast<uInt>(batch.size());
        int rc = Z_OK;
        do {
            const size_t used = out.size();
            out.resize(used + kOutputBlock);
            stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
            stream.avail_out = static_cast<uInt>(kOutputBlock);
            rc = ::deflate(&stream, flush);
            out.resize(used + kOutputBlock - stream.avail_out);
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                deflateEnd(&stream);
                return std::nullopt;
            }
        } while (stream.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    }
    deflateEnd(&stream);
    return out;
}

}  // namespace

std::string makeChunk(std::string_view type, std::string_view data) {
    std::string chunk;
    chunk.reserve(12 + data.size());
    appendBigEndian32(chunk, static_cast<uint32_t>(data.size()));
    chunk.append(type);
    chunk.append(data);
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(type.data()), type.size());
    // zlib answers a null buffer with the initial value: empty data must not be passed on.
    if (!data.empty()) crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    appendBigEndian32(chunk, static_cast<uint32_t>(crc));
    return chunk;
}

std::optional<std::string> deflate(std::string_view data, int level) {
    z_stream stream{};
    if (deflateInit(&stream, level) != Z_OK) return std::nullopt;
    std::string out;
    out.reserve(static_cast<size_t>(deflateBound(&stream, static_cast<uLong>(std::min<size_t>(data.size(), ULONG_MAX)))));
    const auto* next = reinterpret_cast<const Bytef*>(data.data());
    size_t remaining = data.size();
    while (true) {
        // zlib counts input in unsigned int: hand over very large buffers in pieces.
        if (stream.avail_in == 0 && remaining > 0) {
            const size_t piece = std::min<size_t>(remaining, std::numeric_limits<uInt>::max());
            stream.next_in = const_cast<Bytef*>(next);
            stream.avail_in = static_cast<uInt>(piece);
            next += piece;
            remaining -= piece;
        }
        const size_t used = out.size();
        out.resize(used + kOutputBlock);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        stream.avail_out = static_cast<uInt>(kOutputBlock);
        const int rc = ::deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
        out.resize(used + kOutputBlock - stream.avail_out);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK) {
            deflateEnd(&stream);
            return std::nullopt;
        }
    }
    deflateEnd(&stream);
    return out;
}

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

    std::string png(kSignature);
    std::string ihdr;
    appendBigEndian32(ihdr, static_cast<uint32_t>(width));
    appendBigEndian32(ihdr, static_cast<uint32_t>(height));
    ihdr.append({'\x08', '\x03', '\x00', '\x00', '\x00'});
    png += makeChunk("IHDR", ihdr);
    png += makeChunk("PLTE", std::string_view(reinterpret_cast<const char*>(palette.data()), palette.size()));

    if (alpha) {
        auto last = std::find_if(alpha->rbegin(), alpha->rend(), [](uint8_t a) { return a != 255; });
        if (last != alpha->rend()) {
            const auto count = static_cast<size_t>(alpha->rend() - last);
            png += makeChunk("tRNS", std::string_view(reinterpret_cast<const char*>(alpha->data()), count));
        }
    }

    auto stream = deflateRows(indices.data(), w, h);
    if (!stream || stream->size() > kMaxChunkLength) return std::nullopt;
    png += makeChunk("IDAT", *stream);
    png += makeChunk("IEND", {});
    return png;
}

}  // namespace qiro::PngWriter
