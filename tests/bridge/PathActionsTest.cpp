#include "bridge/ActionFixture.h"
#include "bridge/CommonActions.h"
#include "core/FileIO.h"
#include "platform/linux/XdgAutostartLoginItem.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::ActionFixture;

TEST_F(ActionFixture, GetPathTable) {
    // Names match exactly, so "Home" gives an empty string where "home" gives a path. An unknown
    // or empty name is no error either: it also yields an empty string.
    const std::string user = tmp.path().string();
    struct Case {
        const char* name;
        std::string path;
    };
    auto check = [&](const std::vector<Case>& cases) {
        for (const auto& c : cases) EXPECT_EQ(value(call("getPath", {c.name})), c.path) << c.name;
    };
    check({
        {"userData", user},
        {"tmp", user + "/_qo_tmp"},
        {"temp", user + "/_qo_tmp"},
        {"settings", user + "/_qo_settings/dict/settings.json"},
        {"captures", user + "/Qiro.data/captures"},
        {"presets", user + "/Qiro.data/presets"},
        {"backgrounds", user + "/Qiro.data/backgrounds"},
        {"downloads", "/home/u/Downloads"},
        {"home", "/home/u"},
        {"desktop", "/home/u/Desktop"},
        {"pictures", "/home/u/Pictures"},
        {"Home", ""},
        {"", ""},
        {"documents", ""},
    });
    // A configured base folder takes the place of the Qiro.data folder under user data. Its
    // trailing slash must not be doubled: "/data/shots/" plus captures gives
    // "/data/shots/captures".
    settings->set("base_data_dir", "/data/shots/");
    // A folder the system does not report reads as an empty string, and one reported with a
    // trailing slash loses it.
    folders->desktopFolder.reset();
    folders->picturesFolder = "/home/u/Bilder/";
    check({
        {"captures", "/data/shots/captures"},
        {"backgrounds", "/data/shots/backgrounds"},
        {"desktop", ""},
        {"pictures", "/home/u/Bilder"},
    });
    EXPECT_FALSE(fs::exists("/data/shots")) << "nothing is created";
}

