/*
 * Lets a test send an action through the real router and look at the outcome, with headless
 * objects in place of the platform. The constructor gathers the members into services, router()
 * turns that into a sealed router on first use, start() sends a call and drains the loop, and
 * call() unwraps the finished answer. The members and services point at the same objects, so a
 * test can prepare or inspect exactly what the actions work on. Changes to which objects services
 * holds belong before the first call, because the router is built once and kept.
 */
#pragma once
// The common action registry over the headless platform and stores in a temporary folder, with a virtual-clock
// main loop. call() runs an action as the bridge would and then the loop until idle.
#include "bridge/ActionRouter.h"
#include "bridge/CommonActionRegistry.h"
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "foundation/BookmarkService.h"
#include "foundation/ExportLocationService.h"
#include "foundation/LocalKvService.h"
#include "foundation/PathService.h"
#include "foundation/SessionKvService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessBookmarks.h"
#include "platform/headless/HeadlessDialogs.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessLoginItem.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/headless/HeadlessWindow.h"
#include "platform/LocalNotificationCenter.h"
#include "support/RecordingEventSink.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro::test {

class ActionFixture : public ::testing::Test {
protected:
    // The body runs after every member initializer, so all the objects it wires together exist by
    // then, and guard_ has already installed the loop.
    ActionFixture() : guard_(loop) {
        folders->homeFolder = "/home/u";
        folders->downloadsFolder = "/home/u/Downloads";
        folders->desktopFolder = "/home/u/Desktop";
        folders->picturesFolder = "/home/u/Pictures";
        // Built before ExportLocationService below, which takes this pointer and would otherwise
        // be handed null. The home path matches the homeFolder set above.
        bookmarks = std::make_shared<BookmarkService>(localKv, settings, bookmarkPlatform, nullptr, "/home/u");
        services->settings = settings;
        services->localKv = localKv;
        services->sessionKv = sessionKv;
        services->paths = paths;
        services->userFolders = folders;
        services->exportLocation = std::make_shared<ExportLocationService>(settings, folders, chooser, bookmarks);
        services->bookmarks = bookmarks;
        services->loginItem = loginItem;
        services->alerts = alerts;
        services->chooser = chooser;
        services->application = application;
        services->screens = screens;
        services->notifications = notifications;
        // This is a plain pointer to a fixture member, so a copy of services must not be used
        // after the fixture is gone.
        services->loop = &loop;
    }

    // The sealed router over the services as they are now.
    ActionRouter& router() {
        // Building on first use leaves a test time to adjust services beforehand. The router is
        // sealed, so a test cannot add handlers to it afterwards: registering on a sealed router
        // throws.
        if (!router_) router_ = ActionRouter::makeSealed({commonActionsRegistrar(services)});
        return *router_;
    }

    // Starts the call; the outcome lands in the returned slot once it is answered.
    std::shared_ptr<std::optional<ActionOutcome>> start(const std::string& name, const Json& args = Json::array(),
                                                        const ActionContext& context = {}) {
        // The callback shares ownership of the slot, so an answer that comes after start() has
        // returned still has somewhere to land. An empty optional means the call is pending, and a
        // test may drive the loop further and look again.
        auto slot = std::make_shared<std::optional<ActionOutcome>>();
        router().call(name, args, context, [slot](ActionOutcome o) { *slot = std::move(o); });
        loop.runUntilIdle();
        return slot;
    }

    // Runs the call to its answer (failing the test when it stays pending).
    ActionOutcome call(const std::string& name, const Json& args = Json::array(), const ActionContext& context = {}) {
        auto slot = start(name, args, context);
        EXPECT_TRUE(slot->has_value()) << name << " left pending";
        // EXPECT_TRUE records the failure but does not stop the function, so an empty slot is
        // replaced by a runtime error reading "pending" instead of being dereferenced.
        return slot->value_or(ActionOutcome::failure(ActionError::runtime("pending")));
    }

    // The page's reading of an outcome: the value (null for nothing) or the error text.
    static Json value(const ActionOutcome& o) { return o.ok() ? o.value.value_or(Json(nullptr)) : Json("<error>"); }
    // Success gives the marker "<ok>", just as value() gives "<error>" for a failure, so a wrong
    // kind of outcome shows up as a plain mismatch in the comparison.
    static std::string errorText(const ActionOutcome& o) { return o.error ? o.error->description() : "<ok>"; }

    // Passing std::nullopt for winId gives a context that has a window but no id; leaving it out
    // gives "w1".
    ActionContext contextFor(const std::shared_ptr<Window>& window, std::optional<std::string> winId = "w1") {
        ActionContext context;
        context.window = window;
        context.winId = std::move(winId);
        return context;
    }

    // Only the titled and closable style bits are set; the rest of the chrome keeps its defaults.
    std::shared_ptr<HeadlessWindow> makeWindow(const Rect& frame = {100, 100, 800, 600}) {
        WindowChrome chrome;
        chrome.style = WindowStyle::titled | WindowStyle::closable;
        auto window = windows->makeHeadlessWindow(WindowKind::window, frame, chrome);
        window->setFrame(frame, false);
        return window;
    }

    // Keeps the actions' warn lines out of the test output; tests read them here.
    LogCapture log;
    // Members are destroyed in reverse order: router_, guard_, services and the stores go first,
    // then tmp, loop and log. The loop therefore outlives the raw pointer in services, and the
    // folder outlives the stores opened on it.
    MainLoop loop{MainLoop::ClockMode::Virtual};
    TempDir tmp;
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    // Uses tmp and events while it is being initialized, so both must stay declared above it.
    // PathService below needs settings in the same way.
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(tmp.path(), events);
    std::shared_ptr<PathService> paths = std::make_shared<PathService>(tmp.path(), settings);
    std::shared_ptr<LocalKvService> localKv = std::make_shared<LocalKvService>(tmp.path());
    std::shared_ptr<SessionKvService> sessionKv = std::make_shared<SessionKvService>();
    std::shared_ptr<HeadlessUserFolders> folders = std::make_shared<HeadlessUserFolders>();
    std::shared_ptr<HeadlessBookmarks> bookmarkPlatform = std::make_shared<HeadlessBookmarks>();
    // Null until the constructor body fills it in.
    std::shared_ptr<BookmarkService> bookmarks;
    std::shared_ptr<HeadlessLoginItem> loginItem = std::make_shared<HeadlessLoginItem>();
    std::shared_ptr<HeadlessAlertPresenter> alerts = std::make_shared<HeadlessAlertPresenter>();
    std::shared_ptr<HeadlessFolderChooser> chooser = std::make_shared<HeadlessFolderChooser>();
    std::shared_ptr<HeadlessApplication> application = std::make_shared<HeadlessApplication>();
    std::shared_ptr<HeadlessScreens> screens = std::make_shared<HeadlessScreens>();
    std::shared_ptr<LocalNotificationCenter> notifications = std::make_shared<LocalNotificationCenter>();
    // Not part of services: actions meet these windows through the context that contextFor()
    // builds.
    std::shared_ptr<HeadlessWindowFactory> windows = std::make_shared<HeadlessWindowFactory>();
    std::shared_ptr<CommonActionServices> services = std::make_shared<CommonActionServices>();

private:
    ScopedMainLoop guard_;
    // Empty until router() is first called.
    std::shared_ptr<ActionRouter> router_;
};

}  // namespace qiro::test
