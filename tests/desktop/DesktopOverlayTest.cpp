#include "DesktopWebFixture.h"
#include "OtherXClient.h"

#include "capture/CaptureClipboard.h"
#include "capture/CaptureCoordinator.h"
#include "capture/CaptureDisplays.h"
#include "capture/CaptureLibrary.h"
#include "capture/CaptureService.h"
#include "capture/CaptureSound.h"
#include "capture/CaptureTempFolder.h"
#include "capture/OverlayWindowController.h"
#include "capture/ScreenshotTool.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/Menu.h"
#include "platform/desktop/DesktopEventDispatcher.h"
#include "platform/desktop/DesktopEventMonitor.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/headless/HeadlessClipboard.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/linux/LinuxImageCodec.h"
#include "platform/linux/LinuxProcessLauncher.h"
#include "support/FixedWallClock.h"
#include "support/RecordingReporter.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <poll.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::DesktopWebFixture;
using qiro::test::OtherClient;

namespace {

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

::Window xidOf(DesktopWindow& window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window.gtkWindow()));
    return gdk ? gdk_x11_window_get_xid(gdk) : None;
}

// The window as the X server has it: mapped or not, override-redirect, and its rectangle (root pixels, y down).
struct ServerWindow {
    bool viewable = false;
    bool overrideRedirect = false;
    Rect rect;
};
ServerWindow serverWindow(DesktopWindow& window) {
    ServerWindow out;
    const ::Window xid = xidOf(window);
    if (xid == None) return out;
    Display* x = xDisplay();
    XSync(x, False);
    XWindowAttributes a;
    if (!XGetWindowAttributes(x, xid, &a)) return out;
    int rx = 0, ry = 0;
    ::Window child;
    XTranslateCoordinates(x, xid, DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
    out.viewable = a.map_state == IsViewable;
    out.overrideRedirect = a.override_redirect;
    out.rect = Rect(rx, ry, a.width, a.height);
    return out;
}

// A still image of a display: four quadrants in colours of their own, different on every display.
Image stillImage(int width, int height, int display) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.resize(image.byteCount());
    const uint8_t colours[2][4][3] = {{{220, 20, 60}, {30, 144, 255}, {50, 205, 50}, {255, 215, 0}},
                                      {{128, 0, 128}, {0, 128, 128}, {255, 140, 0}, {70, 70, 70}}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& c = colours[display % 2][(y >= height / 2) * 2 + (x >= width / 2)];
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
        }
    }
    return image;
}

// How many pixels of the root window's rectangle differ from the image (opaque RGB compared exactly).
long differingPixels(const Rect& root, const Image& image) {
    Display* x = xDisplay();
    XImage* shot =
        XGetImage(x, DefaultRootWindow(x), static_cast<int>(root.x()), static_cast<int>(root.y()),
                  static_cast<unsigned>(root.width()), static_cast<unsigned>(root.height()), AllPlanes, ZPixmap);
    if (!shot) return -1;
    long differing = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int px = 0; px < image.width; ++px) {
            const unsigned long pixel = XGetPixel(shot, px, y);
            const uint8_t* want = &image.rgba[(static_cast<size_t>(y) * image.width + px) * 4];
            if (((pixel >> 16) & 0xff) != want[0] || ((pixel >> 8) & 0xff) != want[1] || (pixel & 0xff) != want[2]) {
                ++differing;
            }
        }
    }
    XDestroyImage(shot);
    return differing;
}

WindowChrome overlayChrome() { return OverlayWindowController::options("", Rect(0, 0, 100, 100)).chrome; }

// The root window shows the image at its top left (root pixels) until the returned pixmap is given back.
Pixmap showOnRoot(const Image& image) {
    Display* x = xDisplay();
    const int screen = DefaultScreen(x);
    const ::Window root = RootWindow(x, screen);
    const int width = DisplayWidth(x, screen), height = DisplayHeight(x, screen);
    const Pixmap pixmap = XCreatePixmap(x, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(DefaultDepth(x, screen)));
    XImage* rows =
        XGetImage(x, pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    for (int y = 0; y < height; ++y) {
        for (int px = 0; px < width; ++px) {
            unsigned long rgb = 0;
            if (px < image.width && y < image.height) {
                const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + px) * 4];
                rgb = (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
            }
            XPutPixel(rows, px, y, rgb);
        }
    }
    GC gc = XCreateGC(x, pixmap, 0, nullptr);
    XPutImage(x, pixmap, gc, rows, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFreeGC(x, gc);
    XDestroyImage(rows);
    XSetWindowBackgroundPixmap(x, root, pixmap);
    XClearWindow(x, root);
    XSync(x, False);
    return pixmap;
}

void showBlackRoot(Pixmap shown) {
    Display* x = xDisplay();
    XSetWindowBackground(x, DefaultRootWindow(x), BlackPixel(x, DefaultScreen(x)));
    XClearWindow(x, DefaultRootWindow(x));
    if (shown) XFreePixmap(x, shown);
    XSync(x, False);
}

// Which of two images the screen shows at the corners and the middle of a root rectangle, as another client reads
// it: 0 the first, 1 the second, -1 neither (a point of each, black, the live desktop, ...).
int showing(OtherClient& other, const Rect& root, const Image& first, const Image& second) {
    const int w = static_cast<int>(root.width()), h = static_cast<int>(root.height());
    const std::pair<int, int> points[] = {{1, 1}, {w - 2, 1}, {1, h - 2}, {w - 2, h - 2}, {w / 2 + 3, h / 2 + 3}};
    const auto rgbAt = [](const Image& image, int x, int y) {
        const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
        return (static_cast<unsigned>(p[0]) << 16) | (p[1] << 8) | p[2];
    };
    int firstCount = 0, secondCount = 0;
    for (auto [x, y] : points) {
        const auto seen = other.pixel(static_cast<int>(root.x()) + x, static_cast<int>(root.y()) + y);
        if (!seen) return -1;
        firstCount += *seen == rgbAt(first, x, y);
        secondCount += *seen == rgbAt(second, x, y);
    }
    if (firstCount == 5) return 0;
    if (secondCount == 5) return 1;
    return -1;
}

// The screen's pixels in a root rectangle, as an opaque image.
Image screenImage(const Rect& root) {
    Display* x = xDisplay();
    XImage* shot =
        XGetImage(x, DefaultRootWindow(x), static_cast<int>(root.x()), static_cast<int>(root.y()),
                  static_cast<unsigned>(root.width()), static_cast<unsigned>(root.height()), AllPlanes, ZPixmap);
    Image image;
    if (!shot) return image;
    image.width = shot->width;
    image.height = shot->height;
    image.rgba.resize(image.byteCount());
    for (int y = 0; y < image.height; ++y) {
        for (int px = 0; px < image.width; ++px) {
            const unsigned long pixel = XGetPixel(shot, px, y);
            uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + px) * 4];
            p[0] = (pixel >> 16) & 0xff, p[1] = (pixel >> 8) & 0xff, p[2] = pixel & 0xff, p[3] = 255;
        }
    }
    XDestroyImage(shot);
    return image;
}

