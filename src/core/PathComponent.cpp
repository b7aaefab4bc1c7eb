/*
 * Checks a name byte by byte, so a NUL inside the view counts too.
 */
#include "core/PathComponent.h"

namespace qiro {

bool isSinglePathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

}  // namespace qiro
