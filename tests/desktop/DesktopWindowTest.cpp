#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopWindow.h"
#include "support/TempDir.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <vector>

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

namespace {

// The screen's colour at a root pixel, as 0xRRGGBB.
unsigned long screenPixel(int px, int py) {
    Display* x = xDisplay();
    XSync(x, False);
    XImage* image = XGetImage(x, DefaultRootWindow(x), px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0ul;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
}

// A PNG file of one colour.
void writePng(const std::filesystem::path& file, int width, int height, uint32_t rgb) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgb << 8 | 0xff);
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

}  // namespace

// An overlay's backdrop is painted by the window itself, scaled to it, from its first frame on screen: the window
// reaches the server only once the image is decoded, and without a readable image it still comes.
TEST(DesktopWindow, OverlayIsMappedShowingItsBackdropImage) {
    DesktopLoop desktop;
    qiro::test::TempDir dir;
    writePng(dir.path() / "same-size.png", 320, 240, 0x2060a0);
    writePng(dir.path() / "double-size.png", 640, 480, 0xc02040);
    std::filesystem::create_directories(dir.path() / "not-a-png.png");
    const struct {
        const char* file;
        std::optional<unsigned long> shown;
    } cases[] = {{"same-size.png", 0x2060a0}, {"double-size.png", 0xc02040}, {"not-a-png.png", std::nullopt}};
    DesktopWindowFactory factory(std::make_shared<DesktopScreens>());
    WindowChrome chrome;
    chrome.level = WindowLevel::screenSaver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // y-up 0 on the 800-point screen: the window's top edge at row 560.
        auto window = std::static_pointer_cast<DesktopWindow>(
            factory.makeWindow(WindowKind::panel, Rect(0, 0, 320, 240), chrome));
        window->setAlphaValue(0);
        window->orderFrontRegardless();
        window->setBackdropImage(dir.path() / c.file);
        window->setAlphaValue(1);
        window->makeKeyAndOrderFront();
        EXPECT_FALSE(mappedOnServer(*window)) << "mapped before its backdrop was decoded";
        EXPECT_TRUE(window->isVisible());
        ASSERT_TRUE(desktop.runUntil([&] { return mappedOnServer(*window); }, seconds(20), "the map"));
        EXPECT_EQ(window->hasBackdrop(), c.shown.has_value());
        if (c.shown) {
            ASSERT_TRUE(desktop.runUntil([&] { return screenPixel(160, 680) == *c.shown; }, seconds(20), "the image"));
            EXPECT_EQ(screenPixel(2, 562), *c.shown);
            EXPECT_EQ(screenPixel(317, 797), *c.shown);
        }
        window->close();
        EXPECT_FALSE(mappedOnServer(*window));
    }
}

// A backdrop copied from the screen shows the screen as it was at the copy from the overlay's first frame on: the
// server fills the window with it as it maps the window, before anything is drawn, with no wait for a decode. An
// image asked for afterwards replaces it.
TEST(DesktopWindow, OverlayShowsTheScreenAsItWasCopied) {
    DesktopLoop desktop;
    Display* x = xDisplay();
    const ::Window root = DefaultRootWindow(x);
    const auto paintRoot = [&](unsigned long rgb) {
        XSetWindowBackground(x, root, rgb);
        XClearWindow(x, root);
        XSync(x, False);
    };
    paintRoot(0x2060a0);
    DesktopWindowFactory factory(std::make_shared<DesktopScreens>());
    WindowChrome chrome;
    chrome.level = WindowLevel::screenSaver;
    // y-up 0 on the 800-point screen: rows 560 to 799.
    auto window =
        std::static_pointer_cast<DesktopWindow>(factory.makeWindow(WindowKind::panel, Rect(0, 0, 320, 240), chrome));
    window->setAlphaValue(0);
    window->orderFrontRegardless();
    window->setBackdropFromScreen();
    EXPECT_TRUE(window->hasBackdrop());
    paintRoot(0xff00ff);  // the screen changes after the freeze
    window->setAlphaValue(1);
    window->makeKeyAndOrderFront();
    EXPECT_TRUE(mappedOnServer(*window)) << "a copy needs no wait";
    // Before the loop runs again (nothing drawn by the window yet), the server shows the copy.
    EXPECT_EQ(screenPixel(160, 680), 0x2060a0u);
    EXPECT_EQ(screenPixel(2, 562), 0x2060a0u);
    EXPECT_EQ(screenPixel(317, 797), 0x2060a0u);
    EXPECT_EQ(screenPixel(400, 680), 0xff00ffu);  // beside the window: the screen as it is
    desktop.runUntil([n = 0]() mutable { return ++n > 20; });
    EXPECT_EQ(screenPixel(160, 680), 0x2060a0u);

    qiro::test::TempDir dir;
    writePng(dir.path() / "still.png", 320, 240, 0xc02040);
    window->setBackdropImage(dir.path() / "still.png");
    ASSERT_TRUE(desktop.runUntil([&] { return screenPixel(160, 680) == 0xc02040u; }, seconds(20), "the image"));
    window->close();
    paintRoot(BlackPixel(x, DefaultScreen(x)));
}