// How many pixels of two images of one size differ (RGB); -1 when their sizes differ.
long differingPixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    long differing = 0;
    for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
        differing += a.rgba[i] != b.rgba[i] || a.rgba[i + 1] != b.rgba[i + 1] || a.rgba[i + 2] != b.rgba[i + 2];
    }
    return differing;
}

// Another program's window that shows whether it holds the input focus, as a title bar does: one colour while it
// does, another once it has lost it (to a grab of the keyboard too, as the toolkits count it). Its own connection,
// served on its own thread, so it redraws whatever the host's loop is doing.
class FocusShowingWindow {
public:
    static constexpr unsigned long kFocused = 0x20c040, kUnfocused = 0xc04020;

    explicit FocusShowingWindow(const Rect& root) : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), static_cast<int>(root.x()),
                                      static_cast<int>(root.y()), static_cast<unsigned>(root.width()),
                                      static_cast<unsigned>(root.height()), 0, 0, kUnfocused);
        XSelectInput(display_, window_, FocusChangeMask);
        XMapWindow(display_, window_);
        XSync(display_, False);  // no window manager: viewable once the map is processed
        XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~FocusShowingWindow() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);
    }
    FocusShowingWindow(const FocusShowingWindow&) = delete;
    FocusShowingWindow& operator=(const FocusShowingWindow&) = delete;

    bool connected() const { return display_ != nullptr; }
    bool focused() const { return focused_; }
    bool lostFocus() const { return lost_; }

private:
    void serve() {
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        while (!stop_) {
            while (XPending(display_)) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type != FocusIn && event.type != FocusOut) continue;
                const XFocusChangeEvent& change = event.xfocus;
                // The focus moving inside the window, or moving on while a grab already holds the keyboard.
                if (change.detail == NotifyPointer || change.detail == NotifyInferior ||
                    change.mode == NotifyWhileGrabbed) {
                    continue;
                }
                const bool in = event.type == FocusIn;
                XSetWindowBackground(display_, window_, in ? kFocused : kUnfocused);
                XClearWindow(display_, window_);
                XFlush(display_);
                focused_ = in;
                if (!in) lost_ = true;
            }
            poll(&fd, 1, 10);
        }
    }

    ::Display* display_;
    ::Window window_ = None;
    std::thread thread_;
    std::atomic<bool> stop_{false}, focused_{false}, lost_{false};
};

}  // namespace

// Every path that takes an overlay off screen gives the keyboard and pointer back to the desktop; an overlay
// revealed without the key takes no grab, and the one made key does.
TEST(DesktopSeatGrab, HeldWhileTheKeyOverlayShowsAndReleasedOnEveryPath) {
    DesktopLoop desktop;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    auto screens = std::make_shared<DesktopScreens>();
    DesktopWindowFactory factory(screens);
    const Rect frame = screens->screens().front().frame;

    const std::vector<std::pair<std::string, std::function<void(std::shared_ptr<DesktopWindow>&)>>> paths = {
        {"order out", [](auto& w) { w->orderOut(); }},
        {"alpha 0", [](auto& w) { w->setAlphaValue(0); }},
        {"close", [](auto& w) { w->close(); }},
        {"destroyed", [](auto& w) { w.reset(); }},
        {"unmapped by the toolkit", [](auto& w) { gtk_widget_hide(GTK_WIDGET(w->gtkWindow())); }},
    };
    for (const auto& [name, takeOff] : paths) {
        SCOPED_TRACE(name);
        auto window =
            std::static_pointer_cast<DesktopWindow>(factory.makeWindow(WindowKind::panel, frame, overlayChrome()));
        window->setAlphaValue(0);
        window->orderFrontRegardless();
        EXPECT_FALSE(serverWindow(*window).viewable) << "kept off the server at alpha 0";
        window->setAlphaValue(1);
        ASSERT_TRUE(desktop.runUntil([&] { return serverWindow(*window).viewable; }, seconds(20), "the map"));
        EXPECT_FALSE(window->holdsSeatGrab()) << "revealed without the key";
        EXPECT_EQ(other.keyboardGrabStatus(), GrabSuccess);

        window->makeKeyAndOrderFront();
        EXPECT_TRUE(window->holdsSeatGrab());
        EXPECT_EQ(other.keyboardGrabStatus(), AlreadyGrabbed);
        EXPECT_EQ(other.pointerGrabStatus(), AlreadyGrabbed);
        desktop.runUntil([&] { return window->isKeyWindow(); }, seconds(10), "the key");
        EXPECT_TRUE(window->isKeyWindow());

        takeOff(window);
        if (window) {
            EXPECT_FALSE(window->holdsSeatGrab());
        }
        EXPECT_EQ(other.keyboardGrabStatus(), GrabSuccess);
        EXPECT_EQ(other.pointerGrabStatus(), GrabSuccess);
    }
}

