/*
 * Wraps libcrypto's SHA-256, HMAC and constant-time comparison for string views. Both digest
 * functions also check the length written and throw on a mismatch, so a caller gets a full 32
 * bytes or an exception. Empty views are swapped for a static byte, with the size still passed as
 * zero.
 */
#include "core/Sha256.h"

#include "core/Digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <stdexcept>

namespace qiro {

namespace {

// libcrypto wants non-null pointers even for empty input.
const unsigned char* bytes(std::string_view s) {
    static const unsigned char empty = 0;
    return s.empty() ? &empty : reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

Sha256Digest sha256(std::string_view data) {
    Sha256Digest out{};
    unsigned int size = 0;
    if (EVP_Digest(bytes(data), data.size(), out.data(), &size, EVP_sha256(), nullptr) != 1 || size != out.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

Sha256Digest hmacSha256(std::string_view key, std::string_view message) {
    Sha256Digest out{};
    unsigned int size = 0;
    // HMAC answers null on failure, unlike EVP_Digest, which answers 1 on success.
    if (!HMAC(EVP_sha256(), bytes(key), static_cast<int>(key.size()), bytes(message), message.size(), out.data(),
              &size) ||
        size != out.size()) {
        throw std::runtime_error("HMAC-SHA-256 failed");
    }
    return out;
}

std::string digestHex(const Sha256Digest& digest) {
    return hexLowerCase(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    // Sizes must match first, as the comparison reads a.size() bytes from both.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(bytes(a), bytes(b), a.size()) == 0;
}

}  // namespace qiro
