#pragma once
// The displays of a selection session and the freeze of one display into a still image by the screenshot tool.
#include "capture/ScreenshotTool.h"
#include "core/Error.h"
#include "platform/Screen.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace qiro {

class SettingsService;

struct DisplayFrame {
    uint32_t id = 0;
    ScreenInfo screen;
    Rect cssBounds;  // the screen's frame when the list was made
};

// Two rectangles overlap when their intersection has a positive area; a shared edge is no overlap.
bool framesOverlap(const Rect& a, const Rect& b);
// "(x, y, w, h)" with each number as a decimal double: "(0.0, 0.0, 800.0, 600.0)".
std::string frameText(const Rect& frame);

class CaptureDisplays {
public:
    using FreezeOutcome = std::variant<std::filesystem::path, Error>;

    CaptureDisplays(std::shared_ptr<const ScreenList> screens, std::shared_ptr<const SettingsService> settings,
                    std::shared_ptr<ScreenshotTool> tool);

    // The screens in list order without duplicated ids and without frames overlapping one kept before (each
    // skip logged); possibly empty.
    std::vector<DisplayFrame> enumerateDisplayFrames() const;
    // Keeps the display (recording it) unless its id or an overlapping frame was kept already.
    static bool filterDisplayFrames(uint32_t id, const Rect& frame, std::set<uint32_t>& keptIds,
                                    std::vector<Rect>& keptFrames);
    // The display's current screen, read anew.
    std::optional<ScreenInfo> screenForDisplayId(uint32_t id) const;

    // Freezes the display into <folder>/<id>.png with "-x", "-D", n + 1 ["-C"], the file. `done` runs once, on
    // any thread: the file, or an error — the launch error, "Capture" -42 "freeze capture failed status=<s>" for
    // a failed run (killed at the freeze limit: the signal), or -42 when the display's screen has left the list.
    // `grabbed` (when given) runs at most once, on any thread, before `done`: as soon as a started tool has read the
    // screen (before it writes the file), else as its run ends. `screenCopy` names the host's copy of the display
    // on the display server (Window::screenCopyName): the tool puts the pixels it read there before `grabbed`, so
    // the copy shown until the page draws and the file the page draws are one read of the screen.
    void captureFreezeViaScreencapture(const DisplayFrame& display, const std::filesystem::path& folder,
                                       std::function<void(FreezeOutcome)> done, std::function<void()> grabbed = {},
                                       std::optional<std::string> screenCopy = std::nullopt) const;

    // The variable that names the screen copy to the tool.
    static constexpr const char* kScreenCopyVariable = "QIRO_SCREENCAPTURE_COPY";

private:
    std::shared_ptr<const ScreenList> screens_;
    std::shared_ptr<const SettingsService> settings_;
    std::shared_ptr<ScreenshotTool> tool_;
};

}  // namespace qiro
