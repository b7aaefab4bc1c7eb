// The screenshot-tool stand-in on its own: its command lines, exit codes, files and display order.
#include "CaptureFixture.h"

#include "platform/displayset/DisplaySet.h"

#include <csignal>

namespace qiro {
namespace {

using test::display;

struct StandIn {
    test::TempDir dir;
    LinuxProcessLauncher launcher;
    std::filesystem::path set = dir / "displays.json";
    LinuxImageCodec codec;

    explicit StandIn(Json displaySet) {
        // The set is taken by value, so adding the log path leaves the caller's copy alone.
        displaySet["log"] = (dir / "log").string();
        writeWholeFile(set, displaySet.dump());
        ::setenv("QIRO_DISPLAY_SET", set.c_str(), 1);
    }
    // Blocks for up to 20 seconds. A timeout comes back as signaled with -1, which no test here
    // expects, so a stuck child fails the comparison instead of hanging the suite.
    ProcessExit run(std::vector<std::string> args) {
        return launcher.launch({test::standInPath().string(), std::move(args)}, [](ProcessExit) {})
            ->waitFor(std::chrono::milliseconds(20000))
            .value_or(ProcessExit{ProcessExit::Reason::signaled, -1});
    }
    std::vector<Json> log() const {
        std::vector<Json> out;
        auto text = readWholeFile(dir / "log").value_or("");
        size_t start = 0;
        // Only text closed by a newline is parsed, so an unfinished last line is left out. A
        // missing log gives an empty list.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            out.push_back(Json::parse(text.substr(start, nl - start)));
        return out;
    }
    // Skips the rig's own two files, so what remains is the output picture or a temporary.
    size_t entries() const {
        size_t n = 0;
        for (auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename() != "log" && e.path().filename() != "displays.json") ++n;
        return n;
    }
};

// Display 1 is primary, 200 x 100 points at scale 2; display 2 starts at its right edge, x = 200,
// at scale 1.
Json basicSet() {
    return Json{{"displays", {display(1, Rect(0, 0, 200, 100), 2, true), display(2, Rect(200, 0, 100, 50), 1)}},
                {"pointer", {0, 0}},
                {"window", {{"frame", {0, 0, 10, 10}}, {"scale", 1}}}};
}

TEST(StandIn, ArgumentTable) {
    StandIn s(basicSet());
    const std::string f = (s.dir / "out.png").string();
    struct Case {
        std::vector<std::string> args;
        int exit;
    };
    // Exit 0 goes with a written file, 1 with a well-formed request that cannot be met, and 2 with
    // a command line that is not accepted. The display number must be plain, so "01" and "+1" are
    // refused, and -R takes whole, possibly negative, coordinates with a size of exactly 1,1.
    const Case cases[] = {
        {{"-W", f}, 0},
        {{"-W", "-x", f}, 0},
        {{"-D", "1", f}, 0},
        {{"-D", "2", "-x", "-C", f}, 0},
        {{"-D", "1", "-C", f}, 0},
        {{"-x", "-D", "2", f}, 0},
        {{"-x", "-D", "1", "-C", f}, 0},
        {{"-R10,20,1,1", f}, 0},
        {{"-R-5,-7,1,1", f}, 0},
        {{"-D", "3", f}, 1},                          // out of range
        {{"-D", "1", (s.dir / "no" / "x.png").string()}, 1},  // no folder
        {{"-D", "0", f}, 2},
        {{"-D", "01", f}, 2},
        {{"-D", "+1", f}, 2},
        {{"-D", "1", "-C", "-x", f}, 2},  // flags out of order
        {{"-x", "-D", "1", "-x", f}, 2},
        {{"-W", "-C", f}, 2},
        {{"-R10,20,2,2", f}, 2},
        {{"-R", f}, 2},
        {{"-R1.5,2,1,1", f}, 2},
        {{"-D", "1"}, 2},  // no file
        {{"-D", "1", "-x"}, 2},
        {{f}, 2},
        {{}, 2},
        {{"-D", "1", f, f}, 2},
    };
    for (const auto& c : cases) {
        // Without this, the file from an earlier accepted case would make a refused one look as if
        // it had written.
        std::filesystem::remove(f);
        const auto exit = s.run(c.args);
        std::string shown;
        for (auto& a : c.args) shown += a + " ";
        EXPECT_EQ(exit, (ProcessExit{ProcessExit::Reason::exited, c.exit})) << shown;
        EXPECT_EQ(std::filesystem::exists(f), c.exit == 0) << shown;
        EXPECT_EQ(s.entries(), c.exit == 0 ? 1u : 0u) << shown;  // never a temporary left
    }
    EXPECT_EQ(s.log().size(), std::size(cases));  // one line per run

    // Display 1: 200 x 100 points at scale 2, written at 144 dpi.
    std::filesystem::remove(f);
    ASSERT_EQ(s.run({"-D", "1", f}).status, 0);
    const auto image = s.codec.decodeFile(f);
    ASSERT_TRUE(image);
    // 200 points x 2 = 400 pixels and 100 x 2 = 200; the density follows the same scale, 72 x 2 =
    // 144.
    EXPECT_EQ(image->width, 400);
    EXPECT_EQ(image->height, 200);
    EXPECT_EQ(s.codec.properties(f)->dpiWidth, 144);
}

TEST(StandIn, WithoutADisplaySetOrWindowItFails) {
    // An empty display list, with neither pointer nor window, leaves both -W and -D without a
    // target.
    StandIn s(Json{{"displays", Json::array()}});
    const std::string f = (s.dir / "out.png").string();
    EXPECT_EQ(s.run({"-W", f}).status, 1);  // nothing to pick: a cancelled selection
    EXPECT_EQ(s.run({"-D", "1", f}).status, 1);
    ::unsetenv("QIRO_DISPLAY_SET");  // the X11 source, here without a display
    ::setenv("DISPLAY", "", 1);
    // Both variables stay changed after this test. Later tests still work because the StandIn
    // constructor sets QIRO_DISPLAY_SET again.
    EXPECT_EQ(s.run({"-D", "1", f}).status, 1);
    EXPECT_FALSE(std::filesystem::exists(f));
}

TEST(StandIn, AKilledRunLeavesNoFile) {
    Json set = basicSet();
    // Index 0 is display 1, the one captured below. The 60 second delay outlasts both 20 second
    // waits, so the child cannot complete the rename before the signal.
    set["displays"][0]["runs"] = {{"screen", {{"delay_ms", 60000}}}};  // written, then waits before the rename
    StandIn s(set);
    const auto f = s.dir / "out.png";
    auto child = s.launcher.launch({test::standInPath().string(), {"-D", "1", f.string()}}, [](ProcessExit) {});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.entries() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // waiting for the child's temporary, no rule of time
    // Stops here if the deadline passed with no temporary, since killing the child too early would
    // prove nothing about cleanup.
    ASSERT_EQ(s.entries(), 1u);
    child->signal(SIGTERM);
    const auto exit = child->waitFor(std::chrono::milliseconds(20000));
    // The child has to remove its temporary and still end by the signal; an ordinary exit after
    // cleaning up would fail this.
    EXPECT_EQ(exit, (ProcessExit{ProcessExit::Reason::signaled, SIGTERM}));
    EXPECT_FALSE(std::filesystem::exists(f));
    EXPECT_EQ(s.entries(), 0u);
}

// The host's screen list and the stand-in pick the same display for "-D n": primary, then x, then y.
TEST(StandIn, DisplayOrderIsSharedWithTheHost) {
    // Listed out of order on purpose: 40 is primary, 10 has the smallest x at -100, and 20 and 30
    // share x = 100, so y decides, -50 before 50.
    Json set = {{"displays",
                 {display(30, Rect(100, 50, 100, 50), 1), display(20, Rect(100, -50, 100, 50), 1),
                  display(10, Rect(-100, 0, 100, 100), 1), display(40, Rect(0, 0, 100, 100), 1, true)}}};
    StandIn s(set);
    FileScreenList screens(s.set);
    std::vector<uint32_t> ids;
    for (const auto& screen : screens.screens()) ids.push_back(screen.displayId);
    EXPECT_EQ(ids, (std::vector<uint32_t>{40, 10, 20, 30}));
    EXPECT_EQ(screens.mainScreen()->displayId, 40u);
    // -D counts from 1 while the log is read from 0, so "-D 2" must have logged ids[1], display
    // 10. The assert stops at a failed run, before the log is indexed.
    for (size_t n = 1; n <= ids.size(); ++n) ASSERT_EQ(s.run({"-D", std::to_string(n), (s.dir / "o.png").string()}).status, 0);
    const auto log = s.log();
    for (size_t n = 0; n < ids.size(); ++n) EXPECT_EQ(log[n]["display"], ids[n]);

    // A set with two primaries is refused, as is a display of zero width.
    EXPECT_THROW(parseDisplaySet(Json{{"displays", {display(1, Rect(0, 0, 1, 1), 1, true), display(2, Rect(1, 0, 1, 1), 1, true)}}}),
                 ErrorException);
    EXPECT_THROW(parseDisplaySet(Json{{"displays", {display(1, Rect(0, 0, 0, 1), 1)}}}), ErrorException);
    // A missing file is no error for the host's list: it has no screens and a null main screen.
    FileScreenList missing(s.dir / "none.json");
    EXPECT_TRUE(missing.screens().empty());
    EXPECT_FALSE(missing.mainScreen());
}

}  // namespace
}  // namespace qiro