TEST_F(ActionFixture, ChooserInFileAndFolderMode) {
    // The answer arrives in two stages: start only records the request in chooser->shown, and
    // answer(index, paths) later fills the slot that pick points to. The index is the position in
    // shown, so the steps below must answer in the order they open.
    auto pick = start("selectPathFromDisk", {{{"title", "Pick"}, {"saveAuth", 1}}});
    ASSERT_EQ(chooser->shown.size(), 1u);
    EXPECT_FALSE(pick->has_value()) << "pending until the user answers";
    const auto& file = chooser->shown[0].options;
    EXPECT_TRUE(file.canChooseFiles);
    EXPECT_FALSE(file.canChooseDirectories);
    EXPECT_FALSE(file.allowsMultipleSelection);
    EXPECT_EQ(file.title, "Pick");
    EXPECT_EQ(file.directory, std::nullopt);
    EXPECT_TRUE(file.allowedExtensions.empty());
    chooser->answer(0, {"/home/u/Pictures/x.png"});
    ASSERT_TRUE(pick->has_value());
    // has_access is null for a chosen file but true for a chosen folder, as the next round shows,
    // so callers cannot treat it as a plain boolean.
    EXPECT_EQ(value(**pick), Json({{"path", "/home/u/Pictures/x.png"}, {"is_dir", false}, {"has_access", nullptr}}));
    EXPECT_EQ(settings->get("last_dir_path"), Json("/home/u/Pictures"));
    EXPECT_TRUE(bookmarks->lookupBookmarkData("/home/u/Pictures/x.png").has_value()) << "saveAuth 1 reads as true";

    // The text "yes" does not count as true for saveAuth, unlike the number 1 above, so no
    // bookmark is kept for the folder.
    pick = start("selectPathFromDisk", {{{"openType", "dir"}, {"saveAuth", "yes"}}});
    const auto& folder = chooser->shown[1].options;
    EXPECT_FALSE(folder.canChooseFiles);
    EXPECT_TRUE(folder.canChooseDirectories);
    EXPECT_EQ(folder.directory, fs::path("/home/u/Pictures")) << "opens in last_dir_path";
    chooser->answer(1, {"/home/u/Work"});
    EXPECT_EQ(value(**pick), Json({{"path", "/home/u/Work"}, {"is_dir", true}, {"has_access", true}}));
    EXPECT_EQ(settings->get("last_dir_path"), Json("/home/u")) << "the parent, not the folder";
    EXPECT_FALSE(bookmarks->lookupBookmarkData("/home/u/Work").has_value());

    // Emptied here so that the check after the cancelled chooser sees only what this round emits.
    events->clear();
    // An explicit defaultPath wins over the stored last_dir_path, which is still "/home/u" at this
    // point.
    pick = start("selectPathFromDisk", {{{"defaultPath", "/srv"}, {"openType", "DIR"}}});
    EXPECT_EQ(chooser->shown[2].options.directory, fs::path("/srv"));
    EXPECT_TRUE(chooser->shown[2].options.canChooseFiles) << "only \"dir\" chooses folders";
    // An empty path list is how the user's cancel is played. The action still has to finish, with
    // null, or the page would wait for ever.
    chooser->answer(2, {});
    ASSERT_TRUE(pick->has_value());
    EXPECT_EQ(value(**pick), nullptr);
    EXPECT_EQ(settings->get("last_dir_path"), Json("/home/u")) << "cancelling changes nothing";
    EXPECT_TRUE(events->events().empty());

    // Options that are not an object count as none.
    pick = start("selectPathFromDisk", {"dir"});
    EXPECT_TRUE(chooser->shown[3].options.canChooseFiles);
    EXPECT_EQ(chooser->shown[3].options.directory, fs::path("/home/u"));
    chooser->answer(3, {});
}

TEST_F(ActionFixture, ChooserFilterTable) {
    struct Case {
        Json filters;
        std::vector<std::string> extensions;
    };
    // The rows go from accepted to refused. Extensions are lowercased and may hold plus, hyphen
    // and underscore, but one with a dot, space, slash, star or line break is dropped, as is an
    // empty one. In the fourth row a list holding a number loses its "png" too, a bare string is
    // not a list, and only the last filter survives. The fifth row is a single object instead of a
    // list, which yields nothing.
    const std::vector<Case> cases = {
        {{{{"extensions", {"png"}}}, {{"extensions", {"jpg"}}}}, {"png", "jpg"}},
        {{{{"name", "Images"}, {"extensions", {"PNG", "Jpeg", "c++", "tar-gz", "x_y"}}}},
         {"png", "jpeg", "c++", "tar-gz", "x_y"}},
        {{{{"extensions", {".png", "tar.gz", "a b", "", "*", "../x", "png\n"}}}}, {}},
        {{{{"extensions", {"png", 1}}}, {{"extensions", "gif"}}, "webp", {{"extensions", {"webp"}}}}, {"webp"}},
        {{{"extensions", {"png"}}}, {}},
        {Json::array(), {}},
    };
    // Each row is checked twice, on the helper alone and through the action, so the two cannot
    // drift apart. The chooser is answered every time to leave no request pending.
    for (const auto& c : cases) {
        EXPECT_EQ(CommonActions::filterExtensions(c.filters), c.extensions) << c.filters.dump();
        auto pick = start("selectPathFromDisk", {{{"filters", c.filters}}});
        EXPECT_EQ(chooser->shown.back().options.allowedExtensions, c.extensions);
        chooser->answer(chooser->shown.size() - 1, {});
    }
}

