#include "foundation/ExportLocationService.h"

#include "core/FileIO.h"
#include "foundation/BookmarkService.h"
#include "foundation/LocalKvService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessBookmarks.h"
#include "platform/headless/HeadlessDialogs.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/linux/ProcessEnvironment.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

class ExportLocationTest : public ::testing::Test {
protected:
    // The member initialisers below run before this body, so the two services that depend on them
    // are built here.
    ExportLocationTest() {
        folders->downloadsFolder = "/home/u/Downloads";
        bookmarks = std::make_shared<BookmarkService>(kv, settings, platform, nullptr, "/home/u");
        service = std::make_shared<ExportLocationService>(settings, folders, chooser, bookmarks);
    }
    // Declaration order matters: the initialisers of settings and kv use tmp and events, which
    // must already exist.
    test::TempDir tmp;
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    std::shared_ptr<SettingsService> settings = std::make_shared<SettingsService>(tmp.path(), events);
    std::shared_ptr<LocalKvService> kv = std::make_shared<LocalKvService>(tmp.path());
    std::shared_ptr<HeadlessBookmarks> platform = std::make_shared<HeadlessBookmarks>();
    std::shared_ptr<HeadlessUserFolders> folders = std::make_shared<HeadlessUserFolders>();
    std::shared_ptr<HeadlessFolderChooser> chooser = std::make_shared<HeadlessFolderChooser>();
    std::shared_ptr<BookmarkService> bookmarks;
    std::shared_ptr<ExportLocationService> service;
};

TEST_F(ExportLocationTest, FallsBackToDownloads) {
    EXPECT_EQ(service->currentExportLocation(), "/home/u/Downloads") << "never set";
    settings->set("export_location", "");
    EXPECT_EQ(service->currentExportLocation(), "/home/u/Downloads");
    // A number is the wrong type for this setting and is passed over rather than converted to
    // text.
    settings->set("export_location", 42);
    EXPECT_EQ(service->currentExportLocation(), "/home/u/Downloads");
    settings->set("export_location", "/srv/shots");
    EXPECT_EQ(service->currentExportLocation(), "/srv/shots");
    settings->set("export_location", "");
    // Takes away the last fallback, so the service has to report that it has no location.
    folders->downloadsFolder.reset();
    EXPECT_EQ(service->currentExportLocation(), std::nullopt);
}

TEST_F(ExportLocationTest, DownloadsComesFromTheXdgUserFolders) {
    HeadlessEnvironment env(tmp.path().string());
    XdgUserFolders xdg(env);
    EXPECT_EQ(xdg.downloads(), tmp.path() / "Downloads") << "without user-dirs.dirs";
    fs::create_directories(tmp / ".config");
    writeWholeFile(tmp / ".config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n");
    // The same xdg object answered differently before the file existed, so the first result is not
    // cached.
    EXPECT_EQ(xdg.downloads(), tmp.path() / "Telechargements");
    auto real = std::make_shared<ExportLocationService>(settings, std::make_shared<XdgUserFolders>(env), chooser,
                                                        bookmarks);
    EXPECT_EQ(real->currentExportLocation(), (tmp.path() / "Telechargements").string());
}

TEST_F(ExportLocationTest, CancellingChangesNothing) {
    // The outer optional tells whether the callback ran, the inner one what it delivered. A single
    // optional could not tell a cancel from a callback that was never called.
    std::optional<std::optional<std::string>> answer;
    service->chooseExportLocation([&](std::optional<std::string> p) { answer = p; });
    ASSERT_EQ(chooser->shown.size(), 1u);
    const auto& o = chooser->shown[0].options;
    EXPECT_FALSE(o.canChooseFiles);
    EXPECT_TRUE(o.canChooseDirectories);
    EXPECT_FALSE(o.allowsMultipleSelection);
    EXPECT_TRUE(o.canCreateDirectories);
    EXPECT_EQ(o.prompt, "Choose");
    chooser->answer(0, {});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(events->events().empty());
    EXPECT_EQ(kv->read("bookmarks"), Json::object());
    EXPECT_EQ(settings->get("export_location"), Json(""));
}

TEST_F(ExportLocationTest, ChosenFolderIsStoredAnnouncedAndBookmarked) {
    std::optional<std::string> answer;
    service->chooseExportLocation([&](std::optional<std::string> p) { answer = p; });
    chooser->answer(0, {"/srv/shots"});
    EXPECT_EQ(answer, "/srv/shots");
    EXPECT_EQ(settings->get("export_location"), Json("/srv/shots"));
    ASSERT_FALSE(events->events().empty());
    EXPECT_EQ(events->events().back().event, "settings_updated");
    // The bookmark must show up both as a stored entry, under a key derived from the path, and
    // among the folders being accessed.
    EXPECT_TRUE(kv->get("bookmarks", BookmarkService::bookmarkKey("/srv/shots")));
    EXPECT_EQ(bookmarks->accessing().count("/srv/shots"), 1u);
    EXPECT_EQ(service->currentExportLocation(), "/srv/shots");
}

}  // namespace
}  // namespace qiro
