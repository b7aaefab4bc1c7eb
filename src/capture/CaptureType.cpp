/*
 * Maps capture types to their raw texts and back.
 */
#include "capture/CaptureType.h"

namespace qiro {

const char* captureTypeRawValue(CaptureType type) {
    switch (type) {
        case CaptureType::screen: return "screen";
        case CaptureType::window: return "window";
        case CaptureType::area: return "area";
        case CaptureType::allInOne: return "all_in_one";
    }
    // Reached only by a value that is none of the enumerators.
    return "area";
}

std::optional<CaptureType> captureTypeFromRawValue(std::string_view raw) {
    // Compares against the forward mapping, so both directions agree; a new type must be added to
    // this list too.
    for (auto t : {CaptureType::screen, CaptureType::window, CaptureType::area, CaptureType::allInOne})
        if (raw == captureTypeRawValue(t)) return t;
    return std::nullopt;
}

}  // namespace qiro