// Key presses and pointer movement in the host's windows reach the monitors first, as the host's key codes and
// modifiers; a swallowed key never reaches the window, a passed one does, and a removed monitor sees nothing.
TEST(DesktopEventMonitor, SeesKeysAndMotionBeforeTheWindowsAndSwallowsWhatItAsks) {
    DesktopLoop desktop;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    auto screens = std::make_shared<DesktopScreens>();
    DesktopWindowFactory factory(screens);
    const Rect frame = screens->screens().front().frame;
    auto window =
        std::static_pointer_cast<DesktopWindow>(factory.makeWindow(WindowKind::panel, frame, overlayChrome()));
    std::vector<guint> reachedWindow;
    g_signal_connect(window->gtkWindow(), "key-press-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                         if (!event->is_modifier) {
                             static_cast<std::vector<guint>*>(data)->push_back(gdk_keyval_to_lower(event->keyval));
                         }
                         return FALSE;
                     }),
                     &reachedWindow);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(desktop.runUntil([&] { return serverWindow(*window).viewable && window->holdsSeatGrab(); }, seconds(20),
                                 "the key overlay"));

    auto events = std::make_shared<DesktopEventDispatcher>();
    DesktopEventMonitor monitor(events);
    std::vector<MonitoredEvent> keys;
    int moves = 0;
    const auto token = monitor.addLocalMonitor(EventMask::keyDown | EventMask::mouseMoved,
                                               [&](const MonitoredEvent& e) -> std::optional<MonitoredEvent> {
                                                   if (e.type == MonitoredEventType::mouseMoved) {
                                                       ++moves;
                                                       return e;
                                                   }
                                                   keys.push_back(e);
                                                   if (e.keyCode == qiro::KeyCode::escape ||
                                                       e.keyCode == qiro::KeyCode::returnKey)
                                                       return std::nullopt;
                                                   return e;
                                               });

    other.typeChord({}, XK_Escape);
    other.typeChord({XK_Control_L}, XK_Return);
    other.typeChord({XK_Shift_L}, XK_s);
    other.typeChord({}, XK_KP_Enter);
    ASSERT_TRUE(desktop.runUntil([&] { return keys.size() >= 4; }, seconds(20), "the typed keys"));
    const std::vector<MonitoredEvent> expected = {
        {MonitoredEventType::keyDown, qiro::KeyCode::escape, 0},
        {MonitoredEventType::keyDown, qiro::KeyCode::returnKey, ModifierKey::command},
        {MonitoredEventType::keyDown, qiro::KeyCode::s, ModifierKey::shift},
        {MonitoredEventType::keyDown, qiro::KeyCode::keypadEnter, 0},
    };
    EXPECT_EQ(keys, expected);
    desktop.runUntil([&] { return reachedWindow.size() >= 2; }, seconds(10), "the passed keys");
    EXPECT_EQ(reachedWindow, (std::vector<guint>{GDK_KEY_s, GDK_KEY_KP_Enter}))
        << "Escape and Control+Return were swallowed";

    other.moveTo(static_cast<int>(frame.width() / 2), 10);
    other.moveTo(static_cast<int>(frame.width() / 2) + 5, 20);
    EXPECT_TRUE(desktop.runUntil([&] { return moves > 0; }, seconds(10), "pointer motion"));

    monitor.removeMonitor(token);
    keys.clear();
    other.typeChord({}, XK_Escape);
    ASSERT_TRUE(desktop.runUntil([&] { return reachedWindow.size() >= 3; }, seconds(10), "Escape unmonitored"));
    EXPECT_EQ(reachedWindow.back(), static_cast<guint>(GDK_KEY_Escape));
    EXPECT_TRUE(keys.empty());
    window->close();
}

// The overlay stand-in page as the fixture's front-end, and windows and input on the X server's screens.
std::shared_ptr<DesktopScreens> useOverlayPageOnTheScreens(DesktopWebFixture& web) {
    namespace fs = std::filesystem;
    fs::copy_file(fs::path(QIRO_SOURCE_DIR) / "tests/desktop/overlay-page/web/index.html",
                  web.resourceDir / "web/index.html", fs::copy_options::overwrite_existing);
    auto screens = std::make_shared<DesktopScreens>();
    web.platform->screens = screens;
    web.platform->windows = std::make_shared<DesktopWindowFactory>(screens);
    web.platform->input = std::make_shared<DesktopInputState>(screens);
    return screens;
}

