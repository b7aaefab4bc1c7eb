#pragma once
// Window frames kept in the user defaults, and placement on the screen under the pointer.
#include "platform/Geometry.h"
#include "platform/Screen.h"
#include "platform/Window.h"

#include <optional>
#include <string>

namespace qiro {

// Four integers "x y width height" separated by single spaces, each rounded half away from zero.
std::string formatSavedFrame(const Rect& frame);

// Pieces split at spaces (empty pieces dropped); valid only as exactly four finite numbers with width and height
// greater than 1.
std::optional<Rect> parseSavedFrame(const std::string& text);

// Rounds x, y, width and height half away from zero.
Rect roundedFrame(const Rect& frame);

// True when the two rectangles share an area.
bool intersects(const Rect& a, const Rect& b);

// The screen whose frame holds the point, else the main screen, else the first; nothing without screens.
std::optional<ScreenInfo> screenUnderPoint(const ScreenList& screens, Point point);

// Centres the frame's size (shrunk to fit) in the visible frame, rounded.
Rect centeredFrame(const Rect& frame, const Rect& visibleFrame);

// Centres the window on the screen under the pointer; without screens the platform centres it.
void centerWindowOnMouseScreen(Window& window, const ScreenList& screens, Point mouse);

}  // namespace qiro
