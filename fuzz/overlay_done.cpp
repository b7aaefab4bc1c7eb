// Feeds overlay results to a running selection session and to the selection decoder. The first byte picks the
// form: 'j' the rest is the message body as JSON, 'b' the rest is the "base64" text itself, anything else the rest
// is image bytes sent as base64. Each input runs one area session on headless overlays (scripted freezes) and posts
// the body from an overlay's window: the session ends exactly once and leaves no overlay, monitor, session folder
// or task folder it did not report. Decoding throws only "Capture" -50 or -51; a decoded image is a whole bitmap.
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "capture/CaptureClipboard.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureTempFolder.h"
#include "capture/OverlayResult.h"
#include "capture/OverlayWindowController.h"
#include "core/Base64.h"
#include "core/Error.h"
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
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "platform/headless/ScriptedProcessLauncher.h"
#include "platform/linux/LinuxImageCodec.h"
#include "support/FixedWallClock.h"
#include "support/PageHarness.h"
#include "support/RecordingEventSink.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace qiro;

// The object graph behind a selection session, built once and shared by all inputs, so each run
// has to leave it as it found it. The loop is declared ahead of the coordinator, which holds its
// address, and therefore is destroyed after it.
struct Rig {
    // The process id keeps fuzzer processes that run side by side out of each other's folders.
    fs::path root = fs::temp_directory_path() / ("qiro-fuzz-overlay-" + std::to_string(::getpid()));
    MainLoop loop{MainLoop::ClockMode::Virtual};
    std::shared_ptr<LinuxImageCodec> codec = std::make_shared<LinuxImageCodec>();
    std::shared_ptr<HeadlessEventMonitor> monitor = std::make_shared<HeadlessEventMonitor>();
    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<PathService> paths;
    std::shared_ptr<CaptureCoordinator> coordinator;
    HeadlessEnvironment env{"/nonexistent-home", "/tmp"};

    Rig() {
        // Done before any service is constructed, so one that asks for the shared loop while it is
        // being built already gets this one.
        MainLoop::setShared(&loop);
        fs::create_directories(root / "res" / "web");
        writeWholeFile(root / "res" / "web" / "index.html", "<html></html>");
        auto events = std::make_shared<RecordingEventSink>();
        // Two displays side by side with different scales: the first covers x from 0 to 800 at
        // scale 2, the second x from 800 to 1600 at scale 1. A session therefore has more than one
        // overlay position and scale to deal with.
        auto screens = std::make_shared<HeadlessScreens>(
            std::vector<ScreenInfo>{{1, Rect(0, 0, 800, 600), Rect(0, 0, 800, 600), 2},
                                    {2, Rect(800, 0, 800, 600), Rect(800, 0, 800, 600), 1}});
        auto input = std::make_shared<HeadlessInputState>();
        // A constant time makes anything derived from the clock the same on each run, so a failing
        // input can be replayed.
        auto clock = std::make_shared<FixedWallClock>(1714545000123);
        auto settings = std::make_shared<SettingsService>(root / "base", events);
        paths = std::make_shared<PathService>(root / "base", settings);
        // Has to come before the CaptureTempFolder below is built from env, so that the runtime
        // directory it can find there is the rig's own root and not the one of the real session.
        env.set("XDG_RUNTIME_DIR", root.string());
        auto temp = std::make_shared<CaptureTempFolder>(env, clock);
        // Freezes exit without a file: the area session goes on with failed displays.
        auto tool = std::make_shared<ScreenshotTool>(std::make_shared<ScriptedProcessLauncher>(), "/none");
        auto clipboard =
            std::make_shared<CaptureClipboard>(std::make_shared<HeadlessClipboard>(), codec, paths,
                                               std::make_shared<NullDataDirAccessReporter>(), events, clock);
        // The service and the coordinator further down are given the same settings, paths,
        // clipboard, screens, input, clock and event sink. Separate instances would let the two
        // halves of a session disagree about state that the final checks rely on.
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
        auto hub = std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &loop);
        auto webViews = std::make_shared<HeadlessWebViewFactory>();
        auto bridge = test::headlessBridgeServices(hub, webViews, (root / "res" / "web" / "index.html").string(), loop);
        auto web = std::make_shared<WebPlatform>();
        web->windows = windows;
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
        CaptureCoordinator::Collaborators c;
        c.web = web;
        c.displays = std::make_shared<CaptureDisplays>(screens, settings, tool);
        c.screens = screens;
        c.input = input;
        c.monitor = monitor;
        c.events = events;
        c.paths = paths;
        c.settings = settings;
        c.service = std::make_shared<CaptureService>(s);
        c.clipboard = clipboard;
        c.sound = std::make_shared<CaptureSound>(tool, temp);
        c.codec = codec;
        c.clock = clock;
        c.loop = &loop;
        coordinator = std::make_shared<CaptureCoordinator>(c);
    }
};

