#pragma once
// SHA-256 and HMAC-SHA-256 over libcrypto, for signing data the host keeps where pages can write.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qiro {

using Sha256Digest = std::array<uint8_t, 32>;

Sha256Digest sha256(std::string_view data);
Sha256Digest hmacSha256(std::string_view key, std::string_view message);

// Lower-case hexadecimal text of a digest (64 characters).
std::string digestHex(const Sha256Digest& digest);

// Compares two byte strings in time independent of where they differ (lengths are not secret).
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace qiro
