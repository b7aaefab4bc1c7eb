#pragma once
// Page actions on the calling page's window (show, hide, close, resize, aspect lock, ready handshake), on the
// application's other windows (through the application coordinator), on the menus and the appearance, and the
// hidden preview's ready signal. Every window action finishes on the main loop; a page whose window is gone gets
// the action's no-window answer.
#include "bridge/CommonActionRegistry.h"
#include "platform/Geometry.h"
#include "platform/Screen.h"

#include <optional>
#include <vector>

namespace qiro {

namespace WindowActions {

// The delay between winClose and the window's closing.
inline constexpr double kCloseDelaySeconds = 0.3;
// Sizes set on a window stay within these bounds (a NaN becomes the minimum).
inline constexpr double kMinWindowLength = 1;
inline constexpr double kMaxWindowLength = 32767;

// winReady ... winToggleToolbarSize, settingsOpenWin, historyOpenWin, pinToTopOpenWin.
void registerWindowActions(ActionRouter& router, std::shared_ptr<const CommonActionServices> services);
// __isFocused, __isWindowVisible, __previewReady, __darkModeToggle.
void registerInternalPageActions(ActionRouter& router, std::shared_ptr<const CommonActionServices> services);

double clampLength(double length);
// The frame of `size` centred in the visible frame of `screen`.
Rect centeredFrame(const ScreenInfo& screen, Size size);
// The window's screen: the one holding most of its frame, else the main screen; nothing without screens.
std::optional<ScreenInfo> screenOf(const Rect& frame, const std::vector<ScreenInfo>& screens,
                                   const std::optional<ScreenInfo>& mainScreen);
// The frame after locking the content to `ratio`: the width stays, the height follows the ratio and the vertical
// centre is kept; nothing when the height is already within half a point.
std::optional<Rect> aspectCorrectedFrame(const Rect& frame, Size ratio);

}  // namespace WindowActions

}  // namespace qiro
