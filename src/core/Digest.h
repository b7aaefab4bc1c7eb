#pragma once
#include <string>
#include <string_view>

namespace qiro {

// Two lower-case hexadecimal digits per byte.
std::string hexLowerCase(std::string_view bytes);

}  // namespace qiro
