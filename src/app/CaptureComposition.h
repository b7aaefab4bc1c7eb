#pragma once
// Wires screen capture: the screenshot tool (the stand-in beside `qiro`, or QIRO_SCREENCAPTURE), the screens (the
// display-set file of QIRO_DISPLAY_SET when set), the clipboard, the private temporary folder and the services
// over them.
#include "app/HostProcess.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace qiro {

class CaptureClipboard;
class CaptureLibrary;
class Clipboard;
class CaptureDisplays;
class CaptureService;
class CaptureSound;
class CaptureTempFolder;
class ImageCodec;
class InputState;
class ScreenCapturePermission;
class ScreenList;
class ScreenshotTool;
class WallClock;

struct CaptureServices {
    // The clipboard the capture code writes to and reads from.
    std::shared_ptr<Clipboard> systemClipboard;
    std::shared_ptr<CaptureService> service;
    std::shared_ptr<CaptureClipboard> clipboard;
    std::shared_ptr<CaptureDisplays> displays;
    std::shared_ptr<CaptureSound> sound;
    std::shared_ptr<ScreenCapturePermission> permission;
    // What the services above were built over; the selection sessions use the same.
    std::shared_ptr<const ScreenList> screens;
    std::shared_ptr<const InputState> input;
    std::shared_ptr<ImageCodec> codec;
    std::shared_ptr<const WallClock> clock;
    // The screenshot tool's runs and the private folder of their output.
    std::shared_ptr<ScreenshotTool> tool;
    std::shared_ptr<CaptureTempFolder> temp;
};

// The tool to run: QIRO_SCREENCAPTURE when it is an absolute path, else "qiro-screencapture" beside the running
// executable. Nothing when neither can be found (a relative QIRO_SCREENCAPTURE is refused).
std::optional<std::filesystem::path> screenshotToolPath(const Environment& env,
                                                        const std::filesystem::path& executableFolder);

// Builds the capture services over the capture library (null: the stand-in without presets and history), the
// general clipboard (null: one in memory) and the display's screens and pointer (null: none, the pointer at the
// origin), and makes CaptureService the shared instance. A display-set file named by QIRO_DISPLAY_SET replaces
// the screens and pointer (the stand-in tool reads the same file).
CaptureServices installCapture(const HostServices& services, const Environment& env,
                               std::shared_ptr<CaptureLibrary> library = nullptr,
                               std::shared_ptr<Clipboard> clipboard = nullptr,
                               std::shared_ptr<const ScreenList> displayScreens = nullptr,
                               std::shared_ptr<const InputState> displayInput = nullptr);

// The host is ending (after its main loop, before it exits without destructors): the screenshot tool's runs
// still going get SIGTERM and the private folder is removed with its files.
void finishCaptureRuns(const CaptureServices& capture);

}  // namespace qiro
