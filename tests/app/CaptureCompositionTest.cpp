#include "app/CaptureComposition.h"

#include "capture/CaptureService.h"
#include "core/EventSink.h"
#include "core/FileIO.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qiro {
namespace {

TEST(CaptureComposition, ScreenshotToolPath) {
    test::TempDir dir;
    HeadlessEnvironment env;
    EXPECT_FALSE(screenshotToolPath(env, dir.path()));  // nothing beside the executable
    writeWholeFile(dir / "qiro-screencapture", "#!/bin/false\n");
    EXPECT_FALSE(screenshotToolPath(env, dir.path()));  // not executable
    ::chmod((dir / "qiro-screencapture").c_str(), 0755);
    EXPECT_EQ(screenshotToolPath(env, dir.path()), dir / "qiro-screencapture");
    env.set("QIRO_SCREENCAPTURE", "/opt/tools/shot");
    EXPECT_EQ(screenshotToolPath(env, dir.path()), std::filesystem::path("/opt/tools/shot"));
    env.set("QIRO_SCREENCAPTURE", "shot");  // relative: refused, the one beside is used
    EXPECT_EQ(screenshotToolPath(env, dir.path()), dir / "qiro-screencapture");
}

TEST(CaptureComposition, TheDisplaySetFileGivesTheScreens) {
    test::TempDir dir;
    HeadlessEnvironment env("/nonexistent-home", dir.path().string());
    const auto set = dir / "displays.json";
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
    CaptureService::setShared(nullptr);
}

}  // namespace
}  // namespace qiro
