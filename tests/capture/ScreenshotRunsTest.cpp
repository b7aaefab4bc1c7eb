// The screenshot-tool runs through the stand-in, run by the real process launcher over a display-set file.
#include "CaptureFixture.h"

#include "capture/CaptureDisplays.h"
#include "capture/CaptureSound.h"
#include "support/ForwardingCodec.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

namespace qiro {
namespace {

using test::CaptureHarness;
using test::display;
using test::runUntil;

// The pointer at (250, 10) is on display 2, so runs that follow the pointer use that one. Tests
// change it as set["displays"][1], since the array counts from 0. Display 1 is the primary one.
// The scales differ (2 and 1) so that a size in pixels tells which display was taken.
Json twoDisplays() {
    return Json{{"displays", {display(1, Rect(0, 0, 200, 100), 2, true), display(2, Rect(200, 0, 100, 50), 1)}},
                {"pointer", {250, 10}},
                {"window", {{"frame", {10, 10, 30, 20}}, {"scale", 2}, {"color", "#ff0000"}}}};
}

template <class T>
struct Completion {
    // Counts completions besides keeping the last outcome, because a run must complete exactly
    // once, whether it succeeds, fails or is killed.
    int calls = 0;
    std::optional<CaptureOutcome<T>> outcome;
    std::function<void(CaptureOutcome<T>)> handler() {
        // The handler holds a plain pointer to this object, so the object has to stay in place
        // until the run has completed.
        return [this](CaptureOutcome<T> o) {
            ++calls;
            outcome = std::move(o);
        };
    }
    // Null both before the completion and when the outcome is an error, so a test asserts on it
    // before reading through it. The pointer leads into the stored outcome and is good only until
    // the next completion replaces it.
    const T* value() const { return outcome ? std::get_if<T>(&*outcome) : nullptr; }
    const Error* error() const { return outcome ? std::get_if<Error>(&*outcome) : nullptr; }
};

// Starts a screen run and waits for its completion (the launch waits 80 ms on the loop's clock).
void runScreen(CaptureHarness& h, Completion<CaptureResult>& done, CaptureRequest request = {}) {
    h.service->captureScreen(request, done.handler());
    // The delay before the launch passes on the virtual clock, but the tool is a real process that
    // takes real time. Hence the two steps: first advance, then turn the loop until the completion
    // arrives.
    h.loop.advance(millis(80));
    // A failed assertion leaves only this helper, so callers still check the outcome themselves.
    ASSERT_TRUE(runUntil(h.loop, [&] { return done.calls > 0; }));
}

TEST(ScreenshotRuns, TheSixCommandLinesAsTheToolReceivesThem) {
    CaptureHarness h(true);
    h.writeDisplaySet(twoDisplays());
    // Affects the freeze runs, which get -C from it. The screen runs follow their request instead:
    // the immediate one below asks for nothing and gets no -C although the setting is on.
    h.settings->set("keep_cursor_in_screenshots", true);
    // Shares the service's tool and private folder, so the sound's run lands in the same log and
    // its image in the same file count.
    auto sound = std::make_shared<CaptureSound>(h.tool, h.temp);
    CaptureDisplays displays(h.service->collaborators().screens, h.settings, h.tool);

    Completion<CaptureResult> window, screen;
    h.service->captureWindow(true, window.handler());
    h.service->captureScreen({CaptureType::screen, true, true}, screen.handler());
    h.loop.advance(millis(80));
    ASSERT_TRUE(runUntil(h.loop, [&] { return window.calls && screen.calls; }));
    ASSERT_TRUE(window.value());
    ASSERT_TRUE(screen.value());

    // Blocks until the tool has ended and returns the outcome directly, without the loop.
    const auto immediate = h.service->captureScreenImmediately({CaptureType::screen, false, false});
    ASSERT_TRUE(std::holds_alternative<CaptureResult>(immediate));
    const auto snapshot = h.service->capturePreFreezeSnapshot();
    ASSERT_TRUE(std::holds_alternative<PreFreezeSnapshot>(snapshot));
    EXPECT_EQ(std::get<PreFreezeSnapshot>(snapshot).displayId, 2u);
    EXPECT_EQ(std::get<PreFreezeSnapshot>(snapshot).url, h.paths->tmpDir() / "menu_prefreeze_2_1714545000123.png");
    EXPECT_TRUE(h.codec->decodeFile(std::get<PreFreezeSnapshot>(snapshot).url));

    // The first frame is display 1, not the one under the pointer, which is why this freeze runs
    // with -D 1 and writes 1.png.
    const auto frames = displays.enumerateDisplayFrames();
    ASSERT_EQ(frames.size(), 2u);
    std::optional<CaptureDisplays::FreezeOutcome> frozen;
    const auto session = h.dir / "session";
    std::filesystem::create_directories(session);
    displays.captureFreezeViaScreencapture(frames[0], session, [&](auto o) { frozen = o; });
    sound->play(captureSoundRegionArgument(*h.service->collaborators().screens, *h.service->collaborators().input));
    // All three conditions are needed: the freeze reports through its callback, the sound has no
    // completion to wait for, and the log must hold all six runs before it is read.
    ASSERT_TRUE(runUntil(h.loop, [&] { return frozen && sound->runningCount() == 0 && h.standInLog().size() == 6; }));
    ASSERT_TRUE(std::holds_alternative<std::filesystem::path>(*frozen));
    EXPECT_EQ(std::get<std::filesystem::path>(*frozen), session / "1.png");

    std::map<std::string, Json> byKind;
    // Keyed by kind and first argument. A later run with the same key replaces the earlier one, as
    // happens to the two screen runs and the two freeze runs, so those are gathered into lists
    // below.
    for (const auto& line : h.standInLog()) byKind[line["kind"].get<std::string>() + line["argv"][0].get<std::string>()] = line;
    // The last argument is the output file, which differs from run to run, so it is cut off before
    // comparing.
    auto argvWithoutFile = [](const Json& line) {
        Json argv = line["argv"];
        argv.erase(argv.size() - 1);
        return argv;
    };
    const Json& w = byKind.at("window-W");
    EXPECT_EQ(argvWithoutFile(w), Json({"-W", "-x"}));
    EXPECT_FALSE(w["sound"].get<bool>());
    // The screen run and the immediate run share their form; the pointer is on display 2.
    std::vector<Json> screenRuns;
    for (const auto& line : h.standInLog())
        if (line["kind"] == "screen") screenRuns.push_back(argvWithoutFile(line));
    EXPECT_EQ(screenRuns.size(), 2u);
    EXPECT_NE(std::find(screenRuns.begin(), screenRuns.end(), Json({"-D", "2", "-x", "-C"})), screenRuns.end());
    EXPECT_NE(std::find(screenRuns.begin(), screenRuns.end(), Json({"-D", "2"})), screenRuns.end());
    std::vector<Json> freezeRuns;
    for (const auto& line : h.standInLog())
        if (line["kind"] == "freeze") freezeRuns.push_back(argvWithoutFile(line));
    EXPECT_NE(std::find(freezeRuns.begin(), freezeRuns.end(), Json({"-x", "-D", "2", "-C"})), freezeRuns.end());  // pre-freeze
    EXPECT_NE(std::find(freezeRuns.begin(), freezeRuns.end(), Json({"-x", "-D", "1", "-C"})), freezeRuns.end());  // freeze
    // The sound comes from capturing a single point in the middle of the pointer's display: x =
    // 200 + 100 / 2 = 250 and y = 50 / 2 = 25. It is not the pointer's own position, which has y =
    // 10.
    const Json& s = byKind.at("sound-R250,25,1,1");
    EXPECT_TRUE(s["sound"].get<bool>());
    EXPECT_EQ(s["display"], 2);

    // Three tasks; the private folder holds nothing more (the sound's image is gone too).
    EXPECT_EQ(h.taskCount(), 3u);
    EXPECT_EQ(h.tempFileCount(), 0u);
    const auto events = h.events->events();
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.event == "new_task_added"; }), 3);
    EXPECT_EQ(std::get<CaptureResult>(immediate).width, 100);  // display 2: 100 x 50 points at scale 1
    // The window is 30 points wide at scale 2, hence 60 pixels.
    EXPECT_EQ(window.value()->width, 60);
}