// One overlay per monitor, built as a session builds them: the page loads while the window is off the server,
// then revealing maps each on its monitor's exact rectangle showing its display's still image, the key one
// holding the seat grab; hiding gives the grab back.
TEST(DesktopOverlay, PreloadedHiddenThenMappedOnEachMonitorShowingItsStillImage) {
    namespace fs = std::filesystem;
    DesktopWebFixture web;
    const auto screens = useOverlayPageOnTheScreens(web);
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const auto displays = screens->screens();
    ASSERT_FALSE(displays.empty());

    struct Shown {
        uint32_t id;
        Rect root;
        Image image;
        fs::path file;
        std::shared_ptr<OverlayWindowController> overlay;
        std::shared_ptr<DesktopWindow> window;
    };
    std::vector<Shown> shown;
    // Where a session freezes its displays: a folder of the data folder.
    const fs::path stills = web.userDataDir / "Qiro.data/_qo_tmp/capture_1";
    fs::create_directories(stills);
    LinuxImageCodec codec;
    for (size_t i = 0; i < displays.size(); ++i) {
        const auto& d = displays[i];
        Shown s{d.displayId, screens->toRoot(d.frame), {}, stills / (std::to_string(d.displayId) + ".png"), nullptr,
                nullptr};
        s.image = stillImage(static_cast<int>(s.root.width()), static_cast<int>(s.root.height()), static_cast<int>(i));
        const auto png = codec.encodePng(s.image);
        ASSERT_TRUE(png);
        std::ofstream(s.file, std::ios::binary) << *png;
        s.overlay = BaseWindowController::make<OverlayWindowController>(d.displayId, static_cast<int>(i), i == 0,
                                                                        "area", true, d.frame, false, web.platform);
        s.window = std::dynamic_pointer_cast<DesktopWindow>(s.overlay->window());
        ASSERT_TRUE(s.window);
        s.window->setAlphaValue(0);
        s.window->setIgnoresMouseEvents(true);
        s.window->setFrame(d.frame, false);
        s.window->orderFrontRegardless();
        shown.push_back(std::move(s));
    }
    for (auto& s : shown) {
        EXPECT_EQ(web.waitForTitle(s.overlay->webViewController(), "waiting:"), "waiting:" + std::to_string(s.id));
        EXPECT_FALSE(serverWindow(*s.window).viewable) << "loaded while off the server";
    }
    EXPECT_EQ(other.keyboardGrabStatus(), GrabSuccess);

    for (auto& s : shown) {
        const Json record{{"display_id", s.id},
                          {"image_path", s.file.string()},
                          {"bounds", {{"x", 0}, {"y", 0}, {"width", s.root.width()}, {"height", s.root.height()}}}};
        web.hub->emit("overlay_display_image_ready", Json::array({record}), Json{{"win_id", "__native__"}});
    }
    for (auto& s : shown) {
        EXPECT_EQ(web.waitForTitle(s.overlay->webViewController(), "shown:"), "shown:" + std::to_string(s.id));
    }
    // Revealed as a session does: the first one taking the key, the others after it.
    for (size_t i = 0; i < shown.size(); ++i) {
        auto& w = *shown[i].window;
        w.setIgnoresMouseEvents(false);
        w.setAlphaValue(1);
        if (i == 0) w.makeKeyAndOrderFront();
    }
    for (auto& s : shown) {
        SCOPED_TRACE("display " + std::to_string(s.id));
        ASSERT_TRUE(web.desktop.runUntil(
            [&] { return serverWindow(*s.window).viewable && serverWindow(*s.window).rect == s.root; }, seconds(20),
            "the overlay on its monitor"));
        EXPECT_TRUE(serverWindow(*s.window).overrideRedirect);
        ASSERT_TRUE(web.desktop.runUntil([&] { return differingPixels(s.root, s.image) == 0; }, seconds(20),
                                         "the still image on screen"))
            << differingPixels(s.root, s.image) << " pixels differ";
    }
    EXPECT_TRUE(shown.front().window->holdsSeatGrab());
    EXPECT_EQ(other.keyboardGrabStatus(), AlreadyGrabbed);
    if (shown.size() > 1) {
        // The key follows the pointer as the monitor makes another overlay key: the grab goes with it.
        shown[1].window->makeKeyAndOrderFront();
        EXPECT_TRUE(shown[1].window->holdsSeatGrab());
        EXPECT_FALSE(shown[0].window->holdsSeatGrab());
        EXPECT_EQ(other.keyboardGrabStatus(), AlreadyGrabbed);
    }

    // The session's ending: alpha 0, ordered out, closed.
    for (auto& s : shown) {
        s.window->setAlphaValue(0);
        s.window->orderOut();
        s.window->close();
    }
    EXPECT_EQ(other.keyboardGrabStatus(), GrabSuccess);
    EXPECT_EQ(other.pointerGrabStatus(), GrabSuccess);
    for (auto& s : shown) EXPECT_FALSE(serverWindow(*s.window).viewable);
}

// The screenshot tool's display n + 1 is the host's n-th screen: each capture has that screen's size (the
// harness's monitors differ in size), so a session freezes every overlay's own monitor.
TEST(DesktopOverlay, ToolDisplayNumbersAreTheHostsScreenOrder) {
    DesktopLoop desktop;
    qiro::test::TempDir dir;
    auto screens = std::make_shared<DesktopScreens>();
    const auto list = screens->screens();
    LinuxImageCodec codec;
    for (size_t n = 0; n < list.size(); ++n) {
        SCOPED_TRACE("screen " + std::to_string(n));
        const std::string file = (dir.path() / ("display" + std::to_string(n) + ".png")).string();
        const std::string number = std::to_string(n + 1);
        const char* argv[] = {QIRO_SCREENCAPTURE_TOOL, "-x", "-D", number.c_str(), file.c_str(), nullptr};
        int status = -1;
        GError* error = nullptr;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                                 nullptr, &status, &error))
            << (error ? error->message : "");
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
        const auto properties = codec.properties(file);
        ASSERT_TRUE(properties && properties->width && properties->height);
        EXPECT_EQ(*properties->width, static_cast<int>(list[n].frame.width() * list[n].backingScaleFactor));
        EXPECT_EQ(*properties->height, static_cast<int>(list[n].frame.height() * list[n].backingScaleFactor));
    }
}

