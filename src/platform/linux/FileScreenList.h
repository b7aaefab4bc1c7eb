#pragma once
// Screens and the pointer read from a display-set file (QIRO_DISPLAY_SET), for running the host and its
// screenshot-tool stand-in without a display. The file is read at every call, so a test can change the screens
// while the host runs; an unreadable file gives no screens.
#include "platform/Screen.h"
#include "platform/Window.h"

#include <filesystem>

namespace qiro {

class FileScreenList final : public ScreenList {
public:
    explicit FileScreenList(std::filesystem::path file) : file_(std::move(file)) {}
    // In display order (primary, then x, then y), so screen n + 1 is the stand-in's "-D n + 1".
    std::vector<ScreenInfo> screens() const override;
    // The primary display; nothing when the file names none.
    std::optional<ScreenInfo> mainScreen() const override;

private:
    std::filesystem::path file_;
};

// The pointer of the same file; no event is ever being handled.
class FilePointerState final : public InputState {
public:
    explicit FilePointerState(std::filesystem::path file) : file_(std::move(file)) {}
    std::optional<InputEvent> currentEvent() const override { return std::nullopt; }
    Point mouseLocation() const override;

private:
    std::filesystem::path file_;
};

}  // namespace qiro
