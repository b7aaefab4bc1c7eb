/*
 * Compares SHA-256 and HMAC results, turned into lowercase hex by digestHex, with fixed expected
 * strings, and checks an equality helper on equal, differing and shorter input.
 */
#include "core/Sha256.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(Sha256Test, KnownDigests) {
    // An empty message still hashes one block, made of padding alone.
    EXPECT_EQ(digestHex(sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestHex(sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks, and a message whose padding spills into a second block.
    EXPECT_EQ(digestHex(sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    // 1000000 bytes are exactly 15625 blocks of 64, so the padding needs a block of its own.
    EXPECT_EQ(digestHex(sha256(std::string(1000000, 'a'))),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256Test, HmacRfc4231Vectors) {
    // A 20-byte key is shorter than the 64-byte block, so HMAC fills it up with zero bytes.
    EXPECT_EQ(digestHex(hmacSha256(std::string(20, '\x0b'), "Hi There")),
              "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    EXPECT_EQ(digestHex(hmacSha256("Jefe", "what do ya want for nothing?")),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // Empty key and message.
    EXPECT_EQ(digestHex(hmacSha256("", "")), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
    // A key longer than the block is hashed first.
    EXPECT_EQ(digestHex(hmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
              "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Sha256Test, ConstantTimeEquals) {
    EXPECT_TRUE(constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(constantTimeEquals("abc", "abd"));
    // "ab" is a prefix of "abc": comparing just the shorter length would accept it.
    EXPECT_FALSE(constantTimeEquals("abc", "ab"));
}

}  // namespace
}  // namespace qiro
