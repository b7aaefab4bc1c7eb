/*
 * Draws random numbers and UUIDs from one generator per thread, which both functions share, so no
 * locking is needed.
 */
#include "core/Uuid.h"

#include <random>

namespace qiro {

namespace {
std::mt19937_64& generator() {
    thread_local std::mt19937_64 gen{[] {
        std::random_device rd;
        std::seed_seq seq{rd(), rd(), rd(), rd()};
        return std::mt19937_64(seq);
    }()};
    return gen;
}
}  // namespace

uint64_t randomBelow(uint64_t bound) {
    // Without this, bound - 1 would wrap to the largest uint64_t.
    if (bound == 0) return 0;
    std::uniform_int_distribution<uint64_t> dist(0, bound - 1);
    return dist(generator());
}

std::string makeUuid() {
    unsigned char b[16];
    const uint64_t hi = generator()(), lo = generator()();
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(hi >> (i * 8));
        b[8 + i] = static_cast<unsigned char>(lo >> (i * 8));
    }
    // Sets the version to 4 and the variant bits to 10: 0xFF becomes 0x4F in byte 6 and 0xBF in
    // byte 8.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += hex[b[i] >> 4];
        out += hex[b[i] & 0xF];
    }
    return out;
}

}  // namespace qiro
