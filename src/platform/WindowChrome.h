#pragma once
// What a window looks like and how it behaves around its content, as one value: its style, title bar, stacking
// level, transparency, and the flags of the host's borderless key windows. A window is made with its chrome.
#include "platform/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qiro {

// Style bits of a window.
namespace WindowStyle {
inline constexpr uint32_t borderless = 0;
inline constexpr uint32_t titled = 1u << 0;
inline constexpr uint32_t closable = 1u << 1;
inline constexpr uint32_t miniaturizable = 1u << 2;
inline constexpr uint32_t resizable = 1u << 3;
inline constexpr uint32_t nonactivatingPanel = 1u << 7;
inline constexpr uint32_t fullSizeContentView = 1u << 15;
}  // namespace WindowStyle
using WindowStyleMask = uint32_t;

// Stacking levels the host uses.
enum class WindowLevel { normal, floating, popUpMenu, screenSaver };

// The defaults are a plain window's.
struct WindowChrome {
    WindowStyleMask style = WindowStyle::borderless;

    // Title bar (drawn only for titled styles).
    std::string title;
    bool titlebarAppearsTransparent = false;
    bool titleHidden = false;
    // Reopened by the system's window restoration at the next launch.
    bool restorable = true;

    // Appearance on screen.
    bool opaque = true;
    // The window's own background is clear, so only the content draws.
    bool backgroundClear = false;
    bool hasShadow = true;
    WindowLevel level = WindowLevel::normal;
    // Visible on every desktop space.
    bool canJoinAllSpaces = false;
    bool movableByWindowBackground = false;
    // The smallest frame the user can resize to; nothing: the platform's minimum.
    std::optional<Size> minSize;
    // The content's rounded look: corners of `cornerRadius` points clipping the content, and a border.
    struct ContentCornerStyle {
        double cornerRadius = 0;
        double borderWidth = 0;
        double borderRed = 0, borderGreen = 0, borderBlue = 0, borderAlpha = 0;
        bool operator==(const ContentCornerStyle&) const = default;
    };
    std::optional<ContentCornerStyle> contentCornerStyle;

    // Borderless key windows and panels: the close command (keyboard or menu) works without a close button, and
    // the frame is never constrained to the screen.
    bool supportsKeyboardClose = false;
    bool disableFrameConstraints = false;

    // The window's identifier, by which code finds windows of one kind (empty: none).
    std::string identifier;
    // Stays put when the user switches desktop spaces and is no entry of the task bar or of window overviews;
    // left out of window cycling.
    bool stationary = false;
    bool ignoresCycle = false;
    // Becomes key (takes the keyboard focus) only when the person clicks it: shown or made key by the host, it
    // leaves the focus with the window the person is typing in. Hidden while key, it gives the focus back to the
    // window that had it before the click.
    bool keyOnlyOnClick = false;
    // Laid out and painted off the screen at its frame's size, never shown on a monitor: a page that exists only
    // to be snapshotted. It never takes the focus and is in no window list or capture of the screen.
    bool offscreen = false;
    // The window receives pointer movement without a button pressed (event monitors see it).
    bool acceptsMouseMovedEvents = false;

    bool hasStyle(WindowStyleMask bits) const { return (style & bits) == bits; }
    bool operator==(const WindowChrome&) const = default;
};

}  // namespace qiro
