#pragma once
// The X11 source: captures from the display named by DISPLAY.
//
// Monitors come from RandR (the whole screen without it) and are numbered in the host's display order; a
// monitor's pixels come from shared memory when the server allows it, else through the socket, and are written
// as PNG row by row straight from the server's rows. Scale is the desktop's (Xft.dpi / 96, 1 without it); the
// PNG's resolution is 72 x scale dpi. Regions are in points in the host's screen coordinates: origin at the
// lower left of the primary monitor, y upwards. A picked window's file is RGBA where part of its image is not the
// window's (outside its bounding shape, or transparent in a window with alpha), else opaque as every other.
#include "CommandLine.h"

namespace qiro::screencapture {

int runX11(const Request& request);

}  // namespace qiro::screencapture
