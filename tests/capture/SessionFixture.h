/*
 * Wires a complete capture session together in memory, so a test can drive the coordinator without
 * a real screen. The constructor hands the harness's screens, input, event log and loop to both
 * the web platform and the coordinator, so all parts see the same state. A test sets a launch
 * script, calls start(), turns the loop and then reads results, eventNames() or the overlay
 * accessors. Session outcomes are appended to results, and expectNothingLeft() checks afterwards
 * that the session cleaned up.
 */
#pragma once
// A selection-session rig: the capture harness (scripted tool unless asked for the stand-in) with overlays on
// headless page windows, a headless event monitor and the coordinator over them.
#include "CaptureFixture.h"
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureDisplays.h"
#include "capture/CaptureSound.h"
#include "capture/OverlayWindowController.h"
#include "core/Base64.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessEventMonitor.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "support/PageHarness.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"

namespace qiro::test {

// h is declared first, so it is built before the members that borrow its loop and services and
// destroyed after them. Callbacks given to the coordinator hold this, so a rig has to stay where
// it was built while a session can still call back.
struct SessionRig {
    CaptureHarness h;
    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<HeadlessWebViewFactory> webViews = std::make_shared<HeadlessWebViewFactory>();
    std::shared_ptr<HeadlessEventMonitor> monitor = std::make_shared<HeadlessEventMonitor>();
    std::shared_ptr<BroadcastHub> hub;
    std::shared_ptr<BridgeServices> bridge;
    std::shared_ptr<WebPlatform> web;
    std::shared_ptr<CaptureDisplays> displays;
    std::shared_ptr<CaptureSound> sound;
    std::shared_ptr<CaptureCoordinator> coordinator;
    std::vector<std::string> accessed;
    std::vector<CaptureActionResult> results;

    explicit SessionRig(bool standIn = false, ToolLimits limits = {}) : h(standIn, limits) {
        const auto res = h.dir.path() / "res";
        std::filesystem::create_directories(res / "web");
        // The bridge is given this path as its page, so a minimal document has to exist there
        // before the services are built.
        writeWholeFile(res / "web" / "index.html", "<html></html>");
        hub = std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &h.loop);
        bridge = headlessBridgeServices(hub, webViews, (res / "web" / "index.html").string(), h.loop);
        web = std::make_shared<WebPlatform>();
        // Windows made through the web platform come from this same factory, which is why
        // openOverlayWindows() can find them by listing it.
        web->windows = windows;
        web->webViews = webViews;
        // Taken from the service's own collaborators, not newly made, so a change through
        // setScreens() reaches the service, the web platform and the coordinator alike.
        web->screens = h.service->collaborators().screens;
        web->input = h.service->collaborators().input;
        web->userDefaults = std::make_shared<MemoryUserDefaults>();
        web->application = std::make_shared<HeadlessApplication>();
        web->urlOpener = std::make_shared<RecordingUrlOpener>();
        web->events = h.events;
        web->resourceDir = res;
        web->bridgeServices = bridge;
        web->fileScheme =
            std::make_shared<QiroFileSchemeHandler>(QiroFileSchemeHandler::contextFor(nullptr, res / "web"), nullptr,
                                                    QiroFileSchemeHandler::defaultReadQueue());
        displays = std::make_shared<CaptureDisplays>(h.service->collaborators().screens, h.settings, h.tool);
        sound = std::make_shared<CaptureSound>(h.tool, h.temp);
        CaptureCoordinator::Collaborators c;
        c.web = web;
        c.displays = displays;
        c.screens = h.service->collaborators().screens;
        c.input = h.service->collaborators().input;
        c.monitor = monitor;
        c.events = h.events;
        c.paths = h.paths;
        c.settings = h.settings;
        c.service = h.service;
        c.clipboard = h.captureClipboard;
        c.sound = sound;
        c.codec = h.codec;
        // Records the folder only, so a test can check which folders were asked for and in what
        // order.
        c.startAccessing = [this](const std::string& folder) { accessed.push_back(folder); };
        c.clock = h.clock;
        c.loop = &h.loop;
        coordinator = std::make_shared<CaptureCoordinator>(std::move(c));
        // The bridge member outlives coordinator.reset() in the destructor, so a shared pointer in
        // this callback would keep the coordinator alive past it. With the weak one, a late
        // overlayDone finds nothing to lock and is dropped.
        std::weak_ptr<CaptureCoordinator> weak = coordinator;
        bridge->overlayDone = [weak](const Json& payload, const std::shared_ptr<Window>& sender) {
            if (auto co = weak.lock()) co->overlayDone(payload, sender);
        };
    }

    // Overlays let their pages go on a later turn of the loop: run it while it is still installed.
    ~SessionRig() {
        // The reset has to be explicit: left to member destruction, the coordinator would go after
        // this body, when the loop is no longer run.
        coordinator.reset();
        h.loop.runUntilIdle();
    }