// The tool's files hold the screen's pixels exactly, from a screen run (-D n) and from a freeze (-x -D n): the root
// shows flat interface-like areas with repeated sharp shapes above a noisy, photograph-like area, so rows of both
// kinds and the strings reaching back across the coder's bands are all decoded. One monitor, the whole root (Xvfb).
TEST(DesktopScreenshotTool, FilesHoldTheScreenPixelsExactly) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    ASSERT_EQ(DefaultDepth(display, screen), 24);
    const Pixmap pixmap = XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height), 24);
    XImage* painted = XGetImage(display, pixmap, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                AllPlanes, ZPixmap);
    ASSERT_NE(painted, nullptr);
    uint32_t noise = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long rgb = 0xf0f0f0;
            if (y < height / 2) {
                if ((x / 7 + y / 11) % 5 == 0 && x % 7 < 5 && y % 11 < 8)
                    rgb = 0x202840 + static_cast<unsigned long>(x % 3);
            } else {
                noise = noise * 1664525u + 1013904223u;
                // A gradient with a little noise on every channel, as a photograph's sky has.
                const unsigned long base = static_cast<unsigned long>(x * 247 / width);
                rgb = ((base + (noise >> 29)) << 16) | ((100 + ((noise >> 24) & 7)) << 8) | (60 + ((noise >> 8) & 7));
            }
            XPutPixel(painted, x, y, rgb);
        }
    }
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, painted, 0, 0, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XSync(display, False);
    XImage* shown =
        XGetImage(display, root, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    ASSERT_NE(shown, nullptr);

    qiro::test::TempDir dir;
    LinuxImageCodec codec;
    const std::vector<std::vector<std::string>> runs = {{"-D", "1", "-x"}, {"-x", "-D", "1"}};
    for (const auto& run : runs) {
        const std::string file = (dir.path() / (run[0] + ".png")).string();
        std::vector<const char*> argv{QIRO_SCREENCAPTURE_TOOL};
        for (const auto& a : run) argv.push_back(a.c_str());
        argv.push_back(file.c_str());
        argv.push_back(nullptr);
        int status = -1;
        ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv.data()), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                                 nullptr, nullptr, &status, nullptr));
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << run[0];
        const auto image = codec.decodeFile(file);
        ASSERT_TRUE(image) << run[0];
        ASSERT_EQ(image->width, width);
        ASSERT_EQ(image->height, height);
        size_t wrong = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const unsigned long p = XGetPixel(shown, x, y) & 0xffffff;
                const uint8_t* q = image->rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
                wrong += q[0] != ((p >> 16) & 0xff) || q[1] != ((p >> 8) & 0xff) || q[2] != (p & 0xff) || q[3] != 255;
            }
        }
        EXPECT_EQ(wrong, 0u) << run[0];
    }
    XDestroyImage(shown);
    XDestroyImage(painted);
    XFreeGC(display, gc);
    XSetWindowBackground(display, root, BlackPixel(display, screen));
    XClearWindow(display, root);
    XFreePixmap(display, pixmap);
    XCloseDisplay(display);
}

// From the moment an overlay is revealed until its page has drawn its own image, the screen shows the still image
// and nothing else: not the black of a page that is still transparent, not the live desktop. The page here stays
// transparent until the image is announced, and draws another picture then, so the screen tells the two apart.
TEST(DesktopWindow, OverlayShowsTheStillImageAloneUntilItsPageHasDrawnItsOwn) {
    namespace fs = std::filesystem;
    DesktopWebFixture web;
    const auto screens = useOverlayPageOnTheScreens(web);
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const auto display = screens->screens().front();
    const Rect root = screens->toRoot(display.frame);
    const int width = static_cast<int>(root.width()), height = static_cast<int>(root.height());
    const Image frozen = stillImage(width, height, 0), drawn = stillImage(width, height, 1);
    Pixmap desktop = showOnRoot(frozen);

    auto overlay = BaseWindowController::make<OverlayWindowController>(display.displayId, 0, true, "area", true,
                                                                       display.frame, false, web.platform);
    auto window = std::dynamic_pointer_cast<DesktopWindow>(overlay->window());
    ASSERT_TRUE(window);
    window->setAlphaValue(0);
    window->setIgnoresMouseEvents(true);
    window->setFrame(display.frame, false);
    window->orderFrontRegardless();
    window->setBackdropFromScreen();
    showBlackRoot(desktop);  // the live desktop changes once frozen
    desktop = None;
    EXPECT_EQ(web.waitForTitle(overlay->webViewController(), "waiting:"),
              "waiting:" + std::to_string(display.displayId));

    window->setIgnoresMouseEvents(false);
    window->setAlphaValue(1);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(serverWindow(*window).viewable);
    // The page is on screen and drawing, still transparent: frames until well past the cover's time limit, which
    // shows only a page that has painted something.
    int reads = 0, others = 0;
    const auto pastLimit = std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(DesktopWindow::kCoverLimitMs + 1000);
    web.desktop.runUntil(
        [&] {
            others += showing(other, root, frozen, drawn) != 0;
            return ++reads >= 150 && std::chrono::steady_clock::now() > pastLimit;
        },
        seconds(30), "past the cover's limit");
    EXPECT_EQ(others, 0) << "reads of " << reads << " showed something else than the still image";

    // Where a session freezes its displays: a folder of the data folder.
    const fs::path file =
        web.userDataDir / "Qiro.data/_qo_tmp/capture_1" / (std::to_string(display.displayId) + ".png");
    fs::create_directories(file.parent_path());
    LinuxImageCodec codec;
    const auto png = codec.encodePng(drawn);
    ASSERT_TRUE(png);
    std::ofstream(file, std::ios::binary) << *png;
    const Json record{{"display_id", display.displayId}, {"image_path", file.string()}};
    web.hub->emit("overlay_display_image_ready", Json::array({record}), Json{{"win_id", "__native__"}});
    others = 0;
    ASSERT_TRUE(web.desktop.runUntil(
        [&] {
            const int seen = showing(other, root, frozen, drawn);
            others += seen < 0;
            return seen == 1;
        },
        seconds(20), "the page's own image on screen"));
    EXPECT_EQ(others, 0) << "reads between the still image and the page's showed something else";
    EXPECT_EQ(differingPixels(root, drawn), 0);
    window->setAlphaValue(0);
    window->orderOut();
    window->close();
}

