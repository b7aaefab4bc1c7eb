#include "imaging/PngRecompressor.h"

#include "pixels/BandedDeflate.h"
#include "pixels/PngChunks.h"
#include "pixels/ZlibStream.h"

#include <algorithm>

namespace qiro {

std::optional<std::string> recompressPNG(std::string_view png, int level) {
    if (level <= 0 || png.size() < 9) return std::nullopt;
    const auto chunks = readPngChunks(png);
    if (!chunks) return std::nullopt;
    std::string joined;
    for (const auto& chunk : *chunks) {
        if (chunk.type == "IDAT") joined.append(chunk.data);
    }
    if (joined.empty()) return std::nullopt;

    auto raw = zlibInflate(joined);
    if (!raw) return std::nullopt;
    std::string().swap(joined);
    // Deflated in bands side by side: the same level, a few bytes more per band for its flush.
    DeflatedStream stream;
    if (!deflateInBands(stream, DeflateCoder::zlib(std::min(level, 9)), *raw, kDeflateBandBytes) ||
        stream.size() > kPngMaxChunkLength) {
        return std::nullopt;
    }

    // Every chunk in its place with a fresh CRC, the image data as one IDAT where the first one was.
    std::string out(kPngSignature);
    bool imageDataWritten = false;
    for (const auto& chunk : *chunks) {
        if (chunk.type != "IDAT") {
            appendPngChunk(out, chunk.type, chunk.data);
        } else if (!imageDataWritten) {
            writePngImageData(
                stream.pieces(), [&out](std::string_view bytes) { return out.append(bytes), true; },
                kPngMaxChunkLength);
            imageDataWritten = true;
        }
    }
    return out;
}

}  // namespace qiro
