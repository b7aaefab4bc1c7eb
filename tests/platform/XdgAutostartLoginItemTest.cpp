/*
 * Checks the autostart entry from its quoted command line to the file on disk, then the lookup of
 * the user's folders. Registering writes a desktop entry, the enabled state is read back from that
 * file's content, and unregistering deletes it. Temporary directories and a HeadlessEnvironment
 * stand in for the real home.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "core/Error.h"
#include "core/FileIO.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/linux/ProcessEnvironment.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;

TEST(XdgAutostart, ExecValueQuotesThePathForADesktopEntry) {
    struct Case {
        std::string program;
        std::string exec;
    };
    // Two layers of escaping apply in order. Exec quoting puts a backslash before a quote, dollar,
    // backtick or backslash, then the desktop entry's string escaping doubles each backslash, so
    // one backslash ends up as four. A newline is escaped only in the second layer and keeps a
    // single backslash. A percent sign is doubled because a single one starts a field code.
    const std::vector<Case> cases = {
        {"/usr/bin/qiro", R"("/usr/bin/qiro")"},
        {"/opt/my apps/qiro", R"("/opt/my apps/qiro")"},
        {R"(/opt/a"b/qiro)", R"("/opt/a\\"b/qiro")"},
        {"/opt/$HOME/`x`/qiro", R"("/opt/\\$HOME/\\`x\\`/qiro")"},
        {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
        {"/opt/100%/qiro", R"("/opt/100%%/qiro")"},
        {"/opt/new\nline\ttab", R"("/opt/new\nline\ttab")"},
    };
    for (const auto& c : cases) EXPECT_EQ(XdgAutostartLoginItem::execValue(c.program), c.exec) << c.program;
}

TEST(XdgAutostart, FolderFollowsXdgConfigHome) {
    HeadlessEnvironment env("/home/u");
    EXPECT_EQ(XdgAutostartLoginItem::autostartDirectory(env), fs::path("/home/u/.config/autostart"));
    // A relative XDG_CONFIG_HOME is ignored, so the folder stays under the home directory.
    env.set("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(XdgAutostartLoginItem::autostartDirectory(env), fs::path("/home/u/.config/autostart"));
    env.set("XDG_CONFIG_HOME", "/cfg");
    EXPECT_EQ(XdgAutostartLoginItem::autostartDirectory(env), fs::path("/cfg/autostart"));
    EXPECT_TRUE(XdgAutostartLoginItem::currentExecutable().is_absolute());
}

TEST(XdgAutostart, OnOffHiddenAndFailures) {
    test::TempDir tmp;
    const fs::path dir = tmp / "autostart";
    XdgAutostartLoginItem item(dir, "/opt/my apps/qiro");
    // The autostart folder does not exist yet: this must read as off, and registering has to
    // create the folder.
    EXPECT_FALSE(item.isEnabled());
    item.registerItem();
    EXPECT_TRUE(item.isEnabled());
    EXPECT_EQ(readWholeFile(item.entryPath()), "[Desktop Entry]\nType=Application\nName=Qiro\n"
                                               "Exec=\"/opt/my apps/qiro\"\nTerminal=false\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "no temporary left";

    // The user switched the entry off in a session manager.
    writeWholeFile(item.entryPath(), "[Desktop Entry]\nExec=qiro\nHidden = true\n");
    // The entry still exists, so the state comes from its content, and spaces around the equals
    // sign are accepted.
    EXPECT_FALSE(item.isEnabled());
    writeWholeFile(item.entryPath(), "[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n");
    EXPECT_TRUE(item.isEnabled()) << "only the main group counts";

    item.unregisterItem();
    EXPECT_FALSE(fs::exists(item.entryPath()));
    // Removing an entry that is already gone is not an error.
    EXPECT_NO_THROW(item.unregisterItem());

    // A regular file in the parent's place makes creating the folder fail whatever the user's
    // permissions are.
    writeWholeFile(tmp / "file", "");
    XdgAutostartLoginItem blocked(tmp / "file/autostart", "/opt/qiro");
    EXPECT_THROW(blocked.registerItem(), ErrorException);
    EXPECT_FALSE(blocked.isEnabled());
    // The folder is usable here, so the empty program path alone causes the failure.
    XdgAutostartLoginItem unknown(dir, "");
    EXPECT_THROW(unknown.registerItem(), ErrorException);
}

TEST(XdgUserFolders, DesktopAndPicturesFromUserDirs) {
    test::TempDir tmp;
    HeadlessEnvironment env(tmp.path().string());
    // Built before the variable and the file are set, yet the later calls see both, so lookups
    // must not be cached.
    XdgUserFolders xdg(env);
    EXPECT_EQ(xdg.desktop(), tmp / "Desktop") << "without user-dirs.dirs";
    EXPECT_EQ(xdg.pictures(), tmp / "Pictures");
    fs::create_directories(tmp / "cfg");
    env.set("XDG_CONFIG_HOME", (tmp / "cfg").string());
    writeWholeFile(tmp / "cfg/user-dirs.dirs", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
                                               "XDG_PICTURES_DIR=\"/srv/images\"\nXDG_DOWNLOAD_DIR=\"$HOME\"\n");
    EXPECT_EQ(xdg.desktop(), tmp / "Bureau");
    EXPECT_EQ(xdg.pictures(), fs::path("/srv/images"));
    EXPECT_EQ(xdg.downloads(), tmp / "Downloads") << "a folder equal to home means unset";
}

}  // namespace
}  // namespace qiro
