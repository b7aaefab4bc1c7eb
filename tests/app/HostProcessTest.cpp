#include "app/DesktopComposition.h"
#include "app/FolderAccessComposition.h"
#include "app/HostProcess.h"
#include "core/EventSink.h"
#include "foundation/BookmarkService.h"
#include "foundation/DataDirAccessAlertPresenter.h"
#include "foundation/DataDirAccessReporter.h"
#include "foundation/ExportLocationService.h"
#include "foundation/LocalKvService.h"
#include "foundation/PathService.h"
#include "foundation/SessionKvService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "support/TempDir.h"
#include "web/QiroFileSchemeHandler.h"
#include "web/WebViewRoute.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qiro {
namespace {

namespace fs = std::filesystem;

// Keeps the announced setting keys in the order they arrive and drops emitted events, so a test
// can compare `announced` with the keys it set.
class ChangedKeys final : public EventSink {
public:
    void emit(const std::string&, const Json&, const Json&, const std::optional<std::string>&) override {}
    void broadcastSettingsUpdated(const std::vector<std::string>& keys) override {
        announced.insert(announced.end(), keys.begin(), keys.end());
    }
    std::vector<std::string> announced;
};

// Every file below `root`, relative to it.
std::vector<std::string> filesBelow(const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        // Only regular files count. An empty folder does not show up here, which is why the first
        // test asks about the home folder separately.
        if (entry.is_regular_file()) out.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

// The composition root over a temporary data home: what it builds, where the stores write, and what it installs.
class HostProcessTest : public ::testing::Test {
protected:
    HostProcessTest() {
        // These are only paths. Neither folder is created here, so if one exists later, the code
        // under test made it.
        folders_.appSupport = dir_ / "data-home";
        folders_.homeFolder = dir_ / "home";
    }

    // Declared first because the initializer of env_ builds its paths from it.
    test::TempDir dir_;
    HeadlessEnvironment env_{(dir_ / "home").string(), (dir_ / "tmp").string()};
    HeadlessUserFolders folders_;
    std::shared_ptr<ChangedKeys> events_ = std::make_shared<ChangedKeys>();
};

TEST_F(HostProcessTest, BuildsTheStoresInTheBaseFolderAndInstallsNothing) {
    // Another test in the same process may already have installed a PathService, so the check
    // compares before and after instead of expecting null.
    const auto installedPaths = PathService::sharedIfInstalled();
    const HostServices services = HostProcess::buildServices(env_, folders_, events_);
    EXPECT_EQ(PathService::sharedIfInstalled(), installedPaths);

    EXPECT_EQ(services.userDataDir, dir_ / "data-home" / "Qiro");
    ASSERT_TRUE(services.settings && services.paths && services.localKv && services.sessionKv);
    EXPECT_EQ(services.events, events_);
    // With no base folder chosen in the settings, the base is the default one, which lies directly
    // below the user data folder.
    EXPECT_EQ(services.paths->baseDataDir(), services.paths->defaultDataDir());
    EXPECT_EQ(services.paths->defaultDataDir().parent_path(), services.userDataDir);

    // The settings announce through the given sink; both stores write below the base folder and nowhere else.
    services.settings->set("locale", "de");
    EXPECT_EQ(events_->announced, std::vector<std::string>{"locale"});
    EXPECT_EQ(services.settings->get("locale"), Json("de"));
    ASSERT_TRUE(services.localKv->set("notes", "k", 1));
    EXPECT_EQ(services.localKv->get("notes", "k"), Json(1));
    const auto files = filesBelow(dir_.path());
    // Without this check the loop below would pass on an empty list.
    EXPECT_FALSE(files.empty());
    // rfind with position 0 tests only the start of the string: "data-home/Qiro/x" gives 0, while
    // "home/x" gives npos and fails.
    for (const auto& file : files) EXPECT_EQ(file.rfind("data-home/Qiro/", 0), 0u) << file;
    EXPECT_FALSE(fs::exists(dir_ / "home"));
}

TEST_F(HostProcessTest, TheUserDataDirVariableMovesTheBaseFolder) {
    // Set before buildServices, which reads it. The folder is used as given, with no "Qiro" added
    // below it as in the default case.
    env_.set("QIRO_USER_DATA_DIR", (dir_ / "elsewhere").string());
    const HostServices services = HostProcess::buildServices(env_, folders_, events_);
    EXPECT_EQ(services.userDataDir, dir_ / "elsewhere");
    services.settings->set("theme", "dark");
    for (const auto& file : filesBelow(dir_.path())) EXPECT_EQ(file.rfind("elsewhere/", 0), 0u) << file;
}

TEST_F(HostProcessTest, InstallingMakesTheBuiltServicesTheSharedOnes) {
    const HostServices services = HostProcess::buildServices(env_, folders_, events_);
    HostProcess::installShared(services);
    const FolderAccessServices access =
        installFolderAccess(services, std::make_shared<HeadlessUserFolders>(folders_), std::nullopt, nullptr, nullptr);

    // Addresses are compared, not contents, so a shared instance that was merely an equal copy
    // would fail.
    EXPECT_EQ(&SettingsService::shared(), services.settings.get());
    EXPECT_EQ(&PathService::shared(), services.paths.get());
    EXPECT_EQ(&LocalKvService::shared(), services.localKv.get());
    EXPECT_EQ(&SessionKvService::shared(), services.sessionKv.get());
    EXPECT_EQ(&QiroFileSchemeHandler::shared(), access.fileScheme.get());
    EXPECT_EQ(&BookmarkService::shared(), access.bookmarks.get());
    EXPECT_EQ(&ExportLocationService::shared(), access.exportLocation.get());
    // The cast brings the alert pointer to the reporter type first, because converting to a base
    // can change the address.
    EXPECT_EQ(&DataDirAccessReporter::shared(), static_cast<DataDirAccessReporter*>(access.accessAlert.get()));

    // A folder granted through the bookmarks becomes a root the file scheme serves.
    const fs::path granted = dir_ / "granted";
    fs::create_directories(granted);
    access.bookmarks->saveBookmark(granted);
    EXPECT_TRUE(access.bookmarks->startAccessing(granted.string()));
    const auto roots = access.fileScheme->allowedRoots();
    // The roots are compared in resolved form; if the temporary directory is reached through a
    // link, the unresolved path would not match.
    EXPECT_NE(std::find(roots.begin(), roots.end(), fs::weakly_canonical(granted).string()), roots.end());
    // The granted folder holds no files and so adds nothing to this list; whatever the bookmarks
    // saved must lie below the base folder.
    for (const auto& file : filesBelow(dir_.path())) EXPECT_EQ(file.rfind("data-home/Qiro/", 0), 0u) << file;
}

// The page addresses are built from the resource folder: a relative QIRO_RESOURCE_DIR is taken from the working
// folder, so the address holds a path ("qiro-file:///...") rather than a host name.
TEST_F(HostProcessTest, TheResourceFolderIsAbsolute) {
    const fs::path cwd = fs::current_path();
    // Covers a plain relative name, one with dots and a trailing slash, and an absolute path. Path
    // comparison goes by element, and the trailing slash counts as an empty last one, so the
    // second case expects "pages/" and not "pages".
    const std::pair<std::string, fs::path> cases[] = {
        {"pages", cwd / "pages"},
        {"./a/../pages/", cwd / "pages/"},
        {(dir_ / "resources").string(), dir_ / "resources"},
    };
    for (const auto& [set, expected] : cases) {
        env_.set("QIRO_RESOURCE_DIR", set);
        const fs::path dir = resolveResourceDir(env_);
        EXPECT_EQ(dir, expected) << set;
        const auto url = pageUrl(webIndexFile(dir), WebViewRoute{"#/start", std::nullopt, std::nullopt});
        ASSERT_TRUE(url) << set;
        EXPECT_EQ(url->rfind("qiro-file:///", 0), 0u) << *url;
    }
}

}  // namespace
}  // namespace qiro
