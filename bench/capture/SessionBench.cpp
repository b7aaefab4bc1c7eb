// A selection session from start() to the reveal of the display under the pointer, with the screenshot-tool
// stand-in copying prepared 3840 x 2160 PNGs for 1 and 3 displays; and one bare stand-in freeze run, so that the
// host's share is the difference.
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "capture/CaptureClipboard.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureTempFolder.h"
#include "capture/OverlayWindowController.h"
#include "core/BackgroundWork.h"
#include "core/FileIO.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessEventMonitor.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "platform/linux/FileScreenList.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "support/FixedWallClock.h"
#include "support/PageHarness.h"
#include "support/RecordingEventSink.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// A 3840 x 2160 screen-like PNG, written once.
fs::path preparedPng(const fs::path& root, LinuxImageCodec& codec) {
    const auto file = root / "display-4k.png";
    // The rig passes the temp directory itself, not its own root, so the PNG outlives the rig and
    // the slow 4K encode is not repeated for each one. After a change to the picture below, the
    // old file has to be deleted by hand, or the bench goes on using it.
    if (fs::exists(file)) return file;
    Image image;
    image.width = 3840;
    image.height = 2160;
    image.rgba.resize(image.byteCount());
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
            p[0] = static_cast<uint8_t>(x * 255 / image.width);
            p[1] = static_cast<uint8_t>(y * 255 / image.height);
            p[2] = static_cast<uint8_t>((x / 40 + y / 18) % 2 ? 240 : 30);
            p[3] = 255;
        }
    writeWholeFile(file, *codec.encodePng(image));
    return file;
}

struct SessionBenchRig {
    fs::path root;
    MainLoop loop{MainLoop::ClockMode::Virtual};
    // Members are destroyed in reverse order, so this scope and the objects declared after it are
    // gone before the loop they were given.
    ScopedMainLoop scoped{loop};
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<LinuxImageCodec> codec = std::make_shared<LinuxImageCodec>();
    std::shared_ptr<HeadlessEventMonitor> monitor = std::make_shared<HeadlessEventMonitor>();
    std::shared_ptr<ScreenshotTool> tool;
    std::shared_ptr<CaptureDisplays> displays;
    std::shared_ptr<CaptureCoordinator> coordinator;
    std::shared_ptr<WebPlatform> web;
    HeadlessEnvironment env{"/nonexistent-home", "/tmp"};