TEST_F(ActionFixture, SetLastDirPathTakesOnlyStrings) {
    // These rows must run before any string is stored, because they prove the refusal by the
    // setting still being unset.
    for (const Json& args : {Json::array({42}), Json::array(), Json::array({nullptr})}) {
        EXPECT_EQ(value(call("setLastDirPath", args)), nullptr);
        EXPECT_EQ(settings->get("last_dir_path"), std::nullopt) << args.dump();
    }
    // An empty string is still a string, so it is stored and not treated as missing.
    call("setLastDirPath", {""});
    EXPECT_EQ(settings->get("last_dir_path"), Json(""));
    call("setLastDirPath", {"/srv"});
    EXPECT_EQ(settings->get("last_dir_path"), Json("/srv"));
}

TEST_F(ActionFixture, LaunchAtLoginThroughTheLoginItem) {
    EXPECT_EQ(value(call("getLaunchAtLogin")), false);
    EXPECT_EQ(value(call("setLaunchAtLogin", {1})), nullptr);
    EXPECT_EQ(value(call("getLaunchAtLogin")), true);
    for (const Json& args : {Json::array({"true"}), Json::array()}) {
        // Switched on first each time, so that the later false comes from the call under test and
        // not from the state left before.
        call("setLaunchAtLogin", {true});
        call("setLaunchAtLogin", args);
        EXPECT_EQ(value(call("getLaunchAtLogin")), false) << "false, missing or not a Bool turns it off";
    }
    // A failure reaches the log only: the page still gets null and has to ask again to learn that
    // nothing changed.
    loginItem->setFailure(Error("LaunchAtLogin", -1, "refused by the system"));
    EXPECT_EQ(value(call("setLaunchAtLogin", {true})), nullptr);
    EXPECT_TRUE(log.contains("[WARN][LaunchAtLogin] refused by the system"));
    EXPECT_EQ(value(call("getLaunchAtLogin")), false);

    services->loginItem = nullptr;
    EXPECT_EQ(value(call("setLaunchAtLogin", {true})), nullptr);
    EXPECT_EQ(value(call("getLaunchAtLogin")), false) << "no login item: off";
}

// The real autostart entry on a temporary folder, through the actions.
TEST_F(ActionFixture, AutostartEntryThroughTheActions) {
    // The space in the folder name is deliberate input: the Exec line must put the program path in
    // quotes.
    const fs::path program = tmp / "my apps/qiro";
    const fs::path dir = tmp / "config/autostart";
    services->loginItem = std::make_shared<XdgAutostartLoginItem>(dir, program);
    EXPECT_EQ(value(call("getLaunchAtLogin")), false);
    call("setLaunchAtLogin", {true});
    EXPECT_EQ(value(call("getLaunchAtLogin")), true);
    const auto entry = readWholeFile(dir / "qiro.desktop");
    ASSERT_TRUE(entry);
    // The line breaks on both sides make this match the whole line, so an extra argument after the
    // path would fail it.
    EXPECT_NE(entry->find("\nExec=\"" + program.string() + "\"\n"), std::string::npos) << *entry;
    call("setLaunchAtLogin", {false});
    EXPECT_FALSE(fs::exists(dir / "qiro.desktop"));
    EXPECT_EQ(value(call("getLaunchAtLogin")), false);
    call("setLaunchAtLogin", {false});
    EXPECT_TRUE(log.lines().empty()) << "removing a missing entry is no failure";

    // Unwritable: a file stands where the folder should be (refused even for root).
    writeWholeFile(tmp / "blocked", "");
    services->loginItem = std::make_shared<XdgAutostartLoginItem>(tmp / "blocked/autostart", program);
    EXPECT_EQ(value(call("setLaunchAtLogin", {true})), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(log.lines()[0].rfind("[WARN][LaunchAtLogin] ", 0), 0u) << log.lines()[0];
    EXPECT_EQ(value(call("getLaunchAtLogin")), false);
}

}  // namespace
}  // namespace qiro
