#pragma once
// The command lines the screenshot tool speaks, shared by its display-set stand-in and its X11 source.
//
//   -W [-x] <file>                 pick a window
//   -D <n> [-x] [-C] <file>        capture display n (1-based, in display order)
//   -x -D <n> [-C] <file>          silent capture of display n (display freezes)
//   -R<x>,<y>,<w>,<h> <file>       capture a region in points (screen coordinates), with the capture sound
//
// "-x": no sound; "-C": draw the pointer into the image.
#include "platform/Geometry.h"

#include <optional>
#include <string>
#include <vector>

namespace qiro::screencapture {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Request {
    std::string kind;  // "window", "screen", "freeze", "region"
    bool mute = false;
    bool cursor = false;
    int display = 0;  // 1-based, screen and freeze
    Rect region;      // whole points; width and height at least 1
    std::string file;
};

std::optional<Request> parseCommandLine(const std::vector<std::string>& args);

void printUsage();

}  // namespace qiro::screencapture
