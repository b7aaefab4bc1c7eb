/*
 * Checks the integer readers and appenders of both byte orders against bytes written out by hand.
 * One test reads from a fixed array, the other appends to a string and reads values back from it.
 */
#include "core/ByteOrder.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(ByteOrder, ReadsBothOrdersOfEveryWidth) {
    const uint8_t bytes[] = {0x89, 0x50, 0x4E, 0x47, 0xFF};
    EXPECT_EQ(readBigEndian16(bytes), 0x8950u);
    EXPECT_EQ(readBigEndian32(bytes), 0x89504E47u);
    EXPECT_EQ(readBigEndian32(bytes + 1), 0x504E47FFu);
    EXPECT_EQ(readLittleEndian16(bytes), 0x5089u);
    EXPECT_EQ(readLittleEndian24(bytes), 0x4E5089u);
    EXPECT_EQ(readLittleEndian32(bytes), 0x474E5089u);
    EXPECT_EQ(readLittleEndian(bytes + 4, 1), 0xFFu);
    EXPECT_EQ(readBigEndian(bytes, 3), 0x89504Eu);
}

TEST(ByteOrder, AppendsTheLowBytesAndReadsThemBack) {
    std::string out;
    appendBigEndian32(out, 0x0A0B0C0D);
    appendBigEndian16(out, 0xFFFF1234);  // only the low two bytes
    appendLittleEndian32(out, 0x0A0B0C0D);
    appendLittleEndian16(out, 0x5678);
    appendLittleEndian(out, 0x00ABCDEF, 3);
    // The literal is taken up to its first zero byte, which works because none of the fifteen is
    // zero.
    EXPECT_EQ(out, std::string("\x0A\x0B\x0C\x0D\x12\x34\x0D\x0C\x0B\x0A\x78\x56\xEF\xCD\xAB"));
    const auto* p = reinterpret_cast<const uint8_t*>(out.data());
    EXPECT_EQ(readBigEndian32(p), 0x0A0B0C0Du);
    // The fields take 4, 2, 4, 2 and 3 bytes, so this one starts at 6 and the last at 12.
    EXPECT_EQ(readLittleEndian32(p + 6), 0x0A0B0C0Du);
    EXPECT_EQ(readLittleEndian24(p + 12), 0xABCDEFu);
}

}  // namespace
}  // namespace qiro
