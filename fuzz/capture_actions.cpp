// Calls the eighteen capture actions with arbitrary argument arrays over a temporary base folder: the first byte
// picks the action, the rest is the argument list (JSON; anything else becomes one string argument). The known
// task id "t", a source image and the export folder are there for the fuzzer to find. Nothing may crash, every call
// must answer, and nothing may be written outside the temporary folder.
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "capture/CaptureActions.h"
#include "capture/CaptureButtonAction.h"
#include "capture/CaptureClipboard.h"
#include "capture/CaptureSaveImage.h"
#include "capture/CaptureService.h"
#include "capture/CaptureTempFolder.h"
#include "capture/ScreenCapturePermission.h"
#include "core/Dispatch.h"
#include "core/FileIO.h"
#include "core/Uuid.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/Logger.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "imaging/ImageEncoder.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessScreenCaptureAccess.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/ScriptedProcessLauncher.h"
#include "platform/linux/LinuxImageCodec.h"
#include "support/PageHarness.h"
#include "web/PreviewWebViewController.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using namespace qiro;

class NullLogSink final : public LogSink {
public:
    void write(LogType, const std::string&) override {}
};

// Drops both kinds of event. One instance is shared by the settings, the clipboard, the capture
// service, the web platform and the action services, so an action can emit freely and nothing
// piles up from one input to the next.
class NullEvents final : public EventSink {
public:
    void emit(const std::string&, const Json&, const Json&, const std::optional<std::string>&) override {}
    void broadcastSettingsUpdated(const std::vector<std::string>&) override {}
};

// Gives the same instant on every call, so whatever the clipboard, the temporary folder, the
// service and the save pipeline derive from the time does not change between runs. Code under test
// cannot wait for this clock to move; delays come from the loop's virtual time instead.
class FixedClock final : public WallClock {
public:
    int64_t epochMillis() const override { return 1714545000123; }
};

// Holds the whole object graph behind the capture actions, built once and reused for every input.
// The order of the members matters: scoped takes loop, so loop must be declared first. The
// constructor also hands out pointers to loop, and makePreview captures this, so a Fixture has to
// stay where it was built.
struct Fixture {
    fs::path outer;
    fs::path root;
    // With the virtual clock, time passes when advance() is called, so a delay of several seconds
    // inside an action costs the fuzzer no real waiting.
    MainLoop loop{MainLoop::ClockMode::Virtual};
    ScopedMainLoop scoped{loop};
    std::shared_ptr<ActionRouter> router = std::make_shared<ActionRouter>();
    std::shared_ptr<PathService> paths;

