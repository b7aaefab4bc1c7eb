#include "DesktopFixture.h"

#include "platform/desktop/DesktopScreens.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>

#include <cstdlib>
#include <set>
#include <string>

using namespace qiro;
using qiro::test::DesktopLoop;

// Under the harness's two-monitor server (Xorg, dummy driver, xorg-dummy.conf): DUMMY0 1920x1080 at the root
// origin and primary, DUMMY1 1280x1024 to its right with the tops aligned. The primary comes first at the host's
// origin; the second sits 1080 - 1024 = 56 points up in the y-up convention; each id is its own RandR output.
TEST(DesktopScreens, SecondMonitorListedBesideThePrimary) {
    const char* server = std::getenv("QIRO_DESKTOP_SERVER");
    if (!server || std::string(server) != "xorg") {
        GTEST_SKIP() << "needs the two-monitor server: run-with-display.sh --two-monitors";
    }
    DesktopLoop desktop;
    auto screens = std::make_shared<DesktopScreens>();
    const auto list = screens->screens();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].frame, Rect(0, 0, 1920, 1080));
    EXPECT_EQ(list[1].frame, Rect(1920, 56, 1280, 1024));
    for (const auto& info : list) {
        EXPECT_EQ(info.backingScaleFactor, 1);
        EXPECT_EQ(info.visibleFrame, info.frame);  // no window manager, no work area of its own
    }
    EXPECT_EQ(screens->mainScreen()->displayId, list[0].displayId);

    Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    ASSERT_NE(resources, nullptr);
    std::set<uint32_t> outputs(resources->outputs, resources->outputs + resources->noutput);
    XRRFreeScreenResources(resources);
    EXPECT_NE(list[0].displayId, list[1].displayId);
    EXPECT_TRUE(outputs.count(list[0].displayId)) << list[0].displayId << " is no RandR output";
    EXPECT_TRUE(outputs.count(list[1].displayId)) << list[1].displayId << " is no RandR output";

    // Host points and root coordinates convert both ways on the second monitor too.
    EXPECT_EQ(screens->toRoot(list[1].frame), Rect(1920, 0, 1280, 1024));
    EXPECT_EQ(screens->fromRoot(Rect(1920, 0, 1280, 1024)), list[1].frame);
}
