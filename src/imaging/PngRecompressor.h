#pragma once
// Lossless PNG re-compression: all image data joined, inflated and deflated again into one IDAT chunk; every other
// chunk kept in its place and order, with fresh CRCs.
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// New PNG bytes with the image data deflated at zlib level min(level, 9) (in bands on several threads,
// deflateInBands); nothing for a level of 0 or below, bytes
// that are not a well-formed chunk sequence, no image data, or image data that is not one complete zlib stream.
std::optional<std::string> recompressPNG(std::string_view png, int level);

}  // namespace qiro