    Fixture() {
        Logger::setShared(std::make_shared<Logger>(std::make_shared<NullLogSink>(), Logger::LogLevel::debug));
        // A writable array, because mkdtemp replaces the six X characters in place and returns a
        // pointer to this same buffer.
        char pattern[] = "/tmp/qiro-fuzz-capture-XXXXXX";
        outer = ::mkdtemp(pattern);
        // Everything the fixture creates goes one level down, so that a path climbing out of root
        // shows. A write to root/../x, for example, lands beside inner in the outer folder, where
        // check() finds an entry that is not root and traps.
        root = outer / "inner";
        fs::create_directories(root / "res" / "web");
        fs::create_directories(root / "run");
        fs::create_directories(root / "exports");
        writeWholeFile(root / "res" / "web" / "index.html", "<html></html>");

        auto events = std::make_shared<NullEvents>();
        auto settings = std::make_shared<SettingsService>(root / "base", events);
        paths = std::make_shared<PathService>(root / "base", settings);
        // Made up front, since the actions and check() both work in this folder; check() empties
        // it but leaves the folder itself in place.
        fs::create_directories(paths->tmpDir());
        auto codec = std::make_shared<LinuxImageCodec>();
        auto reporter = std::make_shared<NullDataDirAccessReporter>();
        auto clock = std::make_shared<FixedClock>();
        static HeadlessEnvironment env{"/nonexistent-home", "/tmp"};
        // Points the runtime directory into root, so that files placed through this variable stay
        // inside the temporary folder.
        env.set("XDG_RUNTIME_DIR", (root / "run").string());
        auto screens = std::make_shared<HeadlessScreens>();
        screens->setScreens({{1, Rect(0, 0, 800, 600), Rect(0, 0, 800, 600), 1}});
        auto input = std::make_shared<HeadlessInputState>();
        auto clipboard = std::make_shared<CaptureClipboard>(std::make_shared<HeadlessClipboard>(), codec, paths,
                                                            reporter, events, clock);
        auto library = std::make_shared<NullCaptureLibrary>(paths->baseDataDir());
        auto launcher = std::make_shared<ScriptedProcessLauncher>();
        CaptureService::Collaborators c;
        c.paths = paths;
        c.settings = settings;
        c.codec = codec;
        c.library = library;
        c.events = events;
        c.reporter = reporter;
        c.screens = screens;
        c.input = input;
        c.clipboard = clipboard;
        c.tool = std::make_shared<ScreenshotTool>(launcher, "/usr/bin/screenshot-tool");
        c.temp = std::make_shared<CaptureTempFolder>(env, clock);
        c.clock = clock;
        auto service = std::make_shared<CaptureService>(std::move(c));

        auto center = std::make_shared<LocalNotificationCenter>();
        auto hub = std::make_shared<BroadcastHub>(center, &loop);
        auto webViews = std::make_shared<HeadlessWebViewFactory>();
        auto web = std::make_shared<WebPlatform>();
        web->windows = std::make_shared<HeadlessWindowFactory>();
        web->webViews = webViews;
        web->screens = screens;
        web->input = input;
        web->userDefaults = std::make_shared<MemoryUserDefaults>();
        web->events = events;
        web->resourceDir = root / "res";
        web->fileScheme =
            std::make_shared<QiroFileSchemeHandler>(QiroFileSchemeHandler::contextFor(nullptr, root / "res" / "web"),
                                                    nullptr, QiroFileSchemeHandler::defaultReadQueue());
        auto bridge = test::headlessBridgeServices(hub, webViews, "", loop);
        web->bridgeServices = bridge;

        auto encoder = std::make_shared<ImageEncoder>(codec);
        const std::string exports = (root / "exports").string();
        // Wraps the member loop in a shared pointer whose deleter does nothing; the default one
        // would try to delete a member of the fixture. Used as both the export queue and the
        // button worker, it puts their jobs on the same loop, where runUntilIdle() in the entry
        // function runs them in turn with everything else.
        auto loopExecutor = std::shared_ptr<Executor>(&loop, [](Executor*) {});
        CaptureSaveImage::Collaborators p;
        p.paths = paths;
        p.library = library;
        p.encoder = encoder;
        p.reporter = reporter;
        p.clock = clock;
        p.makePreview = [this, web, center](const std::string& taskId, Size canvas) {
            return PreviewWebViewController::make(taskId, canvas, web, center, loop);
        };
        p.currentExportLocation = [exports] { return std::optional<std::string>(exports); };
        // Answers at once with no folder, as a cancelled chooser would, so no call is left waiting
        // for a person.
        p.chooseExportLocation = [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        p.startAccessing = [](const std::string&) {};
        p.random = [](uint64_t bound) { return randomBelow(bound); };
        p.exportQueue = loopExecutor;
        p.loop = &loop;
        auto pipeline = std::make_shared<CaptureSaveImage>(std::move(p));

        CaptureButtonAction::Collaborators b;
        b.pipeline = pipeline;
        b.settings = settings;
        b.copyImageFileToClipboard = [clipboard](const std::string& path) {
            return clipboard->copyImageFileToClipboard(path);
        };
        b.currentExportLocation = [exports] { return std::optional<std::string>(exports); };
        b.startAccessing = [](const std::string&) {};
        b.work = loopExecutor;
        b.loop = &loop;
        // Turns on both the clipboard copy and the save to disk, so that one button action can
        // reach both. This is set once here and is not part of what resetTask() restores.
        settings->set("save_button_actions", Json{{"copy_to_clipboard", true}, {"save_to_disk", true}});

        auto s = std::make_shared<CaptureActionServices>();
        s->settings = settings;
        s->paths = paths;
        s->library = library;
        s->service = service;
        s->permission = std::make_shared<ScreenCapturePermission>(std::make_shared<HeadlessScreenCaptureAccess>());
        s->clipboard = clipboard;
        s->encoder = encoder;
        s->pipeline = pipeline;
        s->buttons = std::make_shared<CaptureButtonAction>(std::move(b));
        s->screens = screens;
        s->events = events;
        s->reporter = reporter;
        s->loop = &loop;
        registerCaptureActions(*router, s);

        // A task and a source image to find.
        Image image;
        // The size must be set before byteCount() is asked for: 3 by 2 pixels at four bytes each
        // give 24 bytes, all 128.
        image.width = 3;
        image.height = 2;
        image.rgba.assign(image.byteCount(), 128);
        const auto task = paths->baseDataDir() / "captures" / "t";
        fs::create_directories(task);
        writeWholeFile(task / "capture.png", *codec->encodePng(image));
        writeWholeFile(root / "src.png", *codec->encodePng(image));
        resetTask();
    }

    // Every input starts from the same task document: one an earlier input saved (a canvas of any size) would make
    // inputs depend on the ones before them and a render's size on the whole run.
    void resetTask() {
        // Needs paths, so the constructor calls it only after the path service exists. The folder
        // is made again in case an earlier input removed it; when it is already there,
        // create_directories does nothing.
        const auto task = paths->baseDataDir() / "captures" / "t";
        std::error_code ec;
        fs::create_directories(task, ec);
        writeWholeFile(task / "meta.json", "{}");
        // The canvas is 3 by 2, the same size as the capture.png written by the constructor.
        writeWholeFile(task / "data.json", R"({"width":3,"height":2})");
    }

    // Only our folder lives in the outer folder; the exports and temporary outputs are emptied between inputs.
    void check() {
        // Looks at the direct entries of outer only. Each entry's path is outer joined with its
        // name, so inner compares equal to root and anything else traps.
        for (auto& e : fs::directory_iterator(outer)) {
            if (e.path() != root) __builtin_trap();
        }
        std::error_code ec;
        // A folder that cannot be opened yields an empty iteration through ec, so an input that
        // removed exports does not stop the run here.
        for (const auto& folder : {root / "exports", paths->tmpDir()}) {
            for (auto& e : fs::directory_iterator(folder, ec)) fs::remove_all(e.path(), ec);
        }
    }
};

}  // namespace

