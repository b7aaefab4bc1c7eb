#include "DesktopFixture.h"

#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopWindow.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

using namespace qiro;
using qiro::test::DesktopLoop;

namespace {

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// The window's rectangle as the X server has it: root position and size in pixels, y down.
Rect serverRect(DesktopWindow& window) {
    Display* x = xDisplay();
    XSync(x, False);
    const ::Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window.gtkWindow())));
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(x, xid, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, xid, &attributes);
    return Rect(rx, ry, attributes.width, attributes.height);
}

struct MoveCounter : WindowDelegate {
    int moves = 0;
    int closes = 0;
    void windowDidMove(qiro::Window&) override { ++moves; }
    void windowWillClose(qiro::Window&) override { ++closes; }
};

}  // namespace

// The harness's server is one 1280x800 RandR monitor: it is the main screen, its id is RandR's output, and
// a window placed in the host's y-up points lands on the server at the flipped pixel position.
TEST(DesktopWindow, FrameAndScreenReadBackFromTheXServer) {
    DesktopLoop desktop;
    auto screens = std::make_shared<DesktopScreens>();
    const auto list = screens->screens();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].frame, Rect(0, 0, 1280, 800));
    EXPECT_EQ(list[0].visibleFrame, Rect(0, 0, 1280, 800));
    EXPECT_EQ(list[0].backingScaleFactor, 1);
    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(xDisplay(), DefaultRootWindow(xDisplay()), True, &count);
    ASSERT_EQ(count, 1);
    ASSERT_GT(monitors[0].noutput, 0);
    EXPECT_EQ(list[0].displayId, static_cast<uint32_t>(monitors[0].outputs[0]));
    XRRFreeMonitors(monitors);

    DesktopWindowFactory factory(screens);
    WindowChrome chrome;  // borderless
    auto window = std::static_pointer_cast<DesktopWindow>(
        factory.makeWindow(WindowKind::window, Rect(100, 200, 320, 240), chrome));
    auto delegate = std::make_shared<MoveCounter>();
    window->setDelegate(delegate);
    window->makeKeyAndOrderFront();
    // y-up 200 from the bottom of an 800-point screen: the top edge at 800 - 200 - 240 = 360.
    ASSERT_TRUE(desktop.runUntil([&] { return serverRect(*window) == Rect(100, 360, 320, 240); }, seconds(20),
                                 "the first frame"));
    EXPECT_EQ(window->frame(), Rect(100, 200, 320, 240));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(screens->mainScreen()->displayId, list[0].displayId);

    window->setFrame(Rect(0, 0, 400, 100), true);
    ASSERT_TRUE(
        desktop.runUntil([&] { return serverRect(*window) == Rect(0, 700, 400, 100); }, seconds(20), "the new frame"));
    desktop.runUntil([&] { return window->frame() == Rect(0, 0, 400, 100) && delegate->moves > 0; }, seconds(20),
                     "the move notice");
    EXPECT_EQ(window->frame(), Rect(0, 0, 400, 100));

    window->center();
    ASSERT_TRUE(desktop.runUntil([&] { return serverRect(*window) == Rect(440, 350, 400, 100); }, seconds(20),
                                 "the centred frame"));

    window->performClose();
    EXPECT_EQ(delegate->closes, 1);
    EXPECT_FALSE(window->isVisible());
    window->makeKeyAndOrderFront();
    EXPECT_FALSE(window->isVisible()) << "a closed window stays closed";
}

namespace {

// Whether the X server shows the window (mapped and viewable), after every request so far reached it.
bool mappedOnServer(DesktopWindow& window) {
    Display* x = xDisplay();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtkWindow()));
    if (!gdk) return false;
    XSync(x, False);
    XWindowAttributes attributes;
    XGetWindowAttributes(x, gdk_x11_window_get_xid(gdk), &attributes);
    return attributes.map_state == IsViewable;
}

}  // namespace

// Without a compositor a window of alpha 0 would cover the screen opaque, and show in a capture of the screen
// taken under it: it stays unmapped while it is ordered front invisible, and maps once its alpha rises.
TEST(DesktopWindow, WindowOfAlphaZeroStaysOffTheScreenWithoutACompositor) {
    DesktopLoop desktop;
    if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor runs";
    DesktopWindowFactory factory(std::make_shared<DesktopScreens>());
    auto window = std::static_pointer_cast<DesktopWindow>(
        factory.makeWindow(WindowKind::panel, Rect(0, 0, 320, 240), WindowChrome{}));

    window->setAlphaValue(0);
    window->orderFrontRegardless();
    EXPECT_FALSE(mappedOnServer(*window));
    EXPECT_TRUE(window->isVisible()) << "ordered front, only transparent";

    window->setAlphaValue(1);
    EXPECT_TRUE(mappedOnServer(*window));
    EXPECT_TRUE(window->isVisible());

    // Ordered out while held back: a later alpha change does not bring it back.
    window->orderOut();
    window->setAlphaValue(0);
    window->orderFrontRegardless();
    window->orderOut();
    window->setAlphaValue(1);
    EXPECT_FALSE(mappedOnServer(*window));
    EXPECT_FALSE(window->isVisible());

    // Made key while invisible: still off the screen (it would cover it opaque), mapped once its alpha rises.
    window->setAlphaValue(0);
    window->makeKeyAndOrderFront();
    EXPECT_FALSE(mappedOnServer(*window));
    window->setAlphaValue(1);
    EXPECT_TRUE(mappedOnServer(*window));

    window->close();
    window->setAlphaValue(0);
    window->orderFrontRegardless();
    window->setAlphaValue(1);
    EXPECT_FALSE(window->isVisible()) << "a closed window stays closed";
    EXPECT_FALSE(mappedOnServer(*window));
}