namespace {
void pause(DesktopLoop& desktop) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    desktop.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, seconds(20), "a pause");
}

// Counts the press and takes it, as a page or the toolbar's buttons do.
gboolean takePress(GtkWidget*, GdkEvent*, gpointer count) {
    ++*static_cast<int*>(count);
    return TRUE;
}

struct KeyRecorder : WindowDelegate {
    std::vector<bool> changes;
    void windowDidBecomeKey(qiro::Window&) override { changes.push_back(true); }
    void windowDidResignKey(qiro::Window&) override { changes.push_back(false); }
};
}  // namespace

// A floating palette: shown (even made key by the host) it leaves the focus with the window the person types in;
// a click, which its content takes for itself, makes it key; hidden, it gives the focus back.
TEST(DesktopWindow, KeyOnlyOnClickTakesTheFocusOnlyWhenClicked) {
    DesktopLoop desktop;
    qiro::test::OtherClient other;
    ASSERT_TRUE(other.connected());
    const ::Window typingIn = other.focusedWindow(600, 100, 300, 200);
    ASSERT_EQ(other.inputFocus(), typingIn);

    DesktopWindowFactory factory(std::make_shared<DesktopScreens>());
    WindowChrome chrome;  // borderless
    chrome.keyOnlyOnClick = true;
    auto window = std::static_pointer_cast<DesktopWindow>(
        factory.makeWindow(WindowKind::window, Rect(100, 200, 200, 100), chrome));
    auto delegate = std::make_shared<KeyRecorder>();
    window->setDelegate(delegate);
    int contentPresses = 0;
    GtkWidget* content = gtk_event_box_new();
    g_signal_connect(content, "button-press-event", G_CALLBACK(takePress), &contentPresses);
    gtk_container_add(GTK_CONTAINER(window->gtkWindow()), content);

    window->makeKeyAndOrderFront();
    ASSERT_TRUE(desktop.runUntil([&] { return mappedOnServer(*window); }, seconds(20), "the map"));
    pause(desktop);  // time for a focus change that must not come
    EXPECT_EQ(other.inputFocus(), typingIn);
    EXPECT_FALSE(window->isKeyWindow());
    EXPECT_TRUE(delegate->changes.empty());

    // y-up 200 from the bottom of the 800-point screen: the window spans root y 500 to 600.
    other.click(200, 550);
    ASSERT_TRUE(desktop.runUntil([&] { return window->isKeyWindow(); }, seconds(20), "the key after a click"));
    EXPECT_EQ(contentPresses, 1);
    EXPECT_EQ(delegate->changes, std::vector<bool>{true});

    window->orderOut();
    ASSERT_TRUE(desktop.runUntil([&] { return other.inputFocus() == typingIn && !delegate->changes.back(); },
                                 seconds(20), "the focus given back"));
    EXPECT_EQ(delegate->changes, (std::vector<bool>{true, false}));

    // Shown again, it leaves the focus where it is.
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(desktop.runUntil([&] { return mappedOnServer(*window); }, seconds(20), "the second map"));
    pause(desktop);
    EXPECT_EQ(other.inputFocus(), typingIn);
    EXPECT_FALSE(window->isKeyWindow());
}
