/*
 * Builds the un-premultiply table on the first call and returns the same pointer from then on.
 */
#include "imaging/Unpremultiply.h"

#include <algorithm>
#include <vector>

namespace qiro {

const uint8_t* unpremultiplyTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(256 * 256, 0);
        for (unsigned a = 1; a < 256; ++a) {
            // With a = 128, c = 64 gives 16384 / 128 = 128, while c = 200 gives 398, capped to
            // 255.
            for (unsigned c = 0; c < 256; ++c) t[a * 256 + c] = static_cast<uint8_t>(std::min(255u, (c * 255 + a / 2) / a));
        }
        return t;
    }();
    return table.data();
}

}  // namespace qiro
