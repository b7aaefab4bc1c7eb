#pragma once
// The straight value of a premultiplied component: c' = min(255, (c * 255 + a / 2) / a) for a > 0, else 0.
#include <cstdint>

namespace qiro {

// 256 x 256 entries: the straight value of component c at alpha a is table[a * 256 + c].
const uint8_t* unpremultiplyTable();

}  // namespace qiro
