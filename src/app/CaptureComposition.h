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
class Clipboard;
class CaptureDisplays;
class CaptureService;
class CaptureSound;
class ScreenCapturePermission;

struct CaptureServices {
    // The clipboard the capture code writes to and reads from.
    std::shared_ptr<Clipboard> systemClipboard;
    std::shared_ptr<CaptureService> service;
    std::shared_ptr<CaptureClipboard> clipboard;
    std::shared_ptr<CaptureDisplays> displays;
    std::shared_ptr<CaptureSound> sound;
    std::shared_ptr<ScreenCapturePermission> permission;
};

// The tool to run: QIRO_SCREENCAPTURE when it is an absolute path, else "qiro-screencapture" beside the running
// executable. Nothing when neither can be found (a relative QIRO_SCREENCAPTURE is refused).
std::optional<std::filesystem::path> screenshotToolPath(const Environment& env,
                                                        const std::filesystem::path& executableFolder);

// Builds the capture services and makes CaptureService the shared instance.
CaptureServices installCapture(const HostServices& services, const Environment& env);

}  // namespace qiro