// A page that never paints the whole window opaque, here a small square between the points where the window checks
// its page on each frame, is shown at the cover's time limit, wherever it painted: until then the still image is
// on screen. (A page still transparent stays covered: the test above.)
TEST(DesktopWindow, OverlayShowsAPagePaintingBetweenTheProbedPointsAtTheCoversLimit) {
    DesktopWebFixture web;
    const auto screens = useOverlayPageOnTheScreens(web);
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const auto display = screens->screens().front();
    const Rect root = screens->toRoot(display.frame);
    const int width = static_cast<int>(root.width()), height = static_cast<int>(root.height());
    const Image frozen = stillImage(width, height, 0);
    Pixmap desktop = showOnRoot(frozen);

    auto overlay = BaseWindowController::make<OverlayWindowController>(display.displayId, 0, true, "area", true,
                                                                       display.frame, false, web.platform);
    auto window = std::dynamic_pointer_cast<DesktopWindow>(overlay->window());
    ASSERT_TRUE(window);
    window->setAlphaValue(0);
    window->setFrame(display.frame, false);
    window->orderFrontRegardless();
    window->setBackdropFromScreen();
    showBlackRoot(desktop);
    EXPECT_EQ(web.waitForTitle(overlay->webViewController(), "waiting:"),
              "waiting:" + std::to_string(display.displayId));
    // In the first quadrant, clear of the points checked at every quarter of the window.
    const int size = 20, left = width * 3 / 8, top = height * 3 / 8;
    web.hub->emit("overlay_test_mark", Json::array({Json{{"left", left}, {"top", top}, {"size", size}}}),
                  Json{{"win_id", "__native__"}});
    EXPECT_EQ(web.waitForTitle(overlay->webViewController(), "marked:"), "marked:" + std::to_string(display.displayId));

    const auto revealed = std::chrono::steady_clock::now();
    window->setAlphaValue(1);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(serverWindow(*window).viewable);
    const int x = static_cast<int>(root.x()) + left + size / 2, y = static_cast<int>(root.y()) + top + size / 2;
    const auto stillAt = [&] {
        const uint8_t* p = &frozen.rgba[(static_cast<size_t>(top + size / 2) * width + left + size / 2) * 4];
        return (static_cast<unsigned long>(p[0]) << 16) | (p[1] << 8) | p[2];
    }();
    int reads = 0, others = 0;
    const auto beforeLimit = revealed + std::chrono::milliseconds(DesktopWindow::kCoverLimitMs - 1000);
    web.desktop.runUntil(
        [&] {
            others += showing(other, root, frozen, frozen) != 0 || other.pixel(x, y) != stillAt;
            return ++reads >= 50 && std::chrono::steady_clock::now() > beforeLimit;
        },
        seconds(30), "shortly before the cover's limit");
    EXPECT_EQ(others, 0) << "reads of " << reads << " before the limit showed something else than the still image";
    EXPECT_TRUE(web.desktop.runUntil([&] { return other.pixel(x, y) == 0xff0000ul; }, seconds(20), "the page's square"))
        << "the page is still covered " << DesktopWindow::kCoverLimitMs << " ms after the overlay was revealed";
    window->setAlphaValue(0);
    window->orderOut();
    window->close();
}

// A freeze puts the pixels it read into the host's copy of the display named to it, so the overlay shows from its
// first frame the very picture the tool then writes to its file, however the screen changed since the copy was
// made. The overlay is revealed, as in a session, once the tool has read the screen.
TEST(DesktopScreenshotTool, FreezeFillsTheHostsCopyWithWhatItRead) {
    DesktopLoop desktop;
    auto screens = std::make_shared<DesktopScreens>();
    const auto display = screens->screens().front();
    const Rect root = screens->toRoot(display.frame);
    const int width = static_cast<int>(root.width()), height = static_cast<int>(root.height());
    Pixmap shown = showOnRoot(stillImage(width, height, 0));
    DesktopWindowFactory factory(screens);
    auto window =
        std::static_pointer_cast<DesktopWindow>(factory.makeWindow(WindowKind::panel, display.frame, overlayChrome()));
    window->setAlphaValue(0);
    window->setFrame(display.frame, false);
    window->orderFrontRegardless();
    window->setBackdropFromScreen();
    const auto copy = window->screenCopyName();
    ASSERT_TRUE(copy);
    showBlackRoot(shown);
    const Image changed = stillImage(width, height, 1);
    shown = showOnRoot(changed);  // the screen as the tool reads it

    qiro::test::TempDir dir;
    const std::string file = (dir.path() / "1.png").string();
    gchar** environment = g_get_environ();
    environment = g_environ_setenv(environment, CaptureDisplays::kScreenCopyVariable, copy->c_str(), TRUE);
    const char* argv[] = {QIRO_SCREENCAPTURE_TOOL, "-x", "-D", "1", file.c_str(), nullptr};
    int status = -1;
    ASSERT_TRUE(g_spawn_sync(nullptr, const_cast<char**>(argv), environment, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                             nullptr, &status, nullptr));
    g_strfreev(environment);
    ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr));
    showBlackRoot(shown);

    window->setAlphaValue(1);
    window->makeKeyAndOrderFront();
    ASSERT_TRUE(serverWindow(*window).viewable);
    desktop.runUntil([n = 0]() mutable { return ++n > 20; });
    LinuxImageCodec codec;
    const auto written = codec.decodeFile(file);
    ASSERT_TRUE(written);
    ASSERT_EQ(written->width, width);
    EXPECT_EQ(differingPixels(root, *written), 0) << "the overlay and the file hold different pictures";
    EXPECT_EQ(differingPixels(root, changed), 0);
    window->close();
}

