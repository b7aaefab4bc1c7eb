/*
 * Answers screen and pointer queries from a display-set file, turning its displays into ScreenInfo
 * values. No state is kept between calls, so two queries in a row may see different contents.
 */
#include "platform/linux/FileScreenList.h"

#include "platform/displayset/DisplaySet.h"

namespace qiro {

namespace {

std::optional<DisplaySet> load(const std::filesystem::path& file) {
    try {
        return loadDisplaySet(file);
    } catch (const std::exception&) {
        // Callers turn this into an empty list, no main screen or a default Point.
        return std::nullopt;
    }
}

ScreenInfo info(const DisplaySetDisplay& d) {
    ScreenInfo s;
    s.displayId = d.id;
    s.frame = d.picture.frame;
    // No part of the screen is set aside for panels.
    s.visibleFrame = d.picture.frame;
    s.backingScaleFactor = d.picture.scale;
    return s;
}

}  // namespace

std::vector<ScreenInfo> FileScreenList::screens() const {
    std::vector<ScreenInfo> out;
    if (auto set = load(file_))
        for (const auto& d : set->displays) out.push_back(info(d));
    return out;
}

std::optional<ScreenInfo> FileScreenList::mainScreen() const {
    if (auto set = load(file_))
        if (!set->displays.empty() && set->displays.front().primary) return info(set->displays.front());
    return std::nullopt;
}

Point FilePointerState::mouseLocation() const {
    if (auto set = load(file_)) return set->pointer;
    return {};
}

}  // namespace qiro
