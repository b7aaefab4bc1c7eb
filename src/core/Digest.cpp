/*
 * Writes each byte's high nibble before its low one, so the byte 0x0A becomes "0a".
 */
#include "core/Digest.h"

namespace qiro {

std::string hexLowerCase(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

}  // namespace qiro
