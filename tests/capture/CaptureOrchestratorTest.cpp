/*
 * Checks what the orchestrator does around a capture: whether it hides and restores the toolbar,
 * opens the editor, drives the OCR panel or shows an alert. OrchestratorRig joins it to a session
 * coordinator and service, while RecordingUiHooks writes down each action it asks of the UI. A
 * test starts a capture, runs the loop so the overlays exist, answers as the page would with
 * selectArea or cancelArea, then compares the recorded calls. Posted work waits for the loop, so
 * checks placed before and after a loop run tell immediate effects from deferred ones.
 */
#include "SessionFixture.h"

#include "capture/CaptureOrchestrator.h"
#include "capture/ScreenCapturePermission.h"
#include "foundation/LocalizationService.h"
#include "platform/headless/HeadlessDialogs.h"
#include "platform/headless/HeadlessScreenCaptureAccess.h"
#include "support/LogCapture.h"

namespace qiro::test {
namespace {

// Records actions as text, in order and with their argument. The two queries, hasCoordinator and
// toolbarWindow, are not recorded, so an empty `calls` means that no action was asked for, not
// that the hooks were never used.
class RecordingUiHooks final : public CaptureUiHooks {
public:
    bool coordinator = true;
    std::shared_ptr<HeadlessWindow> toolbar;
    std::vector<std::string> calls;
    // The answer ocrSuspendForCapture gives; a cancelled OCR capture is expected to hand the same
    // value back to ocrResumeAfterCapture.
    bool ocrVisible = false;

    bool hasCoordinator() override { return coordinator; }
    std::shared_ptr<Window> toolbarWindow() override { return toolbar; }
    void showToolbar() override {
        calls.push_back("showToolbar");
        // Really shows the window as well, so tests can check both the number of calls and the
        // final visibility.
        if (toolbar) toolbar->makeKeyAndOrderFront();
    }
    void openEditor(const std::string& taskId) override { calls.push_back("openEditor " + taskId); }
    bool ocrSuspendForCapture() override {
        calls.push_back("ocrSuspend");
        return ocrVisible;
    }
    void ocrShow(const OCRSelection& s) override { calls.push_back("ocrShow " + std::to_string(s.image.width)); }
    void ocrShowCaptureFailed() override { calls.push_back("ocrShowCaptureFailed"); }
    void ocrResumeAfterCapture(bool wasVisible) override {
        calls.push_back(std::string("ocrResume ") + (wasVisible ? "true" : "false"));
    }
};

// Only `records` matters to these tests. Presets pass their data through unchanged, and metadata
// and editor data are reported as absent.
class ListedLibrary final : public CaptureLibrary {
public:
    std::vector<HistoryRecord> records;
    std::optional<std::string> defaultPresetName() override { return std::nullopt; }
    Json applyPreset(const std::string&, const Json& d, const std::string&, const std::filesystem::path&) override {
        return d;
    }
    void recordUsage(const std::string&, const std::string&, const std::filesystem::path&) override {}
    std::vector<HistoryRecord> loadRecords() override { return records; }
    // Uses the id itself as a relative path and does not look at the disk, so every id appears to
    // have a folder.
    std::optional<std::filesystem::path> taskDirectory(const std::string& taskId) override { return taskId; }
    std::optional<Json> readMeta(const std::string&) override { return std::nullopt; }
    std::optional<Json> readData(const std::string&) override { return std::nullopt; }
    void saveEditorData(const std::string&, const Json&) override {}
};

// `r` is declared first and so destroyed last: the orchestrator holds a plain pointer to the loop
// inside it.
struct OrchestratorRig {
    SessionRig r;
    std::shared_ptr<RecordingUiHooks> ui = std::make_shared<RecordingUiHooks>();
    std::shared_ptr<HeadlessScreenCaptureAccess> access = std::make_shared<HeadlessScreenCaptureAccess>();
    std::shared_ptr<HeadlessAlertPresenter> alerts = std::make_shared<HeadlessAlertPresenter>();
    std::shared_ptr<ListedLibrary> library = std::make_shared<ListedLibrary>();
    std::shared_ptr<CaptureOrchestrator> orchestrator;

