/*
 * Checks the composed action router end to end over headless platform pieces: host services are
 * built on a temporary folder, wired into the common actions, and called by name. Having no
 * presenter and no chooser is part of the setup, so the last two calls show what an action answers
 * when there is nobody to ask.
 */
#include "app/ActionComposition.h"

#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "foundation/BookmarkService.h"
#include "foundation/ExportLocationService.h"
#include "foundation/PathService.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessLoginItem.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/LocalNotificationCenter.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

namespace qiro {
namespace {

TEST(ActionComposition, TheRootsRouterServesTheCommonActionsOverItsServices) {
    test::TempDir tmp;
    // Virtual time and runUntilIdle() let queued work finish inside the test without waiting on a
    // real clock.
    MainLoop loop(MainLoop::ClockMode::Virtual);
    ScopedMainLoop guard(loop);
    HeadlessEnvironment env(tmp.path().string());
    // Must be set before buildServices(), which is given this environment.
    env.set("QIRO_USER_DATA_DIR", (tmp / "base").string());
    auto folders = std::make_shared<HeadlessUserFolders>();
    folders->picturesFolder = tmp / "pics";
    const HostServices services = HostProcess::buildServices(env, *folders, std::make_shared<RecordingEventSink>());
    FolderAccessServices folderAccess;
    folderAccess.exportLocation = std::make_shared<ExportLocationService>(services.settings, folders, nullptr, nullptr);
    folderAccess.bookmarks = std::make_shared<BookmarkService>(services.localKv, services.settings, nullptr, nullptr,
                                                               tmp.path());
    ActionPlatform platform{folders, std::make_shared<HeadlessLoginItem>(), nullptr, nullptr,
                            std::make_shared<HeadlessApplication>(), std::make_shared<HeadlessScreens>(),
                            std::make_shared<LocalNotificationCenter>()};
    auto router = ActionRouter::makeSealed(
        {commonActionsRegistrar(makeCommonActionServices(services, folderAccess, platform, loop))});

    // Turns the callback style into a return value: the outcome is picked up while the loop
    // drains, and one that has not arrived by then becomes the failure "pending". The callback
    // holds a reference to `out`, so it must not run after this returns.
    auto call = [&](const std::string& name, const Json& args) {
        std::optional<ActionOutcome> out;
        router->call(name, args, {}, [&](ActionOutcome o) { out = std::move(o); });
        loop.runUntilIdle();
        return out.value_or(ActionOutcome::failure(ActionError::runtime("pending")));
    };
    EXPECT_EQ(call("getPath", {"userData"}).value, Json(services.userDataDir.string()));
    EXPECT_EQ(call("getPath", {"pictures"}).value, Json((tmp / "pics").string()));
    EXPECT_EQ(call("confirm", {"no presenter"}).value, Json(false));
    EXPECT_EQ(call("selectPathFromDisk", Json::array()).value, std::nullopt) << "no chooser: cancelled";
}

}  // namespace
}  // namespace qiro
