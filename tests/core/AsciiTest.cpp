#include "core/Ascii.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(Ascii, LowercasesOnlyAsciiLetters) {
    EXPECT_EQ(asciiLowercase("PNG Jpeg-09_@[`{"), "png jpeg-09_@[`{");
    // UTF-8 letters stay as they are, byte for byte.
    EXPECT_EQ(asciiLowercase("\xc3\x89T\xc3\xa9"), "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(asciiLowercase(std::string("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace qiro
