#pragma once
#include <string>
#include <string_view>

namespace qiro {

// MD5 digest as 32 lower-case hex digits (used only as a stable key, never for security).
std::string md5Hex(std::string_view data);

}  // namespace qiro
