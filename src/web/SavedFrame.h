#pragma once
// Window frames kept in the user defaults, and placement on the screen under the pointer.
#include "platform/Geometry.h"
#include "platform/Screen.h"
#include "platform/UserDefaults.h"
#include "platform/Window.h"

#include <optional>
#include <string>

namespace qiro {

// Four integers "x y width height" separated by single spaces, each rounded half away from zero.
std::string formatSavedFrame(const Rect& frame);

// Pieces split at spaces (empty pieces dropped); valid only as exactly four finite numbers with width and height
// greater than 1.
std::optional<Rect> parseSavedFrame(const std::string& text);

// Frames are in points, and how many points a display has depends on its scale: a frame saved at another scale
// (GDK_SCALE changed between runs) names another place, often one off the screen. Beside each saved frame the
// scale it was saved at is kept under a key of its own, "QiroFrameScale_" followed by the frame key's name after
// "QiroFrame_", so the frame's text stays the four numbers older builds read.
std::string savedFrameScaleKey(const std::string& frameKey);

// The display scale at the frame: that of the screen holding its centre, else the main screen's, else the first
// screen's; nothing without screens.
std::optional<double> displayScaleAt(const ScreenList& screens, const Rect& frame);

// True when the frame stored under `frameKey` was saved at another display scale than the screens have at it now.
// A frame without a recorded scale (saved by an older build) counts as saved at the present scale.
bool savedFrameFromOtherScale(const UserDefaults& defaults, const std::string& frameKey, const Rect& frame,
                              const ScreenList* screens);

// Stores the frame's text and the display scale it is at (without screens the scale is unknown and not kept).
void writeSavedFrame(UserDefaults& defaults, const std::string& frameKey, const Rect& frame, const ScreenList* screens);

// Removes a saved frame and its scale.
void removeSavedFrame(UserDefaults& defaults, const std::string& frameKey);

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