    explicit SessionBenchRig(int displayCount) {
        root = fs::temp_directory_path() / ("qiro-bench-session-" + std::to_string(::getpid()));
        fs::create_directories(root / "res" / "web");
        writeWholeFile(root / "res" / "web" / "index.html", "<html></html>");
        const auto png = preparedPng(fs::temp_directory_path(), *codec);
        // The pointer at (100, 100) lies in the first display, whose frame starts at the origin;
        // BM_SessionStartToReveal waits for the overlay of that display.
        Json set{{"pointer", {100, 100}}, {"displays", Json::array()}, {"log", (root / "standin.log").string()}};
        for (int i = 0; i < displayCount; ++i) {
            // The displays stand side by side with ids from 1: the third has id 3 and starts at x
            // = 3840. A frame of 1920 x 1080 at scale 2 is 3840 x 2160 pixels, the size of the
            // prepared PNG, so frame, scale and picture must change together.
            set["displays"].push_back(Json{{"id", i + 1},
                                           {"frame", {1920.0 * i, 0, 1920, 1080}},
                                           {"scale", 2},
                                           {"primary", i == 0},
                                           {"png", png.string()}});
        }
        const auto setFile = root / "displays.json";
        // The file has to be complete before its path goes into the environment and to the screen
        // list and the pointer state, which are both built on this one file so that they agree.
        writeWholeFile(setFile, set.dump());
        ::setenv("QIRO_DISPLAY_SET", setFile.c_str(), 1);
        auto screens = std::make_shared<FileScreenList>(setFile);
        auto input = std::make_shared<FilePointerState>(setFile);
        auto clock = std::make_shared<FixedWallClock>(1714545000123);
        auto settings = std::make_shared<SettingsService>(root / "base", events);
        auto paths = std::make_shared<PathService>(root / "base", settings);
        env.set("XDG_RUNTIME_DIR", root.string());
        auto temp = std::make_shared<CaptureTempFolder>(env, clock);
        // This launches a real child process, so its end arrives from outside the loop; that is
        // why runUntil has to wait and not merely drain the loop.
        tool = std::make_shared<ScreenshotTool>(std::make_shared<LinuxProcessLauncher>(), QIRO_SCREENCAPTURE_STANDIN);
        auto clipboard =
            std::make_shared<CaptureClipboard>(std::make_shared<HeadlessClipboard>(), codec, paths,
                                               std::make_shared<NullDataDirAccessReporter>(), events, clock);
        CaptureService::Collaborators s;
        s.paths = paths;
        s.settings = settings;
        s.codec = codec;
        s.library = std::make_shared<NullCaptureLibrary>();
        s.events = events;
        s.reporter = std::make_shared<NullDataDirAccessReporter>();
        s.screens = screens;
        s.input = input;
        s.clipboard = clipboard;
        s.tool = tool;
        s.temp = temp;
        s.clock = clock;
        auto service = std::make_shared<CaptureService>(s);

        auto hub = std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &loop);
        auto webViews = std::make_shared<HeadlessWebViewFactory>();
        auto bridge = test::headlessBridgeServices(hub, webViews, (root / "res" / "web" / "index.html").string(), loop);
        web = std::make_shared<WebPlatform>();
        web->windows = std::make_shared<HeadlessWindowFactory>();
        web->webViews = webViews;
        web->screens = screens;
        web->input = input;
        web->userDefaults = std::make_shared<MemoryUserDefaults>();
        web->application = std::make_shared<HeadlessApplication>();
        web->urlOpener = std::make_shared<RecordingUrlOpener>();
        web->events = events;
        web->resourceDir = root / "res";
        web->bridgeServices = bridge;
        web->fileScheme =
            std::make_shared<QiroFileSchemeHandler>(QiroFileSchemeHandler::contextFor(nullptr, root / "res" / "web"),
                                                    nullptr, QiroFileSchemeHandler::defaultReadQueue());
        displays = std::make_shared<CaptureDisplays>(screens, settings, tool);
        CaptureCoordinator::Collaborators c;
        c.web = web;
        c.displays = displays;
        c.screens = screens;
        c.input = input;
        c.monitor = monitor;
        c.events = events;
        c.paths = paths;
        c.settings = settings;
        c.service = service;
        c.clipboard = clipboard;
        c.sound = std::make_shared<CaptureSound>(tool, temp);
        c.codec = codec;
        c.clock = clock;
        c.loop = &loop;
        coordinator = std::make_shared<CaptureCoordinator>(c);
    }
    ~SessionBenchRig() {
        // The coordinator goes first, while the loop still exists, and the drain then runs
        // whatever its teardown has queued. The files are deleted last, since those tasks may
        // still use them.
        coordinator.reset();
        loop.runUntilIdle();
        // The error_code form keeps this destructor from throwing, which would end the whole
        // bench; a folder that cannot be removed is left behind.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    template <class Pred>
    void runUntil(Pred done) {
        // The loop is drained and the condition tested before any wait, so a result that is
        // already in costs no delay. Child processes and background work finish outside the loop,
        // hence the short waits between rounds. There is no time limit: a condition that never
        // comes true keeps the bench here for good.
        for (;;) {
            loop.runUntilIdle();
            if (done()) return;
            BackgroundWork::waitForChange(std::chrono::milliseconds(1));
        }
    }
};

void BM_SessionStartToReveal(benchmark::State& state) {
    SessionBenchRig rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        bool ended = false;
        rig.coordinator->start(CaptureType::area, true, false, std::nullopt, false,
                               [&](CaptureActionResult) { ended = true; });
        rig.runUntil([&] {
            // The overlay is looked up again at each round because it may not exist yet. Id 1 is
            // the display under the pointer, and an alpha of exactly 1.0 is taken as its reveal,
            // so the time ends there even when other displays are still being frozen.
            auto it = rig.coordinator->overlays().find(1);
            return it != rig.coordinator->overlays().end() && it->second->window()->alphaValue() == 1.0;
        });
        state.PauseTiming();
        // Let the other displays finish, then cancel; the next iteration starts clean.
        rig.runUntil([&] { return rig.coordinator->freezeResultCount() == static_cast<size_t>(state.range(0)); });
        rig.coordinator->overlayDone(Json{{"base64", ""}}, rig.coordinator->overlays().begin()->second->window());
        // The end callback writes to `ended`, a local of this iteration, so the iteration must not
        // finish before the callback has run.
        rig.runUntil([&] { return ended; });
        rig.loop.runUntilIdle();
        state.ResumeTiming();
    }
}
// The argument is the number of displays. Wall time is reported because much of the work happens
// in child processes, whose CPU time the bench's own thread does not show.
BENCHMARK(BM_SessionStartToReveal)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The stand-in alone: one freeze run of one display, launch to reaped exit.
void BM_StandInFreezeRun(benchmark::State& state) {
    SessionBenchRig rig(1);
    const auto out = rig.root / "freeze";
    fs::create_directories(out);
    const auto frames = rig.displays->enumerateDisplayFrames();
    for (auto _ : state) {
        // Being atomic, the flag may be set from another thread. The wait below keeps it alive
        // until the callback has written to it through its reference.
        std::atomic<bool> done{false};
        rig.displays->captureFreezeViaScreencapture(frames[0], out,
                                                    [&](CaptureDisplays::FreezeOutcome) { done = true; });
        rig.runUntil([&] { return done.load(); });
        state.PauseTiming();
        // The file carries the id of the only display, 1. Deleting it makes each run create its
        // output anew instead of replacing an old one.
        fs::remove(out / "1.png");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StandInFreezeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qiro