// A capture coordinator over the fixture's pages and the X server's screens, its displays frozen by `tool`.
struct SessionOnTheScreens {
    SessionOnTheScreens(DesktopWebFixture& web, const std::shared_ptr<DesktopScreens>& screens,
                        const std::filesystem::path& tool) {
        namespace fs = std::filesystem;
        auto events = web.hub;
        auto settings = std::make_shared<SettingsService>(web.userDataDir, events);
        auto paths = std::make_shared<PathService>(web.userDataDir, settings);
        codec = std::make_shared<LinuxImageCodec>();
        auto clock = std::make_shared<FixedWallClock>(1714545000123);
        auto reporter = std::make_shared<qiro::test::RecordingReporter>();
        HeadlessEnvironment env((web.dir / "home").string(), (web.dir / "tmp").string());
        fs::create_directories(web.dir / "run");
        env.set("XDG_RUNTIME_DIR", (web.dir / "run").string());
        auto temp = std::make_shared<CaptureTempFolder>(env, clock);
        auto screenshotTool = std::make_shared<ScreenshotTool>(std::make_shared<LinuxProcessLauncher>(), tool);
        auto clipboard = std::make_shared<CaptureClipboard>(std::make_shared<HeadlessClipboard>(), codec, paths,
                                                            reporter, events, clock);
        CaptureService::Collaborators s;
        s.paths = paths;
        s.settings = settings;
        s.codec = codec;
        s.library = std::make_shared<NullCaptureLibrary>();
        s.events = events;
        s.reporter = reporter;
        s.screens = screens;
        s.input = web.platform->input;
        s.clipboard = clipboard;
        s.tool = screenshotTool;
        s.temp = temp;
        s.clock = clock;
        CaptureCoordinator::Collaborators c;
        c.web = web.platform;
        c.displays = std::make_shared<CaptureDisplays>(screens, settings, screenshotTool);
        c.screens = screens;
        c.input = web.platform->input;
        c.monitor = std::make_shared<DesktopEventMonitor>(std::make_shared<DesktopEventDispatcher>());
        c.events = events;
        c.paths = paths;
        c.settings = settings;
        c.service = std::make_shared<CaptureService>(std::move(s));
        c.clipboard = clipboard;
        c.sound = std::make_shared<CaptureSound>(screenshotTool, temp);
        c.codec = codec;
        c.clock = clock;
        c.loop = &web.desktop.loop;
        coordinator = std::make_shared<CaptureCoordinator>(std::move(c));
    }
    std::shared_ptr<LinuxImageCodec> codec;
    std::shared_ptr<CaptureCoordinator> coordinator;
};

// A capture on two monitors with the pointer on the first and another program's focused window on the second: the
// second monitor's still image is the screen as it was when the capture was asked for, the window still drawn as
// focused, though the first monitor's overlay is revealed before the second monitor is read (its read comes late
// here, as on a busy machine) and the session then takes the keyboard, which the window sees.
TEST(DesktopOverlay, EveryStillImageIsTheScreenAtTheCaptureWithTheFocusedWindowOnTheOtherMonitor) {
    namespace fs = std::filesystem;
    DesktopWebFixture web;
    const auto screens = useOverlayPageOnTheScreens(web);
    const auto displays = screens->screens();
    if (displays.size() < 2) GTEST_SKIP() << "needs two monitors";
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const Rect first = screens->toRoot(displays[0].frame), second = screens->toRoot(displays[1].frame);
    other.moveTo(static_cast<int>(first.x() + first.width() / 2), static_cast<int>(first.y() + first.height() / 2));
    const Rect windowRoot(second.x() + 100, second.y() + 80, 400, 60);
    FocusShowingWindow focused(windowRoot);
    ASSERT_TRUE(focused.connected());
    const auto windowCentre = [&] {
        return other.pixel(static_cast<int>(windowRoot.x() + 200), static_cast<int>(windowRoot.y() + 30));
    };
    ASSERT_TRUE(
        web.desktop.runUntil([&] { return focused.focused() && windowCentre() == FocusShowingWindow::kFocused; },
                             seconds(20), "the window focused"));

    // The second monitor's tool ("-D 2") reads its screen half a second late.
    const fs::path tool = web.dir / "slow-second-display.sh";
    std::ofstream(tool) << "#!/bin/sh\nif [ \"$3\" = 2 ]; then sleep 0.5; fi\nexec '" << QIRO_SCREENCAPTURE_TOOL
                        << "' \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);

    SessionOnTheScreens session(web, screens, tool);
    auto& coordinator = session.coordinator;
    auto& codec = session.codec;

    // The capture is asked for: the screen as it is now is what every still image must show.
    const Image atCapture = screenImage(second);
    std::vector<CaptureActionResult> results;
    coordinator->start(CaptureType::area, true, false, std::nullopt, false,
                       [&](CaptureActionResult r) { results.push_back(std::move(r)); });
    ASSERT_TRUE(web.desktop.runUntil(
        [&] { return coordinator->freezeResultCount() == displays.size() && coordinator->hasKeyMonitor(); },
        seconds(30), "every display frozen and the keys taken"));
    ASSERT_TRUE(web.desktop.runUntil([&] { return focused.lostFocus(); }, seconds(10), "the window losing the focus"))
        << "the session took no keyboard: nothing here could have redrawn the window";
    ASSERT_TRUE(coordinator->tempDir());
    const auto still = codec->decodeFile(*coordinator->tempDir() / (std::to_string(displays[1].displayId) + ".png"));
    ASSERT_TRUE(still);
    EXPECT_EQ(differingPixels(*still, atCapture), 0)
        << "the second monitor's still image is not the screen at the capture";
    const uint8_t* centre = &still->rgba[(static_cast<size_t>(110) * still->width + 300) * 4];
    EXPECT_EQ((static_cast<unsigned long>(centre[0]) << 16) | (centre[1] << 8) | centre[2],
              FocusShowingWindow::kFocused)
        << "the window is drawn as it was once the focus had gone";
    // The overlay over the second monitor shows that picture, the window below it drawn unfocused by now.
    ASSERT_TRUE(web.desktop.runUntil([&] { return differingPixels(second, atCapture) == 0; }, seconds(20),
                                     "the second monitor's overlay showing the still image"))
        << differingPixels(second, atCapture) << " pixels differ";

    coordinator->overlayDone(Json{{"base64", ""}}, coordinator->overlays().begin()->second->window());
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, "cancelled");
    web.desktop.runUntil([&] { return focused.focused(); }, seconds(10), "the focus given back");
}

