#pragma once
#include <string_view>

namespace qiro {

// The one checker for outside input that becomes a path: a single component that is not empty,
// holds no "/" and no NUL, and is not "." or "..".
bool isSinglePathComponent(std::string_view name);

}  // namespace qiro
