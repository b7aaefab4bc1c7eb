/*
 * Turns the screen list into the set of displays a selection session covers, and runs the
 * screenshot tool to freeze one of them into a PNG. Enumeration passes each screen through the
 * filter, which carries the kept ids and frames from one screen to the next, so list order decides
 * which of two clashing screens stays. A freeze looks its display up again by id, since screens
 * may have changed since enumeration, and reports through a callback. No session state is kept
 * here.
 */
#include "capture/CaptureDisplays.h"

#include "foundation/Logger.h"
#include "foundation/SettingsService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qiro {

bool framesOverlap(const Rect& a, const Rect& b) {
    // Disjoint spans give a negative number: x from 0 to 800 against 900 to 1700 is 800 - 900 =
    // -100. Both extents must be positive, so displays sharing just a column range do not count.
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.x(), b.x());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.y(), b.y());
    return w > 0 && h > 0;
}

std::string frameText(const Rect& f) {
    auto num = [](double v) {
        char buf[64];
        if (v == std::floor(v) && std::fabs(v) < 1e15) {
            std::snprintf(buf, sizeof buf, "%.1f", v);
            return std::string(buf);
        }
        // The shortest text that reads back as the same double.
        for (int precision = 1; precision <= 17; ++precision) {
            // 1512.5 fails at four digits and stops at five; 17 digits are enough for any finite
            // double.
            std::snprintf(buf, sizeof buf, "%.*g", precision, v);
            if (std::strtod(buf, nullptr) == v) break;
        }
        return std::string(buf);
    };
    return "(" + num(f.x()) + ", " + num(f.y()) + ", " + num(f.width()) + ", " + num(f.height()) + ")";
}

CaptureDisplays::CaptureDisplays(std::shared_ptr<const ScreenList> screens,
                                 std::shared_ptr<const SettingsService> settings, std::shared_ptr<ScreenshotTool> tool)
    : screens_(std::move(screens)), settings_(std::move(settings)), tool_(std::move(tool)) {}

bool CaptureDisplays::filterDisplayFrames(uint32_t id, const Rect& frame, std::set<uint32_t>& keptIds,
                                          std::vector<Rect>& keptFrames) {
    // A skipped display is not recorded, so it cannot block a later one that overlaps only it.
    if (keptIds.count(id)) {
        logWarn("CaptureCoord", "skip duplicated display id=" + std::to_string(id) + " frame=" + frameText(frame));
        return false;
    }
    for (const auto& kept : keptFrames) {
        if (framesOverlap(frame, kept)) {
            logWarn("CaptureCoord", "skip overlapped display id=" + std::to_string(id) + " frame=" + frameText(frame) +
                                        " intersects existing=" + frameText(kept));
            return false;
        }
    }
    keptIds.insert(id);
    keptFrames.push_back(frame);
    return true;
}

std::vector<DisplayFrame> CaptureDisplays::enumerateDisplayFrames() const {
    std::vector<DisplayFrame> out;
    std::set<uint32_t> ids;
    std::vector<Rect> frames;
    for (const auto& s : screens_->screens())
        if (filterDisplayFrames(s.displayId, s.frame, ids, frames)) out.push_back({s.displayId, s, s.frame});
    return out;
}

std::optional<ScreenInfo> CaptureDisplays::screenForDisplayId(uint32_t id) const {
    for (const auto& s : screens_->screens())
        if (s.displayId == id) return s;
    return std::nullopt;
}

void CaptureDisplays::captureFreezeViaScreencapture(const DisplayFrame& display, const std::filesystem::path& folder,
                                                    std::function<void(FreezeOutcome)> done,
                                                    std::function<void()> grabbed,
                                                    std::optional<std::string> screenCopy) const {
    const auto target = folder / (std::to_string(display.id) + ".png");
    // One copy serves both the search and the index, so the two agree even if the screens change
    // meanwhile.
    const auto list = screens_->screens();
    auto position =
        std::find_if(list.begin(), list.end(), [&](const ScreenInfo& s) { return s.displayId == display.id; });
    if (position == list.end()) {
        // Never freeze some other display in its place.
        done(Error("Capture", -42, "freeze capture failed: display " + std::to_string(display.id) + " is gone"));
        return;
    }
    const auto n = static_cast<size_t>(position - list.begin());
    // A missing setting becomes a null Json, which is not a boolean, so the second read is
    // skipped.
    const bool keepCursor = settings_ && settings_->get("keep_cursor_in_screenshots").value_or(Json()).is_boolean() &&
                            settings_->get("keep_cursor_in_screenshots")->get<bool>();
    // The tool counts from 1 over the full list, including screens the filter skipped: index 2 is
    // passed as "3".
    std::vector<std::string> args{"-x", "-D", std::to_string(n + 1)};
    if (keepCursor) args.push_back("-C");
    args.push_back(target.string());
    std::vector<std::string> environment;
    if (screenCopy) environment.push_back(std::string(kScreenCopyVariable) + "=" + *screenCopy);
    try {
        tool_->launch(
            args, tool_->limits().freeze,
            [target, done](ProcessExit exit) {
                // The error code keeps the file checks from throwing inside the callback.
                std::error_code ec;
                if (exit.status == 0 && exit.reason == ProcessExit::Reason::exited &&
                    std::filesystem::exists(target, ec)) {
                    done(target);
                    return;
                }
                // A failed or killed run may leave a partial image under the display's name.
                std::filesystem::remove(target, ec);
                done(Error("Capture", -42, "freeze capture failed status=" + std::to_string(exit.status)));
            },
            std::move(grabbed), std::move(environment));
    } catch (const ErrorException& e) {
        done(e.error());
    }
}

}  // namespace qiro
