#include "imaging/PngRecompressor.h"

#include "core/BandedDeflate.h"
#include "core/ByteOrder.h"
#include "core/PngChunks.h"
#include "core/ZlibStream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qiro {

namespace {

struct ChunkEntry {
    std::string_view type;
    std::string_view data;
    bool imageDataSlot = false;
};

}  // namespace

std::optional<std::string> recompressPNG(std::string_view png, int level) {
    if (level <= 0 || png.size() < 9 || png.substr(0, 8) != kPngSignature) return std::nullopt;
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
    if (!stream || stream->size() > kPngMaxChunkLength) return std::nullopt;

    std::string out(kPngSignature);
    for (const auto& chunk : chunks) {
        if (chunk.imageDataSlot) {
            appendPngChunk(out, "IDAT", *stream);
        } else {
            appendPngChunk(out, chunk.type, chunk.data);
        }
    }
    return out;
}

}  // namespace qiro
