/*
 * Builds a complete WebPlatform from in-memory parts plus one stub page on disk, so a test can
 * create page controllers and read back what they did. The platform and the fixture's members hold
 * the same shared objects: the code under test reaches them through the platform, the test drives
 * and inspects them through the members. Tasks posted to the loop wait until a test runs it, and
 * teardown runs whatever is left.
 */
#pragma once
// A headless platform for page windows: windows, web views, one or more screens, the pointer, user defaults,
// activations, opened URLs and emitted events, over a temporary resource folder holding web/index.html.
#include "bridge/ActionRouter.h"
#include "bridge/AgentBridge.h"
#include "bridge/BroadcastHub.h"
#include "bridge/PopupMenuPresenter.h"
#include "core/Dispatch.h"
#include "core/FileIO.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessMenuPopUp.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWebView.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebPlatform.h"

#include <gtest/gtest.h>

namespace qiro::test {

class WebFixture : public ::testing::Test {
protected:
    WebFixture() : scoped(loop) {
        std::filesystem::create_directories(tmp / "res" / "web");
        writeWholeFile(tmp / "res" / "web" / "index.html", "<html></html>");
        platform = std::make_shared<WebPlatform>();
        platform->windows = windows;
        platform->webViews = webViews;
        platform->screens = screens;
        platform->input = input;
        platform->userDefaults = defaults;
        platform->application = application;
        platform->urlOpener = opener;
        platform->events = events;
        platform->resourceDir = tmp / "res";
        // The handler is given the same web folder that indexPath() points into, so the two have
        // to change together.
        platform->fileScheme = std::make_shared<QiroFileSchemeHandler>(
            QiroFileSchemeHandler::contextFor(nullptr, tmp / "res" / "web"), nullptr,
            QiroFileSchemeHandler::defaultReadQueue());
        // The bridge gets the fixture's own hub, web views, opener and input, so an effect caused
        // through it shows up in the same recorders.
        auto services = std::make_shared<BridgeServices>();
        services->router = ActionRouter::makeSealed({});
        services->hub = hub;
        services->menus = std::make_shared<PopupMenuPresenter>(std::make_shared<HeadlessMenuPopUp>(), hub,
                                                               std::function<void()>(), &loop);
        services->webViews = webViews;
        services->urlOpener = opener;
        services->input = input;
        services->frontEndIndexPath = indexPath();
        services->loop = &loop;
        platform->bridgeServices = services;
        // A main screen of 1440 x 900 with a 25-point menu bar, and a second screen to its left.
        screens->setScreens({{1, Rect(0, 0, 1440, 900), Rect(0, 0, 1440, 875), 2},
                             {2, Rect(-1920, 0, 1920, 1080), Rect(-1920, 0, 1920, 1080), 1}});
        // The point (700, 400) lies on the main screen alone, since the second one ends at x = 0.
        input->setMouseLocation({700, 400});
    }
    // This body runs before any member is destroyed, so tasks still queued find the loop, the
    // platform and the temporary folder alive.
    ~WebFixture() override { loop.runUntilIdle(); }

    std::string indexPath() const { return (tmp.path() / "res" / "web" / "index.html").string(); }

    // The cast gives null for a null pointer or another class of window.
    static std::shared_ptr<HeadlessWindow> headless(const std::shared_ptr<Window>& w) {
        return std::dynamic_pointer_cast<HeadlessWindow>(w);
    }
    static std::shared_ptr<HeadlessWebView> headless(const std::shared_ptr<WebView>& v) {
        return std::dynamic_pointer_cast<HeadlessWebView>(v);
    }

    TempDir tmp;
    // Declared before scoped and hub, which take it at construction; the reverse order of
    // destruction keeps it alive until both members are gone.
    MainLoop loop;
    ScopedMainLoop scoped;
    LogCapture logs;
    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<HeadlessWebViewFactory> webViews = std::make_shared<HeadlessWebViewFactory>();
    std::shared_ptr<HeadlessScreens> screens = std::make_shared<HeadlessScreens>();
    std::shared_ptr<HeadlessInputState> input = std::make_shared<HeadlessInputState>();
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<BroadcastHub> hub =
        std::make_shared<BroadcastHub>(std::make_shared<LocalNotificationCenter>(), &loop);
    // Null until the constructor body fills it. A test that needs an incomplete platform changes a
    // copy.
    std::shared_ptr<WebPlatform> platform;
};

}  // namespace qiro::test