// Decodes one text and checks the outcome. The size comparison catches a bitmap whose pixel buffer
// is shorter or longer than its width and height imply. An exception of a type other than
// ErrorException is not caught here, so it ends the run as a crash.
void decode(const std::string& text, ImageCodec& codec) {
    try {
        const Image image = decodeBase64Image(text, codec);
        if (image.width <= 0 || image.height <= 0 || image.rgba.size() != image.byteCount()) __builtin_trap();
    } catch (const ErrorException& e) {
        if (e.error().domain != "Capture" || (e.error().code != -50 && e.error().code != -51)) __builtin_trap();
    }
}

// Counts the direct children of a folder. A folder that cannot be opened, including one that does
// not exist, counts as 0, which the captures check needs because that folder is removed after each
// run.
size_t entries(const fs::path& folder) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    Json body;
    if (data[0] == 'j') {
        auto parsed = parseJson(rest);
        // Documents nested beyond 256 levels are skipped before the parser and the session get to
        // walk them.
        if (!parsed || nestsDeeperThan(*parsed, 256)) return 0;
        body = std::move(*parsed);
        const auto payload = parseOverlayDonePayload(body);
        // A payload must come back exactly when the body is an object: {} has one, while [] or 3
        // has none.
        if (payload.has_value() != body.is_object()) __builtin_trap();
        if (payload && !payload->base64.empty()) decode(payload->base64, *rig.codec);
    } else if (data[0] == 'b') {
        decode(std::string(rest), *rig.codec);
        body = Json{{"base64", std::string(rest)}};
    } else {
        // The low bit of the first byte selects just_copy, so both settings are reached with image
        // bytes: 'a' (97) sets it and 'd' (100) clears it.
        body = Json{{"base64", "data:image/png;base64," + base64Encode(rest)}, {"just_copy", (data[0] & 1) != 0}};
    }

    // The completion captures both locals by reference, so the session must be over before this
    // function returns; the isRunning check below traps if it is not.
    int completions = 0;
    CaptureActionResult result;
    rig.coordinator->start(CaptureType::area, true, false, std::nullopt, false, [&](CaptureActionResult r) {
        ++completions;
        result = std::move(r);
    });
    // The overlays appear only once the queued work has run. The emptiness check that follows also
    // guards the begin() dereference after it.
    rig.loop.runUntilIdle();
    if (rig.coordinator->overlays().empty()) __builtin_trap();
    rig.coordinator->overlayDone(body, rig.coordinator->overlays().begin()->second->window());
    // The same result is posted again, this time without a window and before the loop runs, as a
    // duplicate message would be. It must not complete the session a second time, which the count
    // of completions shows.
    rig.coordinator->overlayDone(body, nullptr);
    rig.loop.runUntilIdle();
    if (completions != 1 || rig.coordinator->isRunning() || !rig.coordinator->overlays().empty() ||
        rig.coordinator->tempDir() || rig.monitor->monitorCount() != 0) {
        __builtin_trap();
    }
    // Asks the window factory rather than the coordinator, so an overlay that the coordinator has
    // dropped from its map but that is still listed as a window is found too.
    for (const auto& w : rig.windows->listWindows())
        if (w->chrome().identifier == "com.hollwick.qiro.overlay") __builtin_trap();
    if (entries(rig.paths->tmpDir()) != 0) __builtin_trap();
    const auto captures = rig.paths->baseDataDir() / "captures";
    // One folder is expected when the result carries a task and none otherwise, so both a leftover
    // folder and a reported task without a folder trap.
    if (entries(captures) != (result.task ? 1u : 0u)) __builtin_trap();
    std::error_code ec;
    // Empties the captures for the next input, whose count has to start from 0.
    fs::remove_all(captures, ec);
    return 0;
}
