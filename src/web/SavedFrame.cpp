/*
 * Converts window frames to and from text in the user defaults, and works out where a window goes
 * on the available screens. A write stores the frame under one key and the display scale at its
 * centre under a second; comparing that scale with the present one later tells whether the
 * coordinates still fit. The scale lookup and the centring pick their screen through the same
 * fallback chain.
 */
#include "web/SavedFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

namespace qiro {

namespace {

std::optional<double> parseReal(const std::string& piece) {
    const char* begin = piece.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    // `end == begin` means no number was read, and a character left at `end` means trailing text,
    // as in "12px". The finite test drops "inf" and "nan", which strtod accepts, and an overflow
    // such as "1e999", which it returns as infinity.
    if (end == begin || *end != '\0' || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Saturates instead of overflowing: a corrupted saved frame can hold any finite number, and converting one beyond
// the range of long long is undefined.
long long roundedInt(double v) {
    // std::clamp lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(v)) return 0;
    constexpr double kLimit = 1e15;
    return static_cast<long long>(std::round(std::clamp(v, -kLimit, kLimit)));
}

}  // namespace

Rect roundedFrame(const Rect& f) {
    return Rect(std::round(f.x()), std::round(f.y()), std::round(f.width()), std::round(f.height()));
}

std::string formatSavedFrame(const Rect& f) {
    return std::to_string(roundedInt(f.x())) + " " + std::to_string(roundedInt(f.y())) + " " +
           std::to_string(roundedInt(f.width())) + " " + std::to_string(roundedInt(f.height()));
}

std::optional<Rect> parseSavedFrame(const std::string& text) {
    std::vector<double> values;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t next = text.find(' ', pos);
        const std::string piece = text.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? text.size() : next + 1;
        if (piece.empty()) continue;
        auto v = parseReal(piece);
        if (!v) return std::nullopt;
        values.push_back(*v);
    }
    if (values.size() != 4 || values[2] <= 1 || values[3] <= 1) return std::nullopt;
    return Rect(values[0], values[1], values[2], values[3]);
}

std::string savedFrameScaleKey(const std::string& frameKey) {
    constexpr std::string_view kFramePrefix = "QiroFrame_";
    // "QiroFrame_main" gives "QiroFrameScale_main"; a key without the prefix is appended whole.
    const std::string_view name = std::string_view(frameKey).starts_with(kFramePrefix)
                                      ? std::string_view(frameKey).substr(kFramePrefix.size())
                                      : std::string_view(frameKey);
    return "QiroFrameScale_" + std::string(name);
}

std::optional<double> displayScaleAt(const ScreenList& screens, const Rect& frame) {
    const Point centre{frame.x() + frame.width() / 2, frame.y() + frame.height() / 2};
    if (auto screen = screenUnderPoint(screens, centre)) return screen->backingScaleFactor;
    return std::nullopt;
}

bool savedFrameFromOtherScale(const UserDefaults& defaults, const std::string& frameKey, const Rect& frame,
                              const ScreenList* screens) {
    if (!screens) return false;
    const auto stored = defaults.object(savedFrameScaleKey(frameKey));
    if (!stored || !stored->is_number()) return false;
    const double saved = stored->get<double>();
    if (!std::isfinite(saved) || saved <= 0) return false;
    const auto now = displayScaleAt(*screens, frame);
    // The tolerance absorbs floating-point noise: 1.0 against 2.0 counts as another scale, 2.0
    // against 2.0001 does not.
    return now && std::fabs(*now - saved) > 1e-3;
}

void writeSavedFrame(UserDefaults& defaults, const std::string& frameKey, const Rect& frame,
                     const ScreenList* screens) {
    defaults.set(frameKey, formatSavedFrame(frame));
    const auto scale = screens ? displayScaleAt(*screens, frame) : std::nullopt;
    if (scale && std::isfinite(*scale) && *scale > 0) {
        defaults.set(savedFrameScaleKey(frameKey), *scale);
    } else {
        // A scale left by an earlier write would be compared as if it belonged to this new frame.
        defaults.remove(savedFrameScaleKey(frameKey));
    }
}

void removeSavedFrame(UserDefaults& defaults, const std::string& frameKey) {
    defaults.remove(frameKey);
    defaults.remove(savedFrameScaleKey(frameKey));
}

// The strict comparisons leave out rectangles that only touch: one ending at x = 100 and one
// starting there share nothing. The size tests are needed because a zero-width rectangle at x = 50
// inside a 0 to 100 one passes the edge tests.
bool intersects(const Rect& a, const Rect& b) {
    return a.x() < b.maxX() && b.x() < a.maxX() && a.y() < b.maxY() && b.y() < a.maxY() && a.width() > 0 &&
           a.height() > 0 && b.width() > 0 && b.height() > 0;
}

std::optional<ScreenInfo> screenUnderPoint(const ScreenList& screens, Point point) {
    const auto all = screens.screens();
    for (const auto& s : all) {
        if (s.frame.contains(point)) return s;
    }
    if (auto main = screens.mainScreen()) return main;
    if (!all.empty()) return all.front();
    return std::nullopt;
}

Rect centeredFrame(const Rect& frame, const Rect& v) {
    // A 1000x500 window in an 800x600 area at the origin shrinks to 800x500 and lands at (0, 50).
    const double w = std::min(frame.width(), v.width());
    const double h = std::min(frame.height(), v.height());
    const double x = v.x() + (v.width() - w) / 2;
    const double y = v.y() + (v.height() - h) / 2;
    return roundedFrame(Rect(x, y, w, h));
}

void centerWindowOnMouseScreen(Window& window, const ScreenList& screens, Point mouse) {
    auto screen = screenUnderPoint(screens, mouse);
    if (!screen) {
        window.center();
        return;
    }
    // The pointer is matched against the full screen frame, but the window is fitted into the
    // visible one.
    window.setFrame(centeredFrame(window.frame(), screen->visibleFrame), false);
}

}  // namespace qiro
