#include "imaging/PngRecompressor.h"

#include "core/BandedDeflate.h"
#include "core/ByteOrder.h"
#include "imaging/PngWriter.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

namespace qiro {

namespace {

constexpr size_t kOutputBlock = 65536;

struct ChunkEntry {
    std::string_view type;
    std::string_view data;
    bool imageDataSlot = false;
};

}  // namespace

std::optional<std::string> zlibInflate(std::string_view input) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    std::string out;
    const auto* next = reinterpret_cast<const Bytef*>(input.data());
    size_t remaining = input.size();
    bool ended = false;
    while (true) {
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
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const bool filled = stream.avail_out == 0;
        out.resize(used + kOutputBlock - stream.avail_out);
        if (rc == Z_STREAM_END) {
            ended = true;
            break;
        }
        if (rc != Z_OK) break;
        // All input used and room left over: the stream stops before its end.
        if (stream.avail_in == 0 && remaining == 0 && !filled) break;
    }
    inflateEnd(&stream);
    if (!ended) return std::nullopt;
    return out;
}

std::optional<std::string> recompressPNG(std::string_view png, int level) {
    if (level <= 0 || png.size() < 9 || png.substr(0, 8) != PngWriter::kSignature) return std::nullopt;
    const int zlibLevel = std::min(level, 9);
    const auto* bytes = reinterpret_cast<const unsigned char*>(png.data());
    const uint64_t total = png.size();

    std::vector<ChunkEntry> chunks;
    std::string joined;
    bool haveSlot = false;
    uint64_t offset = 8;
    while (offset < total) {
        if (total - offset < 8) return std::nullopt;
        const uint64_t length = readBigEndian32(bytes + offset);
        const std::string_view type = png.substr(static_cast<size_t>(offset + 4), 4);
        if (std::any_of(type.begin(), type.end(), [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
            return std::nullopt;
        }
        const uint64_t next = offset + 8 + length + 4;
        if (next > total) return std::nullopt;
        const std::string_view data = png.substr(static_cast<size_t>(offset + 8), static_cast<size_t>(length));
        if (type == "IDAT") {
            joined.append(data);
            if (!haveSlot) {
                chunks.push_back({type, {}, true});
                haveSlot = true;
            }
        } else {
            chunks.push_back({type, data, false});
        }
        offset = next;
    }
    if (joined.empty()) return std::nullopt;

    auto raw = zlibInflate(joined);
    if (!raw) return std::nullopt;
    // Deflated in bands side by side: the same level, a few bytes more per band for its flush.
    auto stream = deflateInBands(*raw, zlibLevel);
    if (!stream || stream->size() > PngWriter::kMaxChunkLength) return std::nullopt;

    std::string out(PngWriter::kSignature);
    for (const auto& chunk : chunks) {
        out += chunk.imageDataSlot ? PngWriter::makeChunk("IDAT", *stream) : PngWriter::makeChunk(chunk.type, chunk.data);
    }
    return out;
}

}  // namespace qiro