// Runs one input in a fixed order: restore the task, decode the action and its arguments, call the
// router, drive the loop until an answer comes, then check the folders. The check must come last,
// once the loop has no work left that could still write files.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and never deleted, so the loop and the services are still there
    // when an answer arrives late from the pool.
    static Fixture* fixture = new Fixture();
    // An empty input has no byte to pick an action with, and reading input[0] would be out of
    // bounds.
    if (size == 0) return 0;
    fixture->resetTask();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto& names = captureActionNames();
    // The cast keeps the byte in 0 to 255 where char is signed, and the remainder keeps it in
    // range. With eighteen names, byte 20 picks index 2.
    const std::string name = names[static_cast<unsigned char>(input[0]) % names.size()];
    input.remove_prefix(1);
    Json args;
    // The bytes ["t"] give an array holding t, while abc does not parse and becomes an array with
    // the one string abc. JSON nested deeper than kMaxJsonDepth is also passed as plain text.
    // Parsed JSON goes on as it is, even when it is not an array.
    if (auto parsed = parseJson(input); parsed && !nestsDeeperThan(*parsed, kMaxJsonDepth)) {
        args = std::move(*parsed);
    } else {
        args = Json::array({std::string(input)});
    }
    // A capture may answer after this input is done (the tool's exit arrives on the pool).
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The callback owns a share of the flag, so a late answer does not write to a variable of a
    // finished call. The outcome is not looked at: an error counts as an answer just as a result
    // does.
    fixture->router->call(name, args, ActionContext{}, [answered](ActionOutcome) { *answered = true; });
    // Each round first runs what is ready, which may start timers, and then moves the clock so
    // that they fall due. Four rounds cover 24.8 virtual seconds, and an action that has already
    // answered skips the rest.
    for (int i = 0; i < 4 && !*answered; ++i) {
        fixture->loop.runUntilIdle();
        fixture->loop.advance(seconds(6.2));
    }
    // Runs what the last advance made ready, and whatever an action that answered early left
    // queued, before the answer and the folders are checked.
    fixture->loop.runUntilIdle();
    // Screen and window captures wait for the scripted tool's exit on the pool; everything else answers on the loop.
    if (!*answered && name != "capture") __builtin_trap();
    fixture->check();
    return 0;
}