    // Freezes write a small PNG at the run's last argument and exit 0, unless scripted otherwise.
    ScriptedProcessLauncher::Script writingScript() const {
        ScriptedProcessLauncher::Script s;
        // The codec is captured by value, so the script does not depend on the rig's address.
        s.effect = [codec = h.codec](const ProcessSpec& spec) {
            if (spec.arguments.empty()) return;
            // 2 x 2 pixels at 4 bytes each need exactly 16 bytes. The fill of 200 differs from the
            // 100 used by finishChild(), which tells the two outputs apart.
            Image image{2, 2, false, std::vector<uint8_t>(16, 200)};
            if (auto png = codec->encodePng(image)) writeWholeFile(spec.arguments.back(), *png);
        };
        return s;
    }
    void freezesSucceed() { h.scripted->setDefault(writingScript()); }
    // The next launch hangs until signalled or finished by the test.
    void nextFreezeHangs() {
        ScriptedProcessLauncher::Script s;
        // An empty exit means the child does not end by itself; finishChild() or a signal has to
        // end it.
        s.exit = std::nullopt;
        h.scripted->push(s);
    }
    // Finishes a hung child: writes its output (when `ok`) and exits 0.
    void finishChild(size_t index, bool ok = true) {
        // The index counts launches from 0 and is used for both children() and launches(), so the
        // two lists must run in parallel. An index past the end throws.
        auto child = h.scripted->children().at(index);
        // With ok false the child still reports exit 0 but has written nothing, which gives the
        // case of a successful run with no file.
        if (ok) {
            const auto spec = h.scripted->launches().at(index);
            Image image{2, 2, false, std::vector<uint8_t>(16, 100)};
            writeWholeFile(spec.arguments.back(), *h.codec->encodePng(image));
        }
        // The file is written before this call because whoever handles the exit may read it at
        // once. Running the loop afterwards lets that handling finish before the test goes on.
        child->finish(ProcessExit{});
        h.loop.runUntilIdle();
    }
    void setScreens(std::vector<ScreenInfo> screens, size_t main = 0) {
        h.headlessScreens->setScreens(std::move(screens), main);
    }

    void start(CaptureType type = CaptureType::area, bool forOCR = false, bool mute = true,
               std::optional<PreFreezeSnapshot> snapshot = std::nullopt, bool hidden = false) {
        // The coordinator takes mute, hidden, snapshot and forOCR in a different order from this
        // helper. The flags are plain bools, so a swap would still compile. The loop is not run
        // here; the caller turns it.
        coordinator->start(type, mute, hidden, std::move(snapshot), forOCR,
                           [this](CaptureActionResult r) { results.push_back(std::move(r)); });
    }
    // Throws when there is no overlay under this id, so call it only once the overlays exist.
    std::shared_ptr<Window> overlayWindow(uint32_t id) const { return coordinator->overlays().at(id)->window(); }
    // The cast gives null if the view is not a headless one.
    std::shared_ptr<HeadlessWebView> overlayView(uint32_t id) const {
        return std::dynamic_pointer_cast<HeadlessWebView>(
            coordinator->overlays().at(id)->webViewController()->webView());
    }
    std::vector<std::string> eventNames() const {
        std::vector<std::string> out;
        for (auto& e : h.events->events()) out.push_back(e.event);
        return out;
    }
    std::string pngBase64(int w = 3, int hgt = 2) const {
        // Four bytes a pixel: the default 3 x 2 image takes 24 bytes.
        Image image{w, hgt, false, std::vector<uint8_t>(static_cast<size_t>(w * hgt * 4), 90)};
        return base64Encode(*h.codec->encodePng(image));
    }
    size_t sessionFolders() const {
        size_t n = 0;
        std::error_code ec;
        // With the error code overload a missing folder gives an empty range, so the count is 0
        // and nothing is thrown. The rfind at position 0 is a prefix test: "capture_1" counts,
        // "old_capture_1" does not.
        for (auto& e : std::filesystem::directory_iterator(h.paths->tmpDir(), ec))
            if (e.path().filename().string().rfind("capture_", 0) == 0) ++n;
        return n;
    }
    size_t openOverlayWindows() const {
        size_t n = 0;
        // Matching on the identifier leaves out other windows made by the same factory.
        for (auto& w : windows->listWindows())
            if (w->chrome().identifier == OverlayWindowController::overlayWindowIdentifier()) ++n;
        return n;
    }
    // Everything a session may leave behind is gone.
    void expectNothingLeft() {
        // Part of the teardown is queued on the loop, so it has to drain before anything is
        // checked.
        h.loop.runUntilIdle();
        EXPECT_FALSE(coordinator->isRunning());
        EXPECT_TRUE(coordinator->overlays().empty());
        EXPECT_FALSE(coordinator->tempDir().has_value());
        EXPECT_FALSE(coordinator->hasKeyMonitor());
        // Asks the monitor itself as well as the coordinator, so a registration the coordinator
        // has lost track of still shows up.
        EXPECT_EQ(monitor->monitorCount(), 0u);
        EXPECT_FALSE(coordinator->forOCR());
        EXPECT_EQ(coordinator->freezeResultCount(), 0u);
        EXPECT_EQ(coordinator->pendingFreezeRequestCount(), 0u);
        EXPECT_EQ(sessionFolders(), 0u);
        EXPECT_EQ(openOverlayWindows(), 0u);
    }
};

// One rectangle fills both rectangle fields, so a test that needs them to differ must build its
// own ScreenInfo.
inline ScreenInfo screen(uint32_t id, Rect frame, double scale = 2) { return {id, frame, frame, scale}; }

}  // namespace qiro::test
