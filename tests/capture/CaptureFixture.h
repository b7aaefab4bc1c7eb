#pragma once
// A capture service over a temporary base folder, the real image codec, headless screens, pointer and clipboard,
// a recording event sink and access reporter, on a virtual-clock main loop. The tool is either the stand-in run by
// the real process launcher over a display-set file, or a scripted launcher.
#include "capture/CaptureClipboard.h"
#include "capture/CaptureService.h"
#include "capture/CaptureTempFolder.h"
#include "capture/ScreenshotTool.h"
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/ScriptedProcessLauncher.h"
#include "platform/linux/FileScreenList.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "support/FixedWallClock.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/RecordingReporter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qiro::test {

// Runs the loop until `done` holds, waiting in real time for children and pool work (a real process's exit is
// not loop work); false after `limit`.
template <class Pred>
bool runUntil(MainLoop& loop, Pred done, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    // The limit is measured in real time, since advancing the loop's virtual clock says nothing
    // about how long a child has had to run.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        loop.runUntilIdle(std::chrono::milliseconds(200));
        // Tested before the deadline, so a condition that comes true in the last pass still counts
        // as success.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        BackgroundWork::waitForChange(std::chrono::milliseconds(5));
    }
}

// The build has to define the macro as something a path can be made from, or this header does not
// compile.
inline std::filesystem::path standInPath() { return QIRO_SCREENCAPTURE_STANDIN; }

// Members are destroyed in reverse order, so the service and tool let go of their references
// before the loop and the temporary folder go. Keep `dir`, `loop` and `scoped` first when adding
// members.
struct CaptureHarness {
    TempDir dir;
    MainLoop loop{MainLoop::ClockMode::Virtual};
    ScopedMainLoop scoped{loop};
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<SettingsService> settings;
    std::shared_ptr<PathService> paths;
    std::shared_ptr<LinuxImageCodec> codec = std::make_shared<LinuxImageCodec>();
    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
    std::shared_ptr<HeadlessScreens> headlessScreens = std::make_shared<HeadlessScreens>();
    std::shared_ptr<HeadlessInputState> headlessInput = std::make_shared<HeadlessInputState>();
    std::shared_ptr<HeadlessClipboard> clipboard = std::make_shared<HeadlessClipboard>();
    std::shared_ptr<FixedWallClock> clock = std::make_shared<FixedWallClock>(1714545000123);
    HeadlessEnvironment env{"/nonexistent-home", "/tmp"};
    std::shared_ptr<CaptureTempFolder> temp;
    std::shared_ptr<CaptureClipboard> captureClipboard;
    std::shared_ptr<ScriptedProcessLauncher> scripted = std::make_shared<ScriptedProcessLauncher>();
    std::shared_ptr<LinuxProcessLauncher> linuxLauncher;
    // Stays empty unless the harness is built with `standIn` true, so writeDisplaySet needs that
    // mode.
    std::filesystem::path displaySet;
    std::shared_ptr<ScreenshotTool> tool;
    std::shared_ptr<CaptureService> service;

    explicit CaptureHarness(bool standIn = false, ToolLimits limits = {}) {
        settings = std::make_shared<SettingsService>(dir.path() / "base", events);
        paths = std::make_shared<PathService>(dir.path() / "base", settings);
        std::filesystem::create_directories(dir.path() / "run");
        // Set before the temp folder object is made from `env`, so that its constructor already
        // sees a runtime folder inside `dir`.
        env.set("XDG_RUNTIME_DIR", (dir.path() / "run").string());
        temp = std::make_shared<CaptureTempFolder>(env, clock);
        captureClipboard = std::make_shared<CaptureClipboard>(clipboard, codec, paths, reporter, events, clock);
        CaptureService::Collaborators c;
        c.paths = paths;
        c.settings = settings;
        c.codec = codec;
        c.library = std::make_shared<NullCaptureLibrary>();
        c.events = events;
        c.reporter = reporter;
        c.clipboard = captureClipboard;
        c.temp = temp;
        c.clock = clock;
        if (standIn) {
            displaySet = dir.path() / "displays.json";
            ::setenv("QIRO_DISPLAY_SET", displaySet.c_str(), 1);
            linuxLauncher = std::make_shared<LinuxProcessLauncher>();
            tool = std::make_shared<ScreenshotTool>(linuxLauncher, standInPath(), limits);
            c.screens = std::make_shared<FileScreenList>(displaySet);
            c.input = std::make_shared<FilePointerState>(displaySet);
        } else {
            tool = std::make_shared<ScreenshotTool>(scripted, "/usr/bin/screenshot-tool", limits);
            c.screens = headlessScreens;
            c.input = headlessInput;
        }
        c.tool = tool;
        service = std::make_shared<CaptureService>(std::move(c));
    }

    std::filesystem::path dataDir() const { return paths->baseDataDir(); }
    std::filesystem::path logFile() const { return dir.path() / "standin.log"; }

    // Writes the display set; the stand-in logs into logFile().
    void writeDisplaySet(Json set) {
        // `set` is a copy, so the caller's value stays as it was; a "log" entry already in it is
        // replaced.
        set["log"] = logFile().string();
        writeWholeFile(displaySet, set.dump());
    }
    // The stand-in's log lines.
    std::vector<Json> standInLog() const {
        std::vector<Json> out;
        auto text = readWholeFile(logFile());
        if (!text) return out;
        size_t start = 0;
        // Only text ended by a newline is parsed, so a last line still being written is left out:
        // "{}\n{" gives one entry. A missing log gives an empty list.
        for (size_t nl; (nl = text->find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(Json::parse(text->substr(start, nl - start)));
        return out;
    }
    size_t taskCount() const {
        std::error_code ec;
        size_t n = 0;
        // With the error code, a captures folder that does not exist yet counts as 0 instead of
        // throwing.
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dataDir() / "captures", ec)) ++n;
        return n;
    }
    size_t tempFileCount() {
        size_t n = 0;
        // No error code here: a folder that cannot be opened throws instead of passing as empty.
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(temp->folder())) ++n;
        return n;
    }
};

// Makes one entry of a display set. The frame is an array in the order x, y, width, height, and a
// display is primary only if the caller says so.
inline Json display(uint32_t id, Rect frame, double scale, bool primary = false) {
    return Json{{"id", id},
                {"frame", {frame.x(), frame.y(), frame.width(), frame.height()}},
                {"scale", scale},
                {"primary", primary},
                {"color", "#3366cc"}};
}

}  // namespace qiro::test
