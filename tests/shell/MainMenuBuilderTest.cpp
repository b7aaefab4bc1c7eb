/*
 * Builds the main menu into a headless host and checks its layout, what choosing an item does, and
 * how missing collaborators or another language change it. build hands the menu to the host;
 * choosing through the host then ends in a recorder: the event journal, the coordinator, the
 * host's list of standard actions or the URL opener. The update check is put off to the main loop,
 * so it needs runUntilIdle before its effect shows.
 */
#include "MenuSnapshot.h"
#include "ShellFixture.h"
#include "foundation/LocalizationService.h"
#include "platform/headless/HeadlessMainMenuHost.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "shell/MainMenuBuilder.h"
#include "support/RecordingAppCoordinator.h"

namespace qiro::test {
namespace {

class MainMenuTest : public ::testing::Test, public ShellFixture {
protected:
    // An empty check stands for a build without an updater, and base decides whether the web items
    // are enabled. The loop goes in as a plain pointer to the fixture's own, so it must outlive
    // whatever uses it.
    MainMenuBuilder makeBuilder(std::function<void()> check, std::string base = "https://qiro.example") {
        MainMenuBuilder::Collaborators c;
        c.host = host;
        c.strings = strings;
        c.events = events;
        c.urlOpener = opener;
        c.checkForUpdates = std::move(check);
        c.websiteBase = std::move(base);
        c.loop = &loop;
        return MainMenuBuilder(c);
    }
    std::shared_ptr<HeadlessMainMenuHost> host = std::make_shared<HeadlessMainMenuHost>();
    // Reads the locale through a callback instead of a copied value, so setting it and calling
    // reload switches the language of the same service.
    std::shared_ptr<LocalizationService> strings =
        std::make_shared<LocalizationService>([s = settings] { return s->get("locale"); });
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<RecordingAppCoordinator> coordinator = std::make_shared<RecordingAppCoordinator>();
    // Declared after coordinator because members are initialised in declaration order and this one
    // uses it. The builder is not given the coordinator, yet showSettings and showHistory reach
    // it.
    ScopedCoordinator scopedCoordinator{coordinator};
};

TEST_F(MainMenuTest, Snapshot) {
    makeBuilder([] {}).build();
    // Lines ending in a name such as hide: are standard actions; lines without one run the item's
    // own code. Top-level items end in a bare bar, since they open a submenu and have an empty
    // action.
    EXPECT_EQ(describeMenu(*host->mainMenu()), (std::vector<std::string>{
                                                   "Qiro||||on|",
                                                   "  About||||on",
                                                   "  ---",
                                                   "  Settings|,|cmd||on",
                                                   "  ---",
                                                   "  Hide|h|cmd||on|hide:",
                                                   "  Hide Others|h|opt cmd||on|hideOtherApplications:",
                                                   "  UnHide||||on|unhideAllApplications:",
                                                   "  ---",
                                                   "  Quit|q|cmd||on|terminate:",
                                                   "File||||on|",
                                                   "  Capture Fullscreen||||on",
                                                   "  Capture Window||||on",
                                                   "  Capture Area||||on",
                                                   "Edit||||on|",
                                                   "  Undo|z|cmd||on",
                                                   "  Redo|z|shift cmd||on",
                                                   "  ---",
                                                   "  Cut|x|cmd||on|cut:",
                                                   "  Copy|c|cmd||on|copy:",
                                                   "  Paste|v|cmd||on|paste:",
                                                   "  Delete||||on|delete:",
                                                   "  Select All|a|cmd||on|selectAll:",
                                                   "View||||on|",
                                                   "  History|h|shift cmd||on",
                                                   "  ---",
                                                   "  Zoom In|+|cmd||on",
                                                   "  Zoom Out|-|cmd||on",
                                                   "  Zoom to 1:1|1|cmd||on",
                                                   "  Zoom to fit|2|cmd||on",
                                                   "  ---",
                                                   "  Toggle Full Screen|f|ctrl cmd||on|toggleFullScreen:",
                                                   "Window||||on|",
                                                   "  Close|w|cmd||on|performClose:",
                                                   "  Minimize|m|cmd||on|performMiniaturize:",
                                                   "  Zoom||||on|performZoom:",
                                                   "Help||||on|",
                                                   "  Check Update||||on",
                                                   "  ---",
                                                   "  Feedback||||on",
                                                   "  Homepage||||on",
                                               }));
    // Window and Help are also given to the host by themselves, and must be the very submenus at
    // positions 4 and 5, not copies.
    EXPECT_EQ(host->windowsMenu(), host->mainMenu()->items()[4]->submenu());
    EXPECT_EQ(host->helpMenu(), host->mainMenu()->items()[5]->submenu());
}

TEST_F(MainMenuTest, ItemsBroadcastActOrGoToTheFirstResponder) {
    int checks = 0;
    // The builder is a temporary and is gone after this statement, before the first item is
    // chosen, so the items have to keep what they need themselves.
    makeBuilder([&checks] { ++checks; }).build();
    struct Pick {
        size_t menu, item;
    };
    // Positions count separators: in Edit, Undo is 0, Redo 1, a separator 2 and Cut 3, so Copy is
    // 4. The picks are grouped by outcome: six broadcasts, two coordinator requests, three
    // standard actions, two web addresses.
    for (Pick p : {Pick{0, 0}, Pick{1, 2}, Pick{2, 0}, Pick{2, 1}, Pick{3, 2}, Pick{3, 5}, Pick{0, 2}, Pick{3, 0},
                   Pick{0, 4}, Pick{2, 4}, Pick{4, 0}, Pick{5, 2}, Pick{5, 3}}) {
        EXPECT_TRUE(host->choose(p.menu, p.item));
    }
    EXPECT_EQ(take(), (std::vector<std::string>{"emit show_about [] __native__", "emit to_capture_area [] __native__",
                                                "emit undo [] __native__", "emit redo [] __native__",
                                                "emit zoom_in [] __native__", "emit zoom_to_fit [] __native__"}));
    EXPECT_EQ(coordinator->requests(), (std::vector<std::string>{"showSettings", "showHistory"}));
    EXPECT_EQ(host->standardActions(), (std::vector<std::string>{"hide:", "copy:", "performClose:"}));
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://qiro.example/contact", "https://qiro.example"}));
    EXPECT_TRUE(host->choose(5, 0));
    EXPECT_EQ(checks, 0);  // after a hop to the main loop
    loop.runUntilIdle();
    EXPECT_EQ(checks, 1);
}

// A build without an updater or a web site shows its Help items disabled.
TEST_F(MainMenuTest, WithoutUpdaterOrAddressHelpItemsAreDisabledAndRebuildsFollowTheLanguage) {
    struct Case {
        bool updater;
        std::string base;
        std::vector<std::string> help;
    };
    const std::vector<Case> cases = {
        {false, "https://qiro.example", {"Check Update|off", "Feedback|on", "Homepage|on"}},
        {true, "", {"Check Update|on", "Feedback|off", "Homepage|off"}},
        {true, "http://plain.example", {"Check Update|on", "Feedback|off", "Homepage|off"}},
        {true, "https://", {"Check Update|on", "Feedback|off", "Homepage|off"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        makeBuilder(c.updater ? std::function<void()>([] {}) : std::function<void()>(), c.base).build();
        std::vector<std::string> help;
        for (const auto& item : host->helpMenu()->items()) {
            if (!item->isSeparator()) help.push_back(item->title() + (item->isEnabled() ? "|on" : "|off"));
        }
        EXPECT_EQ(help, c.help);
        // Run anyway, a disabled one does nothing.
        const size_t before = opener->opened().size();
        // Calls the items directly, past the host. With the web items on, two addresses open,
        // Feedback and Homepage; otherwise the count stays where it was.
        for (const auto& item : host->helpMenu()->items()) item->invoke();
        loop.runUntilIdle();
        EXPECT_EQ(opener->opened().size() - before, c.help[1] == "Feedback|on" ? 2u : 0u);
    }
    // The new locale must be stored before reload reads it, and the menu is built after that to
    // pick up the titles. The shortcut stays h although the title is translated.
    settings->set("locale", "de");
    strings->reload();
    makeBuilder({}).build();
    EXPECT_EQ(host->mainMenu()->items()[3]->submenu()->items()[0]->title(), "Verlauf");
    EXPECT_EQ(host->mainMenu()->items()[3]->submenu()->items()[0]->keyEquivalent(), "h");
}

}  // namespace
}  // namespace qiro::test