TEST(ScreenshotRuns, ExitsOfTheTool) {
    struct Case {
        const char* result;
        bool task;
    };
    // Only an exit that leaves a readable image makes a task. An exit status of 0 is not enough:
    // with no file, or with one that cannot be decoded, the run fails with the same -41 as a
    // failed exit.
    for (const Case& c : {Case{"ok", true}, Case{"fail", false}, Case{"exit0_no_file", false}, Case{"garbage", false}}) {
        CaptureHarness h(true);
        Json set = twoDisplays();
        // Changes only the screen kind on display 2, the one under the pointer.
        set["displays"][1]["runs"] = {{"screen", {{"result", c.result}}}};
        h.writeDisplaySet(set);
        Completion<CaptureResult> done;
        runScreen(h, done);
        EXPECT_EQ(done.calls, 1) << c.result;
        if (c.task) {
            ASSERT_TRUE(done.value()) << c.result;
            EXPECT_TRUE(h.codec->decodeFile(done.value()->basePngPath)) << c.result;
        } else {
            ASSERT_TRUE(done.error()) << c.result;
            EXPECT_EQ(done.error()->code, -41) << c.result;
            EXPECT_EQ(done.error()->description, "capture cancelled or failed");
            EXPECT_TRUE(h.events->events().empty()) << c.result;
        }
        EXPECT_EQ(h.taskCount(), c.task ? 1u : 0u) << c.result;
        // Holds after success as well: the tool's output does not stay in the private folder once
        // the task has been written.
        EXPECT_EQ(h.tempFileCount(), 0u) << c.result;
    }
}

