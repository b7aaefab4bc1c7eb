#pragma once
// A display-set file: the displays a run without a real screen pretends to have, the pointer, the window a window
// selection picks, and how each kind of screenshot-tool run behaves per display. Read by the host's file-backed
// screen list and by the screenshot-tool stand-in, which both order displays by one rule so that "-D n" names the
// same display on both sides.
//
// {
//   "displays": [{"id": 1, "frame": [x, y, w, h], "scale": 2, "primary": true,
//                 "color": "#rrggbb" | "png": "/path.png", "dpi": 144 | null,
//                 "runs": {"screen" | "freeze" | "sound": {"delay_ms": 0, "result": "ok"}}}],
//   "pointer": [x, y],
//   "window": {"frame": [...], "scale": 2, "color": "#rrggbb", "cancel": false, "delay_ms": 0, "result": "ok"},
//   "log": "/path/of/the/stand-in/log"
// }
// Frames are in points, origin at the lower left of the primary display, y upwards. "result" is "ok", "fail",
// "exit0_no_file", "garbage" or "hang". "dpi" overrides the written resolution (72 x scale); null writes none.
#include "core/Json.h"
#include "platform/Geometry.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

enum class DisplaySetResult { ok, fail, exitWithoutFile, garbage, hang };

struct DisplaySetRun {
    int delayMs = 0;
    DisplaySetResult result = DisplaySetResult::ok;
};

// What a run writes for one display or the picked window.
struct DisplaySetPicture {
    Rect frame;
    double scale = 1;
    uint8_t rgba[4] = {128, 128, 128, 255};
    std::optional<std::string> png;       // a prepared file copied as it is
    std::optional<double> dpi;            // the resolution written; see `writesDpi`
    bool writesDpi = true;
};

struct DisplaySetDisplay {
    uint32_t id = 0;
    bool primary = false;
    DisplaySetPicture picture;
    std::map<std::string, DisplaySetRun> runs;  // by kind: "screen", "freeze", "sound"
    DisplaySetRun run(const std::string& kind) const;
};

struct DisplaySetWindow {
    DisplaySetPicture picture;
    bool cancel = false;
    DisplaySetRun run;
};

struct DisplaySet {
    std::vector<DisplaySetDisplay> displays;  // in display order
    Point pointer;
    std::optional<DisplaySetWindow> window;
    std::string log;
};

// The display order: the primary display first, then by x, then by y (stable for equal frames).
void orderDisplays(std::vector<DisplaySetDisplay>& displays);

// Parses and orders; throws ErrorException ("DisplaySet" -1) naming the first bad member.
DisplaySet parseDisplaySet(const Json& document);
// Reads the file and parses it; throws ErrorException.
DisplaySet loadDisplaySet(const std::filesystem::path& file);

// Pixel size of a picture: frame size x scale, rounded, at least 1.
int pictureWidth(const DisplaySetPicture& picture);
int pictureHeight(const DisplaySetPicture& picture);

}  // namespace qiro