    OrchestratorRig() {
        // selectArea and cancelArea answer from the overlay of display 1, so this id has to stay
        // in step with them.
        r.setScreens({screen(1, Rect(0, 0, 1440, 900), 2)});
        r.h.headlessInput->setMouseLocation({100, 100});
        // The default for every test here; a test that needs failing freezes replaces the script
        // before it starts the capture.
        r.freezesSucceed();
        ui->toolbar = r.windows->makeHeadlessWindow(WindowKind::window, Rect(0, 0, 300, 40), WindowChrome{});
        CaptureOrchestrator::Collaborators c;
        c.coordinator = r.coordinator;
        c.service = r.h.service;
        c.permission = std::make_shared<ScreenCapturePermission>(access);
        c.settings = r.h.settings;
        c.ui = ui;
        c.library = library;
        // The loader supplies no translation table, and the tests compare the alerts with their
        // English texts.
        c.localization = std::make_shared<LocalizationService>([] { return std::optional<Json>(); });
        c.alerts = alerts;
        c.loop = &r.h.loop;
        orchestrator = std::make_shared<CaptureOrchestrator>(std::move(c));
    }
    // Needs a running session whose overlay for display 1 exists, so the loop must have run since
    // the capture was started.
    void selectArea(bool justCopy = false) {
        r.coordinator->overlayDone(Json{{"base64", r.pngBase64()}, {"just_copy", justCopy}}, r.overlayWindow(1));
        r.h.loop.runUntilIdle();
    }
    void cancelArea() {
        // An empty image text is how the page reports a cancel.
        r.coordinator->overlayDone(Json{{"base64", ""}}, r.overlayWindow(1));
        r.h.loop.runUntilIdle();
    }
    bool editorOpened() const {
        for (auto& c : ui->calls)
            if (c.rfind("openEditor ", 0) == 0) return true;
        return false;
    }
};

TEST(CaptureOrchestrator, EditorRule) {
    struct Case {
        Json open;  // null: unset
        Json clipboard;
        bool want;
    };
    // The rows fit one rule: the editor opens if the first setting is the boolean true, or if the
    // second is not the boolean true. Other types count as not true, so {1, true} gives false
    // while {false, "yes"} gives true.
    const std::vector<Case> cases = {
        {true, true, true},    {false, false, true},   {false, true, false}, {Json(), Json(), true},
        {"true", true, false}, {"true", Json(), true}, {false, "yes", true}, {1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.open.dump() + " " + c.clipboard.dump());
        // A new rig for each row, so a row that leaves a setting unset does not inherit it from
        // the row before.
        OrchestratorRig o;
        if (!c.open.is_null()) o.r.h.settings->set("open_editor_after_capture", c.open);
        if (!c.clipboard.is_null()) o.r.h.settings->set("save_to_clipboard_after_capture", c.clipboard);
        EXPECT_EQ(o.orchestrator->shouldOpenEditorAfterCapture(), c.want);
    }
}

TEST(CaptureOrchestrator, ToolbarAndEditorAroundEachKindOfCapture) {
    enum class End { task, cancel, justCopy };
    struct Case {
        const char* name;
        CaptureType type;
        bool hideFirst;
        bool toolbarVisible;
        End end;
        bool editor;
    };
    // Columns after the type: hide the toolbar first, toolbar visible at the start, how the
    // capture ends, and whether the editor is expected.
    const std::vector<Case> cases = {
        {"area from a button", CaptureType::area, true, true, End::task, true},
        {"area by hot key leaves the toolbar", CaptureType::area, false, true, End::task, true},
        {"hidden toolbar is not shown", CaptureType::allInOne, true, false, End::task, true},
        {"cancelled area", CaptureType::area, true, true, End::cancel, false},
        {"copy-only area", CaptureType::area, true, true, End::justCopy, false},
        {"screen", CaptureType::screen, true, true, End::task, true},
        {"window cancelled", CaptureType::window, true, true, End::cancel, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrchestratorRig o;
        o.r.h.settings->set("play_sound_when_capture", false);
        if (c.toolbarVisible) o.ui->toolbar->makeKeyAndOrderFront();
        // A window capture gets its ending from the tool and not from an overlay, so the script
        // must be queued before runCapture launches it.
        if (c.type == CaptureType::window && c.end == End::cancel) o.r.h.scripted->push({});  // exits, no file
        o.orchestrator->runCapture(c.type, c.hideFirst);
        o.r.h.loop.runUntilIdle();
        // Hiding the toolbar delays the freezes by 80 ms; 100 ms of virtual time takes the session
        // past that delay.
        o.r.h.loop.advance(millis(100));
        // Only these two types wait for an answer from an overlay; the screen and window captures
        // end without one.
        if (c.type == CaptureType::area || c.type == CaptureType::allInOne) {
            // In mid-session the toolbar is gone only if it was visible and the caller asked to
            // hide it. For the hot key row this is true && !false, so it stays.
            EXPECT_EQ(o.ui->toolbar->isVisible(), c.toolbarVisible && !c.hideFirst);
            EXPECT_TRUE(o.ui->calls.empty());
            if (c.end == End::cancel) {
                o.cancelArea();
            } else {
                o.selectArea(c.end == End::justCopy);
            }
        }
        o.r.h.loop.runUntilIdle();
        // The toolbar is brought back only by a capture that hid it. In the hidden toolbar row
        // this is true && false, so no showToolbar call is expected and it stays hidden.
        const bool hid = c.hideFirst && c.toolbarVisible;
        EXPECT_EQ(std::count(o.ui->calls.begin(), o.ui->calls.end(), "showToolbar"), hid ? 1 : 0);
        EXPECT_EQ(o.ui->toolbar->isVisible(), c.toolbarVisible);
        EXPECT_EQ(o.editorOpened(), c.editor);
        // Mute comes from "play_sound_when_capture": false silences every run.
        for (auto& spec : o.r.h.scripted->launches()) {
            EXPECT_NE(std::find(spec.arguments.begin(), spec.arguments.end(), "-x"), spec.arguments.end());
        }
    }
}

TEST(CaptureOrchestrator, DeniedAccessShowsTheAlertOnly) {
    for (int button : {0, 1}) {
        OrchestratorRig o;
        // The permission object shares `access`, so changing it after the rig is built still takes
        // effect.
        o.access->granted = false;
        o.ui->toolbar->makeKeyAndOrderFront();
        const auto snapshot = o.r.h.dir.path() / "pre.png";
        writeWholeFile(snapshot, "x");
        o.orchestrator->runCapture(CaptureType::area, true, PreFreezeSnapshot{1, snapshot});
        o.r.h.loop.runUntilIdle();
        // runCapture takes over the snapshot file and deletes it even when the capture is refused,
        // so no picture of the screen is left behind.
        EXPECT_FALSE(std::filesystem::exists(snapshot));
        // Hiding was asked for, yet the toolbar is still there and showToolbar was not called: the
        // refusal comes before any change to the UI.
        EXPECT_TRUE(o.ui->toolbar->isVisible());
        EXPECT_TRUE(o.ui->calls.empty());
        EXPECT_FALSE(o.r.coordinator->isRunning());
        ASSERT_EQ(o.alerts->shown.size(), 1u);
        const auto& request = o.alerts->shown[0].request;
        EXPECT_EQ(request.messageText, "Screen Recording permission required");
        EXPECT_EQ(request.buttons, (std::vector<std::string>{"Open Settings", "Cancel"}));
        EXPECT_EQ(request.style, AlertStyle::warning);
        o.alerts->answer(0, button);
        // Button 0 is "Open Settings" and opens the pane once; button 1 only closes the alert.
        EXPECT_EQ(o.access->paneOpenings, button == 0 ? 1 : 0);
        // The OCR capture is refused the same way.
        o.orchestrator->runOCRCapture(true);
        // The count includes the alert already answered. The loop is not run in between, so this
        // refusal is immediate.
        EXPECT_EQ(o.alerts->shown.size(), 2u);
        EXPECT_TRUE(o.ui->calls.empty());
    }
}

TEST(CaptureOrchestrator, OCRCaptureCalls) {
    enum class End { selection, failed, cancel };
    struct Case {
        End end;
        bool ocrVisible;
        std::vector<std::string> calls;
    };
    // The calls are compared as whole lists, so order and extra calls matter. The 3 in "ocrShow 3"
    // is the width of the rig's default test image.
    const std::vector<Case> cases = {
        {End::selection, false, {"ocrSuspend", "ocrShow 3"}},
        {End::failed, true, {"ocrSuspend", "ocrShowCaptureFailed"}},
        {End::cancel, true, {"ocrSuspend", "ocrResume true"}},
        {End::cancel, false, {"ocrSuspend", "ocrResume false"}},
    };
    for (const auto& c : cases) {
        OrchestratorRig o;
        o.ui->ocrVisible = c.ocrVisible;
        // Replaces the rig's succeeding script. With its only display failing, the session ends by
        // itself, so neither selectArea nor cancelArea follows.
        if (c.end == End::failed) o.r.h.scripted->setDefault({});  // no display freezes
        o.orchestrator->runOCRCapture(false);
        o.r.h.loop.runUntilIdle();
        o.r.h.loop.advance(millis(100));
        if (c.end == End::selection) o.selectArea();
        if (c.end == End::cancel) o.cancelArea();
        EXPECT_EQ(o.ui->calls, c.calls);
        o.r.expectNothingLeft();
    }
    // While a session runs an OCR request changes nothing at all.
    OrchestratorRig o;
    o.orchestrator->runCapture(CaptureType::area, false);
    o.r.h.loop.runUntilIdle();
    o.orchestrator->runOCRCapture(true);
    o.r.h.loop.runUntilIdle();
    // Not even ocrSuspend is recorded, so the busy check comes before the OCR panel is touched.
    EXPECT_TRUE(o.ui->calls.empty());
    EXPECT_TRUE(o.alerts->shown.empty());
    // Without an application coordinator the OCR capture does not start.
    OrchestratorRig none;
    none.ui->coordinator = false;
    none.orchestrator->runOCRCapture(true);
    none.r.h.loop.runUntilIdle();
    EXPECT_FALSE(none.r.coordinator->isRunning());
}

TEST(CaptureOrchestrator, ReopenOpenFileAndMenuTrackingCapture) {
    {
        OrchestratorRig o;
        o.orchestrator->reopenClosedCapture();
        ASSERT_EQ(o.alerts->shown.size(), 1u);
        EXPECT_EQ(o.alerts->shown[0].request.messageText, "No records!");
        EXPECT_EQ(o.alerts->shown[0].request.style, AlertStyle::informational);
        HistoryRecord newer, older;
        newer.taskId = "new";
        older.taskId = "old";
        // The records differ only in their ids, so the expected "new" stands for the first entry
        // of the list.
        o.library->records = {newer, older};
        o.orchestrator->reopenClosedCapture();
        EXPECT_EQ(o.ui->calls, std::vector<std::string>{"openEditor new"});
    }
    {
        OrchestratorRig o;
        const auto text = o.r.h.dir.path() / "note.txt";
        writeWholeFile(text, "not an image");
        const auto svg = o.r.h.dir.path() / "drawing.svg";
        writeWholeFile(svg, "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/>");
        // A file that does not decode, or is gone, says so in an alert naming it, on a later turn.
        for (const auto& file : {text, svg, o.r.h.dir.path() / "gone.png"}) {
            // Made anew for each file, so the count of one warning below covers that file alone;
            // the alerts are cleared for the same reason.
            test::LogCapture log(Logger::LogLevel::warn);
            o.orchestrator->openLocalImage(file.string());
            // Nothing is shown until the loop runs, so the caller's own event finishes before the
            // alert appears.
            EXPECT_TRUE(o.alerts->shown.empty());
            o.r.h.loop.runUntilIdle();
            ASSERT_EQ(o.alerts->shown.size(), 1u) << file;
            EXPECT_EQ(o.alerts->shown[0].request.messageText, "This file could not be opened as an image.");
            EXPECT_EQ(o.alerts->shown[0].request.informativeText, file.string());
            EXPECT_EQ(o.alerts->shown[0].request.style, AlertStyle::warning);
            o.alerts->shown.clear();
            EXPECT_EQ(log.lines().size(), 1u) << file;
            EXPECT_NE(log.lines().at(0).find("[WARN][Capture] openFromFile failed: "), std::string::npos);
            EXPECT_NE(log.lines().at(0).find(file.filename().string()), std::string::npos);
        }
        EXPECT_TRUE(o.ui->calls.empty());
        const auto png = o.r.h.dir.path() / "pic.png";
        // The buffer has to match the size: 2 x 2 pixels of 4 bytes each make the 16 bytes.
        writeWholeFile(png, *o.r.h.codec->encodePng(Image{2, 2, false, std::vector<uint8_t>(16, 1)}));
        // Together with the next setting this is the {false, true} row of EditorRule, which keeps
        // the editor shut after a capture; an opened file shows it regardless.
        o.r.h.settings->set("open_editor_after_capture", false);
        o.r.h.settings->set("save_to_clipboard_after_capture", true);  // not looked at for opened files
        o.orchestrator->openLocalImage(png.string());
        o.r.h.loop.runUntilIdle();
        ASSERT_EQ(o.ui->calls.size(), 1u);
        EXPECT_EQ(o.ui->calls[0].rfind("openEditor ", 0), 0u);
    }
    {
        OrchestratorRig o;
        o.orchestrator->captureDuringMenuTracking();
        EXPECT_TRUE(o.ui->calls.empty());  // the editor opens after the current event
        o.r.h.loop.runUntilIdle();
        ASSERT_EQ(o.ui->calls.size(), 1u);
        o.access->granted = false;
        o.orchestrator->captureDuringMenuTracking();
        // The refusal is deferred as well, unlike the immediate alert of runOCRCapture, so neither
        // outcome appears while the menu is still tracking.
        EXPECT_TRUE(o.alerts->shown.empty());
        o.r.h.loop.runUntilIdle();
        EXPECT_EQ(o.alerts->shown.size(), 1u);
    }
}

}  // namespace
}  // namespace qiro::test