// A codec that notes the threads its file reads run on.
class ThreadNotingCodec final : public test::ForwardingCodec {
public:
    using ForwardingCodec::ForwardingCodec;
    // Each of the reading calls notes its thread before it forwards, so a read that fails is
    // counted too. Encoding is not overridden and therefore not noted.
    std::optional<Image> decodeFile(const std::filesystem::path& file) override {
        note();
        return inner()->decodeFile(file);
    }
    std::optional<Image> decodeData(std::string_view data) override {
        note();
        return inner()->decodeData(data);
    }
    std::optional<Image> thumbnail(const std::filesystem::path& file, int maxSide) override {
        note();
        return inner()->thumbnail(file, maxSide);
    }
    std::optional<ImageProperties> properties(const std::filesystem::path& file) override {
        note();
        return inner()->properties(file);
    }
    // Returns a copy made under the lock, as other threads may still be adding to the list.
    std::vector<std::thread::id> readers() const {
        std::lock_guard lock(mutex_);
        return readers_;
    }

private:
    void note() {
        std::lock_guard lock(mutex_);
        readers_.push_back(std::this_thread::get_id());
    }
    // Mutable so that the const readers() can take the lock.
    mutable std::mutex mutex_;
    std::vector<std::thread::id> readers_;
};

// The tool's output is read (and the task written) off the main thread, the clipboard copy included; the
// completion runs on the main thread.
TEST(ScreenshotRuns, TheOutputIsReadOffTheMainThread) {
    CaptureHarness h(true);
    h.writeDisplaySet(twoDisplays());
    h.settings->set("save_to_clipboard_after_capture", true);
    auto codec = std::make_shared<ThreadNotingCodec>(h.codec);
    CaptureService::Collaborators c = h.service->collaborators();
    // The noting codec goes both into the service and into a new clipboard. With the harness's own
    // clipboard, the reads done for the automatic copy would go through the plain codec and never
    // be noted.
    c.codec = codec;
    c.clipboard = std::make_shared<CaptureClipboard>(h.clipboard, codec, h.paths, h.reporter, h.events, h.clock);
    CaptureService service(c);
    const auto mainThread = std::this_thread::get_id();
    std::vector<std::thread::id> completions;
    const auto handler = [&](CaptureOutcome<CaptureResult> outcome) {
        EXPECT_TRUE(std::holds_alternative<CaptureResult>(outcome));
        completions.push_back(std::this_thread::get_id());
    };
    service.captureWindow(true, handler);
    service.captureScreen({}, handler);
    h.loop.advance(millis(80));
    ASSERT_TRUE(runUntil(h.loop, [&] { return completions.size() == 2; }));
    EXPECT_EQ(completions, (std::vector<std::thread::id>{mainThread, mainThread}));
    // Without this the loop below would also pass if nothing had been read at all.
    ASSERT_FALSE(codec->readers().empty());
    for (const auto& reader : codec->readers()) EXPECT_NE(reader, mainThread);
    // Shows that the copy really took place, so the reads noted above include its own.
    EXPECT_TRUE(h.clipboard->readImage());
    EXPECT_EQ(h.taskCount(), 2u);
}

