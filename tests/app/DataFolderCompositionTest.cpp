/*
 * Runs the data-folder and module wiring end to end: services are built over a temporary folder,
 * installed into the common action services, and then driven by name through a sealed action
 * router. Desktop effects such as the clipboard, file reveal and colour picking go to doubles that
 * the test reads back, while the folder move uses the real POSIX file operations. The move
 * finishes on another queue, so the test waits for it before looking at the settings and events.
 */
#include "app/ActionComposition.h"
#include "app/DataFolderComposition.h"

#include "core/Dispatch.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataMigrationService.h"
#include "foundation/ExportLocationService.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/headless/HeadlessApplication.h"
#include "platform/headless/HeadlessBookmarks.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessDesktopTools.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/HeadlessLoginItem.h"
#include "platform/headless/HeadlessScreens.h"
#include "platform/linux/PosixFileOperations.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace qiro {
namespace {

// The root's data-folder slot moves a folder on the migration's own queue; the module slot serves the tools and
// update groups and leaves the other groups unimplemented.
TEST(DataFolderComposition, WiresTheDataFolderAndModuleSlots) {
    test::TempDir tmp;
    MainLoop loop(MainLoop::ClockMode::Virtual);
    ScopedMainLoop guard(loop);
    HeadlessEnvironment env(tmp.path().string());
    // Puts the base inside the temporary folder, which is why the default data folder further down
    // is base/Qiro.data.
    env.set("QIRO_USER_DATA_DIR", (tmp / "base").string());
    auto folders = std::make_shared<HeadlessUserFolders>();
    auto events = std::make_shared<RecordingEventSink>();
    const HostServices services = HostProcess::buildServices(env, *folders, events);
    FolderAccessServices folderAccess;
    folderAccess.exportLocation = std::make_shared<ExportLocationService>(services.settings, folders, nullptr, nullptr);
    folderAccess.bookmarks = std::make_shared<BookmarkService>(
        services.localKv, services.settings, std::make_shared<HeadlessBookmarks>(), nullptr, tmp.path());
    ActionPlatform platform{folders,
                            std::make_shared<HeadlessLoginItem>(),
                            nullptr,
                            nullptr,
                            std::make_shared<HeadlessApplication>(),
                            std::make_shared<HeadlessScreens>(),
                            std::make_shared<LocalNotificationCenter>()};
    auto common = makeCommonActionServices(services, folderAccess, platform, loop);
    auto clipboard = std::make_shared<HeadlessClipboard>();
    auto revealer = std::make_shared<RecordingFileRevealer>();
    auto sampler = std::make_shared<ScriptedColorSampler>();
    // Picking a colour needs a user. With the start refused, the action answers null at once and
    // the test need not supply a colour.
    sampler->setRefuseStart(true);
    const DataFolderServices installed =
        installDataFolder(services, folderAccess.bookmarks, std::make_shared<PosixFileOperations>(), clipboard,
                          revealer, sampler, env, loop, *common);
    EXPECT_EQ(&DataMigrationService::shared(), installed.migration.get());
    auto router = ActionRouter::makeSealed({commonActionsRegistrar(common)});
    const auto names = router->names();
    // Gives a name's position in the router's list, or the list's size when it is absent. The
    // order checks therefore also prove that the left-hand name is registered, as the size is not
    // less than any position.
    const auto at = [&](const std::string& name) {
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_LT(at("appToggleDockIcon"), at("appCheckBaseDataDir"));
    EXPECT_LT(at("appCheckBaseDataDir"), at("appUseDefaultBaseDataDir"));
    EXPECT_LT(at("toolsCopyText"), at("appSkipVersion"));
    // The position equals the size, so this action is not registered at all.
    EXPECT_EQ(at("ocrRecognize"), static_cast<long>(names.size()));

    // Turns a callback-style action into a plain return value by running the loop until it is
    // idle. An action that has not answered by then yields the "pending" failure, so the test
    // fails instead of hanging. The callback writes to a local by reference, so actions called
    // this way must answer before the loop goes idle.
    auto call = [&](const std::string& name, const Json& args) {
        std::optional<ActionOutcome> out;
        router->call(name, args, {}, [&](ActionOutcome o) { out = std::move(o); });
        loop.runUntilIdle();
        return out.value_or(ActionOutcome::failure(ActionError::runtime("pending")));
    };
    EXPECT_EQ(call("toolsCopyText", {"hi"}).value, Json(true));
    EXPECT_EQ(clipboard->text(), "hi");
    EXPECT_EQ(call("toolsPickColor", Json::array()).value, Json(nullptr)) << "the sampler refuses to start";
    // The refused attempt still counts as a start, which shows that the action reached the
    // sampler.
    EXPECT_EQ(sampler->starts(), 1);
    EXPECT_TRUE(call("toolsShowItemInFolder", {"/tmp/a.png"}).ok());
    EXPECT_EQ(revealer->revealed(), std::vector<std::filesystem::path>{"/tmp/a.png"});
    EXPECT_TRUE(call("toolsGetFontList", Json::array()).value->is_array());

    const auto defaultDir = tmp / "base/Qiro.data";
    // Creates the source folder first, so that the move has something to work on.
    services.paths->ensureDirectories(defaultDir);
    const auto target = tmp / "moved/Qiro.data";
    // Success here does not yet mean the move is over, hence the wait below. The assertion is
    // fatal because the later checks mean nothing if the request was refused.
    ASSERT_TRUE(call("appSetBaseDataDir", {target.string()}).ok());
    // The migration runs on its own serial queue; the service's destruction waits for it.
    while (installed.migration->isMigrating()) std::this_thread::yield();
    // The setting names the new folder once the move has finished, and the last event reports the
    // phase "done".
    EXPECT_EQ(services.settings->get("base_data_dir"), Json(target.string()));
    EXPECT_EQ(events->events().back().event, "data_dir_migration");
    EXPECT_EQ(events->events().back().args.at(0).at("phase"), "done");
    // Clears the shared instance only. The local installed still refers to the service and, being
    // declared later, is destroyed before the loop and the temporary folder.
    DataMigrationService::setShared(nullptr);
}

}  // namespace
}  // namespace qiro
