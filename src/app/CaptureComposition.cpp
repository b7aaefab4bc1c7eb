/*
 * Builds the capture services in the order they depend on each other and returns them in one
 * struct, with one codec, clock, temporary folder and screenshot tool shared among them. Screens
 * and pointer come from the display-set file, else from the caller, else from headless versions.
 * installCapture() also publishes the capture service as the shared instance. The returned struct
 * is what finishCaptureRuns() needs at the end to stop the tool and remove the folder.
 */
#include "app/CaptureComposition.h"

#include "capture/CaptureClipboard.h"
#include "capture/CaptureDisplays.h"
#include "capture/CaptureService.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureTempFolder.h"
#include "capture/ScreenCapturePermission.h"
#include "capture/ScreenshotTool.h"
#include "core/EventSink.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/Environment.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/linux/FileScreenList.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "platform/linux/LinuxScreenCaptureAccess.h"

#include <unistd.h>

namespace qiro {

namespace {

// Hands reports to whichever reporter is installed when they happen (the access alert is installed separately).
class SharedReporter final : public DataDirAccessReporter {
public:
    void reportAccessFailure(DataDirAccessOperation operation, const std::filesystem::path& file,
                             const Error& error) override {
        DataDirAccessReporter::shared().reportAccessFailure(operation, file, error);
    }
};

// The kernel's link names the real file, so a start through PATH or a symbolic link still gives
// the folder the executable is in. A failed read gives an empty path, which screenshotToolPath()
// takes as no folder to search.
std::filesystem::path executableFolder() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : self.parent_path();
}

bool isExecutableFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The regular-file test is needed because a directory can pass the X_OK check too.
    return std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> screenshotToolPath(const Environment& env,
                                                        const std::filesystem::path& folder) {
    // An absolute path is returned without looking at the file. A relative one is logged and the
    // search goes on beside the executable; an empty value counts as unset.
    if (auto chosen = env.get("QIRO_SCREENCAPTURE"); chosen && !chosen->empty()) {
        const std::filesystem::path path(*chosen);
        if (!path.is_absolute()) {
            logError("App", "QIRO_SCREENCAPTURE must be an absolute path; ignored");
        } else {
            return path;
        }
    }
    if (folder.empty()) return std::nullopt;
    const auto beside = folder / "qiro-screencapture";
    if (isExecutableFile(beside)) return beside;
    return std::nullopt;
}

CaptureServices installCapture(const HostServices& services, const Environment& env,
                               std::shared_ptr<CaptureLibrary> library, std::shared_ptr<Clipboard> clipboard,
                               std::shared_ptr<const ScreenList> displayScreens,
                               std::shared_ptr<const InputState> displayInput) {
    // The clock is a single static instance that the pointer must not delete, hence the empty
    // deleter.
    auto clock = std::shared_ptr<const WallClock>(&SystemWallClock::instance(), [](const WallClock*) {});
    auto codec = std::make_shared<LinuxImageCodec>();
    auto reporter = std::make_shared<SharedReporter>();
    auto temp = std::make_shared<CaptureTempFolder>(env, clock);

    std::shared_ptr<const ScreenList> screens;
    std::shared_ptr<const InputState> input;
    // Screens and pointer are taken from the same file together, so the two describe one display
    // set.
    if (auto set = env.get("QIRO_DISPLAY_SET"); set && !set->empty()) {
        screens = std::make_shared<FileScreenList>(*set);
        input = std::make_shared<FilePointerState>(*set);
    } else {
        // The display's own screens (headless: none) and pointer.
        screens = displayScreens ? std::move(displayScreens) : std::make_shared<HeadlessScreens>();
        // Each falls back on its own: a caller may pass screens without a pointer, or the reverse.
        input = displayInput ? std::move(displayInput) : std::make_shared<HeadlessInputState>();
    }

    auto toolPath = screenshotToolPath(env, executableFolder());
    // A missing tool does not stop start-up. ScreenshotTool is still given the expected path, and
    // the failure shows when a capture is launched.
    if (!toolPath) {
        logWarn("App", "screenshot tool not found beside the executable; captures will fail to launch");
        toolPath = executableFolder() / "qiro-screencapture";
    }
    auto tool = std::make_shared<ScreenshotTool>(std::make_shared<LinuxProcessLauncher>(), *toolPath);

    CaptureServices out;
    // Set before the capture clipboard, which is built over it, so both work on the same one.
    out.systemClipboard = clipboard ? std::move(clipboard) : std::make_shared<HeadlessClipboard>();
    out.clipboard = std::make_shared<CaptureClipboard>(out.systemClipboard, codec, services.paths, reporter,
                                                       services.events, clock);
    CaptureService::Collaborators c;
    c.paths = services.paths;
    c.settings = services.settings;
    c.codec = codec;
    c.library = library ? std::move(library) : std::make_shared<NullCaptureLibrary>(services.paths->baseDataDir());
    c.events = services.events;
    c.reporter = reporter;
    c.screens = screens;
    c.input = input;
    c.clipboard = out.clipboard;
    c.tool = tool;
    c.temp = temp;
    c.clock = clock;
    out.service = std::make_shared<CaptureService>(std::move(c));
    out.displays = std::make_shared<CaptureDisplays>(screens, services.settings, tool);
    out.sound = std::make_shared<CaptureSound>(tool, temp);
    out.permission = std::make_shared<ScreenCapturePermission>(std::make_shared<LinuxScreenCaptureAccess>());
    out.screens = screens;
    out.input = input;
    out.codec = codec;
    out.clock = clock;
    out.tool = tool;
    out.temp = temp;
    // Published only after the other services are built.
    CaptureService::setShared(out.service);
    logDebug("App", "screenshot tool " + tool->executable().string());
    return out;
}

void finishCaptureRuns(const CaptureServices& capture) {
    // The runs are told to stop before the folder with their output goes. Both members are null in
    // a default-constructed CaptureServices, and then nothing happens.
    if (capture.tool) capture.tool->terminateRunning();
    if (capture.temp) capture.temp->remove();
}

}  // namespace qiro