TEST(ScreenshotRuns, AMissingExecutableCompletesOnceWithTheLaunchError) {
    CaptureHarness h(true);
    h.writeDisplaySet(twoDisplays());
    test::LogCapture logs;
    CaptureService::Collaborators c = h.service->collaborators();
    // The path lies in the test's own folder and nothing is ever created there, so the launch
    // itself fails.
    c.tool = std::make_shared<ScreenshotTool>(h.linuxLauncher, h.dir / "no-such-tool");
    CaptureService service(c);
    Completion<CaptureResult> window, screen;
    service.captureWindow(false, window.handler());
    service.captureScreen({}, screen.handler());
    // Far beyond the 30 s limit of a screen run, so a timer left over from the failed launch would
    // show up as a second completion. No real waiting is needed, because no process was started.
    h.loop.advance(seconds(200));
    EXPECT_EQ(window.calls, 1);
    EXPECT_EQ(screen.calls, 1);
    ASSERT_TRUE(window.error());
    EXPECT_EQ(window.error()->domain, "POSIX");
    // The system's launch error reaches the caller unchanged and is not folded into the -41 of a
    // run that started and failed.
    EXPECT_EQ(window.error()->code, ENOENT);
    EXPECT_TRUE(logs.containsSubstring("[WARN][Capture] screencapture spawn failed: "));
    EXPECT_TRUE(logs.containsSubstring("[WARN][Capture] screencapture (screen) spawn failed: "));
    const auto immediate = service.captureScreenImmediately({});
    ASSERT_TRUE(std::holds_alternative<Error>(immediate));
    EXPECT_EQ(std::get<Error>(immediate).code, ENOENT);
    EXPECT_EQ(h.tempFileCount(), 0u);
}

// The scale is the file's resolution divided by 72 and held between 1 and 4: 144 / 72 = 2, 400 /
// 72 is about 5.6 and becomes 4, 36 / 72 = 0.5 becomes 1.
TEST(ScreenshotRuns, ScaleFromTheFilesResolution) {
    struct Case {
        Json dpi;
        double scale;
    };
    // The display's own scale (1.5) is the fallback when the file has no resolution.
    for (const Case& c : {Case{144, 2}, Case{72, 1}, Case{400, 4}, Case{36, 1}, Case{nullptr, 1.5}}) {
        CaptureHarness h(true);
        Json set = twoDisplays();
        // Neither 1 nor 2, so the fallback cannot be mistaken for a scale that came from a file.
        set["displays"][1]["scale"] = 1.5;
        set["displays"][1]["dpi"] = c.dpi;
        h.writeDisplaySet(set);
        Completion<CaptureResult> done;
        runScreen(h, done);
        ASSERT_TRUE(done.value()) << c.dpi;
        EXPECT_EQ(done.value()->scaleFactor, c.scale) << c.dpi;
    }
    // A window run without a main screen falls back to 2 unless the file says otherwise.
    for (const Case& c : {Case{nullptr, 2}, Case{72, 1}}) {
        CaptureHarness h(true);
        Json set = twoDisplays();
        // Display 1 was the only primary one, so this leaves the set without a main screen and a
        // window run has no display scale to fall back on.
        set["displays"][0]["primary"] = false;
        set["window"]["dpi"] = c.dpi;
        h.writeDisplaySet(set);
        Completion<CaptureResult> done;
        h.service->captureWindow(true, done.handler());
        h.loop.advance(millis(80));
        ASSERT_TRUE(runUntil(h.loop, [&] { return done.calls > 0; }));
        ASSERT_TRUE(done.value());
        EXPECT_EQ(done.value()->scaleFactor, c.scale) << c.dpi;
    }
}

