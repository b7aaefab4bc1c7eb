#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Standard alphabet with padding.
std::string base64Encode(std::string_view data);
// Strict decode of the standard alphabet; padding optional; nothing on any other character.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace qiro
