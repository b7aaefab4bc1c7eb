/*
 * Hashes a byte string with libcrypto's one-shot digest call and returns the 16 bytes as hex text.
 */
#include "core/Md5.h"

#include "core/Digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qiro {

std::string md5Hex(std::string_view data) {
    static const unsigned char empty = 0;
    unsigned char out[16];
    unsigned int size = 0;
    // An empty view may hold a null pointer, so empty input points at a static byte.
    const auto* in = data.empty() ? &empty : reinterpret_cast<const unsigned char*>(data.data());
    if (EVP_Digest(in, data.size(), out, &size, EVP_md5(), nullptr) != 1 || size != sizeof out) {
        throw std::runtime_error("MD5 failed");
    }
    return hexLowerCase(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
}

}  // namespace qiro