TEST(ScreenshotRuns, TwoRunsInOneMillisecondKeepTheirOwnFiles) {
    CaptureHarness h(true);  // the wall clock stands still
    h.writeDisplaySet(twoDisplays());
    Completion<CaptureResult> a, b;
    h.service->captureScreen({}, a.handler());
    // Started before the clock moves, so both runs fall due in the same millisecond and a name
    // made from the time alone would be the same for both.
    h.service->captureScreen({}, b.handler());
    h.loop.advance(millis(80));
    ASSERT_TRUE(runUntil(h.loop, [&] { return a.calls && b.calls; }));
    ASSERT_TRUE(a.value());
    ASSERT_TRUE(b.value());
    EXPECT_NE(a.value()->taskId, b.value()->taskId);
    const auto log = h.standInLog();
    ASSERT_EQ(log.size(), 2u);
    // The last argument is the output file. If both runs shared it, one would overwrite or remove
    // the other's image.
    EXPECT_NE(log[0]["argv"].back(), log[1]["argv"].back());
    EXPECT_EQ(h.taskCount(), 2u);
}

// A second pre-freeze in the same millisecond: the name with a random suffix after the time, claimed before the
// tool runs.
TEST(ScreenshotRuns, PreFreezeNamesTakeASuffixOnlyWhenTaken) {
    CaptureHarness h(true);
    h.writeDisplaySet(twoDisplays());
    const auto first = h.service->capturePreFreezeSnapshot();
    // The first snapshot's file is still in place at this point, which is what forces the suffix.
    const auto second = h.service->capturePreFreezeSnapshot();
    ASSERT_TRUE(std::holds_alternative<PreFreezeSnapshot>(first));
    ASSERT_TRUE(std::holds_alternative<PreFreezeSnapshot>(second));
    EXPECT_EQ(std::get<PreFreezeSnapshot>(first).url.filename(), "menu_prefreeze_2_1714545000123.png");
    const auto again = std::get<PreFreezeSnapshot>(second).url;
    EXPECT_EQ(again.parent_path(), h.paths->tmpDir());
    EXPECT_TRUE(
        std::regex_match(again.filename().string(), std::regex("menu_prefreeze_2_1714545000123_[0-9a-f]{8}\\.png")))
        << again;
    // The second file holds an image of its own and is not just a reserved name.
    EXPECT_TRUE(h.codec->decodeFile(again));
}

