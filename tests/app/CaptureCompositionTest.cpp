/*
 * Checks the wiring of screen capture: which screenshot tool is chosen, where the screens come
 * from, and how capture sessions reach the bridge and the application coordinator. The install
 * functions both return their objects and register them as shared instances, so the tests compare
 * the two. Those instances outlive a test body, so each test that installs them clears them at its
 * end.
 */
#include "app/CaptureComposition.h"
#include "app/CaptureSessionComposition.h"

#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureOrchestrator.h"
#include "capture/CaptureService.h"
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "foundation/LocalizationService.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessEventMonitor.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "support/RecordingAppCoordinator.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "web/WebPlatform.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qiro {
namespace {

// An absolute path in the environment variable comes first, then an executable file beside the
// program, then no tool at all. Each step changes one thing, so each expectation rests on that
// change alone.
TEST(CaptureComposition, ScreenshotToolPath) {
    test::TempDir dir;
    HeadlessEnvironment env;
    EXPECT_FALSE(screenshotToolPath(env, dir.path()));  // nothing beside the executable
    writeWholeFile(dir / "qiro-screencapture", "#!/bin/false\n");
    EXPECT_FALSE(screenshotToolPath(env, dir.path()));  // not executable
    ::chmod((dir / "qiro-screencapture").c_str(), 0755);
    // Only the mode has changed since the last check, so the execute permission is what makes the
    // file count.
    EXPECT_EQ(screenshotToolPath(env, dir.path()), dir / "qiro-screencapture");
    env.set("QIRO_SCREENCAPTURE", "/opt/tools/shot");
    // The override wins although a usable tool now lies beside the executable.
    EXPECT_EQ(screenshotToolPath(env, dir.path()), std::filesystem::path("/opt/tools/shot"));
    env.set("QIRO_SCREENCAPTURE", "shot");  // relative: refused, the one beside is used
    EXPECT_EQ(screenshotToolPath(env, dir.path()), dir / "qiro-screencapture");
}

TEST(CaptureComposition, TheDisplaySetFileGivesTheScreens) {
    test::TempDir dir;
    HeadlessEnvironment env("/nonexistent-home", dir.path().string());
    const auto set = dir / "displays.json";
    // The pointer at 5,5 lies inside the display's frame of 0 to 10 on both axes, so this display
    // is the one under the mouse. Its id 9 and scale 3 come back below as 9u and 3.0, which ties
    // the answers to this file.
    writeWholeFile(set, R"({"displays": [{"id": 9, "frame": [0, 0, 10, 10], "scale": 3, "primary": true}],
                           "pointer": [5, 5]})");
    env.set("QIRO_DISPLAY_SET", set.string());
    HostServices services;
    services.events = std::make_shared<RecordingEventSink>();
    services.settings = std::make_shared<SettingsService>(dir / "base", services.events);
    services.paths = std::make_shared<PathService>(dir / "base", services.settings);
    const auto capture = installCapture(services, env);
    EXPECT_EQ(&CaptureService::shared(), capture.service.get());
    EXPECT_EQ(capture.service->backingScaleForMouseScreen(), 3.0);
    EXPECT_EQ(capture.service->screenCaptureTargetUnderMouse()->displayId, 9u);
    // Left in place, the shared service would carry over into later tests in the same process.
    CaptureService::setShared(nullptr);
}

TEST(CaptureComposition, SessionsGetTheOverlayResultAndTheCoordinatorHooks) {
    test::TempDir dir;
    MainLoop loop;
    ScopedMainLoop scoped(loop);
    HeadlessEnvironment env("/nonexistent-home", dir.path().string());
    HostServices services;
    services.events = std::make_shared<RecordingEventSink>();
    services.settings = std::make_shared<SettingsService>(dir / "base", services.events);
    services.paths = std::make_shared<PathService>(dir / "base", services.settings);
    services.localization = std::make_shared<LocalizationService>([] { return std::optional<Json>(); });
    const auto capture = installCapture(services, env);
    // Passed to installCaptureSession below, which sets its overlayDone callback.
    BridgeServices bridge;
    auto web = std::make_shared<WebPlatform>();
    web->windows = std::make_shared<HeadlessWindowFactory>();
    web->webViews = std::make_shared<HeadlessWebViewFactory>();
    std::vector<std::string> ocr;
    OcrWindowCalls calls;
    // Only the suspend and resume calls are set. The capture-failed call stays empty, so the test
    // can show that an absent callback is skipped.
    calls.suspendForCapture = [&] {
        ocr.push_back("suspend");
        return true;
    };
    calls.resumeAfterCapture = [&](bool visible) { ocr.push_back(visible ? "resume:true" : "resume:false"); };
    auto hooks = std::make_shared<CoordinatorCaptureUiHooks>(calls);
    const auto sessions = installCaptureSession(services, capture, web, bridge,
                                                std::make_shared<HeadlessEventMonitor>(), nullptr, {}, hooks, loop);
    EXPECT_EQ(&CaptureCoordinator::shared(), sessions.coordinator.get());
    EXPECT_EQ(&CaptureOrchestrator::shared(), sessions.orchestrator.get());
    // A fatal assertion, because the next line calls the function and an empty one would throw.
    ASSERT_TRUE(bridge.overlayDone);
    bridge.overlayDone(Json::object(), nullptr);  // no session: ignored

    // Without an application coordinator the window hooks do nothing.
    EXPECT_FALSE(hooks->hasCoordinator());
    EXPECT_EQ(hooks->toolbarWindow(), nullptr);
    // Dropped, not queued for later: the request list at the end holds "openEditor:t2" but no
    // "t1".
    hooks->openEditor("t1");
    auto app = std::make_shared<test::RecordingAppCoordinator>();
    {
        // The same hooks object answered false a moment ago, so it looks the coordinator up at
        // each call and does not keep the one present when it was built.
        test::ScopedCoordinator installed(app);
        EXPECT_TRUE(hooks->hasCoordinator());
        hooks->showToolbar();
        hooks->openEditor("t2");
        EXPECT_TRUE(hooks->ocrSuspendForCapture());
        hooks->ocrResumeAfterCapture(true);
        hooks->ocrShowCaptureFailed();  // not given: nothing
    }
    EXPECT_EQ(app->requests(), (std::vector<std::string>{"showToolbar", "openEditor:t2"}));
    EXPECT_EQ(ocr, (std::vector<std::string>{"suspend", "resume:true"}));
    // Hooks built without callbacks answer false, so a caller is not told that a window was
    // suspended.
    EXPECT_FALSE(CoordinatorCaptureUiHooks().ocrSuspendForCapture());
    // The session objects are cleared before the capture service they were given.
    CaptureOrchestrator::setShared(nullptr);
    CaptureCoordinator::setShared(nullptr);
    CaptureService::setShared(nullptr);
}

}  // namespace
}  // namespace qiro