// A capture on two monitors whose second tool hangs: the first monitor's overlay, under the pointer, is revealed
// and takes the keyboard (the seat grab) within the keys' limit, while the second's stays off the screen; Escape
// then ends the session through the page, all before the hung tool has read anything.
TEST(DesktopOverlay, HungToolOfTheOtherMonitorLeavesTheKeysToTheFirstWithinTheirLimit) {
    namespace fs = std::filesystem;
    DesktopWebFixture web;
    const auto screens = useOverlayPageOnTheScreens(web);
    const auto displays = screens->screens();
    if (displays.size() < 2) GTEST_SKIP() << "needs two monitors";
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const Rect first = screens->toRoot(displays[0].frame);
    other.moveTo(static_cast<int>(first.x() + first.width() / 2), static_cast<int>(first.y() + first.height() / 2));

    // The second monitor's tool ("-D 2") hangs for five seconds, then leaves a mark and reads its screen.
    const fs::path tool = web.dir / "hung-second-display.sh";
    const fs::path readLate = web.dir / "second-read";
    std::ofstream(tool) << "#!/bin/sh\nif [ \"$3\" = 2 ]; then sleep 5; touch '" << readLate.string() << "'; fi\nexec '"
                        << QIRO_SCREENCAPTURE_TOOL << "' \"$@\"\n";
    fs::permissions(tool, fs::perms::owner_all);
    SessionOnTheScreens session(web, screens, tool);
    auto& coordinator = session.coordinator;
    // The pages' results reach the session, as the host wires them.
    std::const_pointer_cast<BridgeServices>(web.platform->bridgeServices)->overlayDone =
        [weak = std::weak_ptr<CaptureCoordinator>(coordinator)](const Json& payload,
                                                                const std::shared_ptr<qiro::Window>& sender) {
            if (auto co = weak.lock()) co->overlayDone(payload, sender);
        };

    std::vector<CaptureActionResult> results;
    coordinator->start(CaptureType::area, true, false, std::nullopt, false,
                       [&](CaptureActionResult r) { results.push_back(std::move(r)); });
    ASSERT_TRUE(web.desktop.runUntil([&] { return coordinator->hasKeyMonitor(); }, seconds(20), "the keys taken"));
    EXPECT_FALSE(fs::exists(readLate)) << "the keys waited for the hung tool";
    ASSERT_EQ(coordinator->overlays().size(), 2u);
    auto firstOverlay =
        std::static_pointer_cast<DesktopWindow>(coordinator->overlays().at(displays[0].displayId)->window());
    auto secondOverlay =
        std::static_pointer_cast<DesktopWindow>(coordinator->overlays().at(displays[1].displayId)->window());
    EXPECT_TRUE(firstOverlay->holdsSeatGrab());
    EXPECT_EQ(other.keyboardGrabStatus(), AlreadyGrabbed);
    EXPECT_TRUE(serverWindow(*firstOverlay).viewable);
    EXPECT_FALSE(serverWindow(*secondOverlay).viewable) << "the frozen display's overlay is on the screen";
    EXPECT_FALSE(secondOverlay->isKeyWindow());

    // Escape, over the hung monitor: the key overlay's page ends the session.
    const Rect second = screens->toRoot(displays[1].frame);
    other.moveTo(static_cast<int>(second.x() + 50), static_cast<int>(second.y() + 50));
    other.tap(XK_Escape);
    ASSERT_TRUE(web.desktop.runUntil([&] { return !results.empty(); }, seconds(20), "the session's end"));
    EXPECT_EQ(results[0].code, "cancelled");
    EXPECT_FALSE(fs::exists(readLate)) << "Escape waited for the hung tool";
    EXPECT_EQ(other.keyboardGrabStatus(), GrabSuccess);
    // The hung tool's late read is dropped with its file.
    web.desktop.runUntil([&] { return fs::exists(readLate); }, seconds(20), "the hung tool's end");
    const Duration settled = web.desktop.loop.now() + seconds(2);
    web.desktop.runUntil([&] { return web.desktop.loop.now() >= settled; });
}
