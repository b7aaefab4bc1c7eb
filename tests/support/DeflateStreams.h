#pragma once
// Whole zlib streams for the tests: one deflate call by zlib itself (independent of the code under test), and a
// banded stream gathered from its pieces.
#include "pixels/BandedDeflate.h"

#include <zlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace qiro::test {

// zlib's own stream of the data at the level (default window and memory settings); nothing for a level it refuses.
inline std::optional<std::string> zlibDeflated(std::string_view data, int level) {
    std::string out(compressBound(static_cast<uLong>(data.size())), '\0');
    auto size = static_cast<uLongf>(out.size());
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
                  static_cast<uLong>(data.size()), level) != Z_OK) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// The stream deflateInBands makes of data held whole, as one string; nothing when it fails.
inline std::optional<std::string> deflatedInBands(const DeflateCoder& coder, std::string_view data, size_t bandBytes) {
    DeflatedStream stream;
    if (!deflateInBands(stream, coder, data, bandBytes)) return std::nullopt;
    std::string out;
    for (const auto piece : stream.pieces()) out.append(piece);
    return out;
}

}  // namespace qiro::test