// The tool killed outright while it holds its output under a temporary name: once it has been reaped, the
// temporary is gone too, for the runs on the main loop and for the blocking ones.
TEST(ScreenshotRuns, AToolKilledOutrightLeavesNoTemporary) {
    // Both forms perform the same kind of run, so the delay set below for "screen" applies to
    // either.
    for (const bool blocking : {false, true}) {
        CaptureHarness h(true);
        Json set = twoDisplays();
        // Keeps the tool holding its temporary for longer than the killer thread searches, so it
        // cannot finish on its own first.
        set["displays"][1]["runs"] = {{"screen", {{"delay_ms", 60000}}}};
        h.writeDisplaySet(set);
        // Kills the tool once its temporary is there.
        std::thread killer([&] {
            // Real time, as the thread watches a real process. It also gives up after 20 s, so the
            // join below returns even if no temporary ever appears.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < deadline) {
                // With an error code the listing is simply empty when the folder cannot be read,
                // and the next turn tries again; without one an exception would leave the thread
                // and end the test program.
                std::error_code ec;
                for (const auto& e : std::filesystem::directory_iterator(h.temp->folder(), ec)) {
                    const std::string name = e.path().filename();
                    // The tool's process id follows the marker, which is 5 characters long: from
                    // ".shot.png.tmp-4321" the text after it gives 4321. The leading dot is
                    // required as well, so a finished output file is never taken for a temporary.
                    const auto at = name.rfind(".tmp-");
                    if (name.front() == '.' && at != std::string::npos) {
                        ::kill(std::stoi(name.substr(at + 5)), SIGKILL);
                        return;
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        // The blocking call holds up this thread until the tool is gone, which is why the kill has
        // to come from another one.
        if (blocking) {
            const auto outcome = h.service->captureScreenImmediately({});
            ASSERT_TRUE(std::holds_alternative<Error>(outcome));
        } else {
            Completion<CaptureResult> done;
            runScreen(h, done);
            ASSERT_TRUE(done.error());
        }
        killer.join();
        EXPECT_EQ(h.tempFileCount(), 0u) << blocking;
        EXPECT_EQ(h.taskCount(), 0u);
    }
}

TEST(ScreenshotRuns, AHungRunIsKilledAtItsLimitReapedAndLeavesNoFile) {
    CaptureHarness h(true);
    test::LogCapture logs;
    Json set = twoDisplays();
    set["displays"][1]["runs"] = {{"screen", {{"result", "hang"}}}};
    h.writeDisplaySet(set);
    Completion<CaptureResult> done;
    h.service->captureScreen({}, done.handler());
    h.loop.advance(millis(80));
    // Waits for the log line, since only then is the tool known to be running and its process id
    // known.
    ASSERT_TRUE(runUntil(h.loop, [&] { return h.standInLog().size() == 1; }));
    const int pid = h.standInLog()[0]["pid"];
    // The limit counts from the launch, after the 80 ms. At 29.9 s the run is untouched, and the
    // 100 ms below complete the 30 s.
    h.loop.advance(seconds(29.9));
    EXPECT_EQ(done.calls, 0);
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0);  // still there
    h.loop.advance(millis(100));
    ASSERT_TRUE(runUntil(h.loop, [&] { return done.calls > 0; }));
    EXPECT_EQ(done.calls, 1);
    ASSERT_TRUE(done.error());
    EXPECT_EQ(done.error()->code, -41);
    EXPECT_TRUE(logs.containsSubstring("still running after 30 s, terminating"));
    // Status 15 is SIGTERM: this tool gives way to the first signal, so no SIGKILL is needed.
    EXPECT_TRUE(logs.contains("[DEBUG][Capture] screencapture done status=15 exists=false"));
    // The check would still succeed for a zombie, so a failure with ESRCH shows that the process
    // was also waited for.
    EXPECT_EQ(::kill(pid, 0), -1);  // reaped: no zombie is left behind
    EXPECT_EQ(errno, ESRCH);
    EXPECT_EQ(h.tempFileCount(), 0u);
    // Passes the second after which SIGKILL would follow, to show that nothing completes the run
    // again.
    h.loop.advance(seconds(5));
    EXPECT_EQ(done.calls, 1);
}

// A child that ignores SIGTERM gets SIGKILL one second later; the blocking runs use real-time limits.
TEST(ScreenshotRuns, ChildrenIgnoringTerminateAreKilled) {
    // The two blocking runs wait in real time, so their limits are cut to 20 ms to keep the test
    // short. The screen run is stepped through its 30 s on the virtual clock instead.
    ToolLimits limits;
    limits.immediate = std::chrono::milliseconds(20);
    limits.preFreeze = std::chrono::milliseconds(20);
    limits.killGrace = std::chrono::milliseconds(20);
    CaptureHarness h(false, limits);
    h.headlessScreens->setScreens({{7, Rect(0, 0, 100, 100), {}, 1}});
    ScriptedProcessLauncher::Script hang;
    // A script without an exit never ends by itself; together with ignoresTerminate only SIGKILL
    // is left to end it.
    hang.exit.reset();
    hang.ignoresTerminate = true;
    h.scripted->setDefault(hang);

    Completion<CaptureResult> done;
    h.service->captureScreen({}, done.handler());
    // The delay before the launch plus the whole limit. SIGTERM has been sent by then, but the
    // caller hears nothing until the child has really ended.
    h.loop.advance(millis(80) + seconds(30));
    EXPECT_EQ(h.scripted->children().at(0)->signals(), std::vector<int>{SIGTERM});
    EXPECT_EQ(done.calls, 0);
    h.loop.advance(seconds(1));
    ASSERT_TRUE(runUntil(h.loop, [&] { return done.calls > 0; }));
    EXPECT_EQ(h.scripted->children().at(0)->signals(), (std::vector<int>{SIGTERM, SIGKILL}));
    EXPECT_EQ(done.error()->code, -41);

    const auto immediate = h.service->captureScreenImmediately({});
    EXPECT_EQ(std::get<Error>(immediate).code, -41);
    const auto snapshot = h.service->capturePreFreezeSnapshot();
    // Status 9 is SIGKILL, the signal that finally ended the child. The children are numbered by
    // launch: 0 is the screen run, 1 the immediate one and 2 this one.
    EXPECT_EQ(std::get<Error>(snapshot).description, "prefreeze capture failed status=9");
    EXPECT_EQ(h.scripted->children().at(2)->signals(), (std::vector<int>{SIGTERM, SIGKILL}));
    // Each to the tool's whole process group.
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(h.scripted->children().at(i)->groupSignals(), (std::vector<int>{SIGTERM, SIGKILL})) << i;
    // The name claimed for the snapshot is given up again when the run fails.
    EXPECT_TRUE(std::filesystem::is_empty(h.paths->tmpDir()));
}

// Whether the process is gone: absent, or ended and waiting to be reaped.
bool isGone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    // No entry means that the process has already been reaped.
    if (!std::getline(stat, text)) return true;
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // search is for the last one. The state letter comes two characters later: in "123 (sleep) Z
    // 1" it is the Z.
    const auto close = text.rfind(')');
    return close == std::string::npos || text.substr(close + 2, 1) == "Z";
}

// The processes a hung tool started end with it at its limit, also one that ignores SIGTERM.
TEST(ScreenshotRuns, AHungToolsOwnChildrenEndWithItAtItsLimit) {
    test::TempDir dir;
    const auto script = dir / "hanging-tool";
    // Starts two sleepers, one of them deaf to SIGTERM, and writes their process ids to the file
    // given as first argument. The subshell replaces itself with sleep by exec, which keeps both
    // the ignored signal and the process id. The word "started" comes last, so once it can be read
    // both ids are complete. The final wait keeps the tool itself running up to its limit.
    writeWholeFile(script,
                   "#!/bin/sh\n"
                   "sleep 600 &\n"
                   "echo $! >> \"$1\"\n"
                   "(trap '' TERM; exec sleep 600) &\n"
                   "echo $! >> \"$1\"\n"
                   "echo started >> \"$1\"\n"
                   "wait\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    MainLoop loop{MainLoop::ClockMode::Virtual};
    ScopedMainLoop scoped{loop};
    ScreenshotTool tool(std::make_shared<LinuxProcessLauncher>(), script);
    const auto pidFile = dir / "pids";
    std::atomic<bool> ended{false};
    tool.launch({pidFile.string()}, seconds(10), [&](ProcessExit) { ended = true; });

    std::vector<int> pids;
    ASSERT_TRUE(runUntil(loop, [&] {
        std::ifstream in(pidFile);
        // Every poll reads the file from the start, as an earlier one may have caught it half
        // written.
        pids.clear();
        for (std::string word; in >> word;) {
            if (word == "started") return true;
            pids.push_back(std::stoi(word));
        }
        return false;
    }));
    ASSERT_EQ(pids.size(), 2u);
    loop.advance(seconds(10));
    ASSERT_TRUE(runUntil(loop, [&] { return ended.load(); }));
    // The sleepers are not children of this process, so it cannot reap them and they may linger as
    // zombies for a while. isGone therefore counts a zombie as ended.
    EXPECT_TRUE(runUntil(loop, [&] { return isGone(pids[0]) && isGone(pids[1]); }));
    // Cleans up after a failed expectation, so that no sleeper outlives the test for ten minutes.
    for (const int pid : pids)
        if (!isGone(pid)) ::kill(pid, SIGKILL);
}

TEST(ScreenshotRuns, PreFreezeFailureAndNoDisplay) {
    CaptureHarness h;
    EXPECT_EQ(std::get<Error>(h.service->capturePreFreezeSnapshot()).description, "no display");
    EXPECT_EQ(std::get<Error>(h.service->captureScreenImmediately({})).code, -40);
    Completion<CaptureResult> done;
    h.service->captureScreen({}, done.handler());
    // The clock is not advanced: without a display the run fails before the launch delay would
    // even begin to matter, and no process is started.
    h.loop.runUntilIdle();
    EXPECT_EQ(done.error()->code, -40);
    EXPECT_TRUE(h.scripted->launches().empty());

    h.headlessScreens->setScreens({{7, Rect(0, 0, 100, 100), {}, 1}});
    ScriptedProcessLauncher::Script failing;
    // Leaves a file behind and then exits with 1, so the failure has to come from the status and
    // not from a missing file.
    failing.effect = [](const ProcessSpec& spec) { writeWholeFile(spec.arguments.back(), "partial"); };
    failing.exit = ProcessExit{ProcessExit::Reason::exited, 1};
    h.scripted->push(failing);
    const auto snapshot = h.service->capturePreFreezeSnapshot();
    EXPECT_EQ(std::get<Error>(snapshot).code, -42);
    EXPECT_EQ(std::get<Error>(snapshot).description, "prefreeze capture failed status=1");
    // The display has the id 7 but goes to the tool as 1, so the id itself is not what is passed.
    // There is no -C, as the cursor setting is not on here. The output path is compared with
    // itself, since only its place at the end matters.
    EXPECT_EQ(h.scripted->launches().at(0).arguments,
              (std::vector<std::string>{"-x", "-D", "1", h.scripted->launches().at(0).arguments.back()}));
    // The partial file is removed together with the failed run.
    EXPECT_TRUE(std::filesystem::is_empty(h.paths->tmpDir()));
}

TEST(ScreenshotRuns, ClipboardCopyAfterCaptureOnlyLogsItsFailure) {
    CaptureHarness h(true);
    test::LogCapture logs;
    h.writeDisplaySet(twoDisplays());
    h.settings->set("save_to_clipboard_after_capture", true);
    h.clipboard->setRefuseWrites(true);
    Completion<CaptureResult> done;
    runScreen(h, done);
    // The capture counts as successful even though the copy was refused; the refusal appears only
    // in the log, with the task it belongs to.
    ASSERT_TRUE(done.value());
    EXPECT_TRUE(logs.contains("[WARN][Capture] automatic clipboard copy failed taskId=" + done.value()->taskId));
    h.clipboard->setRefuseWrites(false);
    Completion<CaptureResult> second;
    runScreen(h, second);
    // Guards the read below, which would otherwise go through an empty result. The width of 100 is
    // display 2 at scale 1.
    ASSERT_TRUE(h.clipboard->readImage());
    EXPECT_EQ(h.clipboard->readImage()->width, 100);
}


// The host's end: a run still going (a window pick holding its grab) gets SIGTERM, one already ended is not
// signalled, and the private folder goes with its files; a later run makes a new one.
TEST(ScreenshotRuns, AtTheEndRunningToolsAreTerminatedAndThePrivateFolderRemoved) {
    CaptureHarness h(false);
    h.headlessScreens->setScreens({{7, Rect(0, 0, 100, 100), {}, 1}});
    ScriptedProcessLauncher::Script hang;
    hang.exit.reset();
    // Scripts are used in the order they are pushed: the first child ends by itself, the second
    // runs until it is signalled.
    h.scripted->push(ScriptedProcessLauncher::Script{});
    h.scripted->push(hang);
    Completion<CaptureResult> first;
    h.service->captureScreen({}, first.handler());
    h.loop.advance(millis(80));
    ASSERT_TRUE(runUntil(h.loop, [&] { return first.calls > 0; }));
    Completion<CaptureResult> hung;
    h.service->captureScreen({}, hung.handler());
    h.loop.advance(millis(80));
    // The hung child must exist before the tools are told to end, or there would be nothing to
    // signal.
    ASSERT_TRUE(runUntil(h.loop, [&] { return h.scripted->children().size() == 2; }));
    const std::filesystem::path folder = h.temp->folder();
    // A file that belongs to no run, to show that the folder is removed with whatever is in it.
    std::ofstream(folder / "left.png") << "x";

    // The tools are told to end before the folder goes, since one still running could write into
    // it.
    h.tool->terminateRunning();
    h.temp->remove();
    EXPECT_TRUE(h.scripted->children().at(0)->signals().empty());
    EXPECT_EQ(h.scripted->children().at(1)->signals(), std::vector<int>{SIGTERM});
    EXPECT_FALSE(std::filesystem::exists(folder));
    // A run ended this way still reports to its caller, with an error.
    ASSERT_TRUE(runUntil(h.loop, [&] { return hung.calls > 0; }));
    EXPECT_TRUE(hung.error());
    EXPECT_TRUE(std::filesystem::is_directory(h.temp->folder()));
}

}  // namespace
}  // namespace qiro
