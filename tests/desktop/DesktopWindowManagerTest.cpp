// The host's windows under a real window manager: xfwm4 (with its settings daemon, which holds its key bindings),
// started by the test on the harness's private server and session bus and stopped at its end. Its own group, so no
// other test meets a window manager.
#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "capture/OverlayWindowController.h"
#include "foundation/LocalizationService.h"
#include "ocr/OCRService.h"
#include "ocr/OCRWindowController.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/Menu.h"
#include "platform/desktop/DesktopClipboard.h"
#include "platform/desktop/DesktopMenuPopUp.h"
#include "platform/desktop/DesktopOCRResultView.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopToolbarSurface.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/headless/FixedLocaleNames.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/ScriptedTextRecognizer.h"
#include "platform/linux/LinuxImageCodec.h"
#include "shell/ToolbarRootView.h"
#include "shell/ToolbarWindowController.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::OtherClient;

namespace {

Display* xDisplay() { return gdk_x11_display_get_xdisplay(gdk_display_get_default()); }

// A program started in the background and ended (SIGTERM, reaped) with this object.
class Background {
public:
    explicit Background(const std::vector<std::string>& argv) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                           nullptr)) {
            pid_ = 0;
        }
    }
    ~Background() {
        if (!pid_) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        g_spawn_close_pid(pid_);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;
    bool started() const { return pid_ != 0; }

private:
    GPid pid_ = 0;
};

// The settings daemon's program, as its session-bus service names it; empty when it is not installed.
std::string settingsDaemon() {
    std::ifstream service("/usr/share/dbus-1/services/org.xfce.Xfconf.service");
    std::string line;
    while (std::getline(service, line)) {
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    }
    return {};
}

bool busNameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

bool windowManagerRunning() {
    const Atom check = XInternAtom(xDisplay(), "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(xDisplay(), DefaultRootWindow(xDisplay()), check, 0, 1, False, AnyPropertyType, &type, &format,
                       &items, &after, &data);
    if (data) XFree(data);
    return items == 1;
}

// The native toolbar's window and surface with the shell's root view, shown at a place of the screen.
struct Toolbar {
    Toolbar(DesktopLoop& desktop, const Rect& frame) {
        window = std::static_pointer_cast<DesktopWindow>(
            factory.makeWindow(WindowKind::window, frame, ToolbarWindowController::chrome()));
        surface = std::make_shared<DesktopToolbarSurface>(window, icons);
        root = std::make_unique<ToolbarRootView>(desktop.loop, surface, icons, std::make_shared<DesktopAppearance>());
        root->setWindow(window);
        root->setContentSize(frame.size);
    }
    ~Toolbar() {
        root.reset();
        surface.reset();
        window->close();
    }
    // A point of the surface (y up from its lower edge) on the screen, through the server (the manager's frame
    // around the window included).
    std::pair<int, int> onScreen(Point p) const {
        Display* x = xDisplay();
        XSync(x, False);
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(x, gdk_x11_window_get_xid(gtk_widget_get_window(surface->widget())), DefaultRootWindow(x),
                              static_cast<int>(p.x), static_cast<int>(surface->scene().size.height - p.y), &rx, &ry,
                              &child);
        return {rx, ry};
    }
    bool onServer() const {
        GdkWindow* gdk = gtk_widget_get_window(surface->widget());
        return gtk_widget_get_mapped(surface->widget()) && gdk && gdk_window_is_viewable(gdk);
    }

    std::shared_ptr<DesktopScreens> screens = std::make_shared<DesktopScreens>();
    DesktopWindowFactory factory{screens};
    std::shared_ptr<const DesktopImageCatalog> icons =
        std::make_shared<DesktopImageCatalog>(std::string(QIRO_SOURCE_DIR) + "/resources/icons");
    std::shared_ptr<DesktopWindow> window;
    std::shared_ptr<DesktopToolbarSurface> surface;
    std::unique_ptr<ToolbarRootView> root;
};

// xfwm4 (with its settings daemon) managing the harness's screen for the life of the object; `skipWhy` says why
// not when it is not installed.
struct WindowManager {
    WindowManager(DesktopLoop& desktop, const char* compositor) {
        const std::string daemonProgram = settingsDaemon();
        gchar* managerProgram = g_find_program_in_path("xfwm4");
        const std::string manager = managerProgram ? managerProgram : "";
        g_free(managerProgram);
        if (manager.empty() || daemonProgram.empty()) {
            skipWhy = "xfwm4 and its settings daemon are not installed (scripts/setup.sh installs them)";
            return;
        }
        daemon = std::make_unique<Background>(std::vector<std::string>{daemonProgram});
        running = daemon->started() &&
                  desktop.runUntil([] { return busNameOwned("org.xfce.Xfconf"); }, seconds(20), "the settings daemon");
        if (!running) return;
        manager_ = std::make_unique<Background>(
            std::vector<std::string>{manager, "--replace", std::string("--compositor=") + compositor});
        running =
            manager_->started() && desktop.runUntil(windowManagerRunning, seconds(30), "xfwm4 managing the screen");
    }
    std::string skipWhy;
    bool running = false;
    std::unique_ptr<Background> daemon, manager_;
};

Point centerOf(const Rect& r) { return {r.x() + r.width() / 2, r.y() + r.height() / 2}; }

void settle(DesktopLoop& desktop, int turns = 30) {
    desktop.runUntil([n = 0, turns]() mutable { return ++n > turns; });
}

// Whether a tooltip of this process is on screen.
bool tooltipShown() {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* w = windows; w; w = w->next) {
        GtkWindow* window = GTK_WINDOW(w->data);
        shown = shown || (gtk_window_get_type_hint(window) == GDK_WINDOW_TYPE_HINT_TOOLTIP &&
                          gtk_widget_get_mapped(GTK_WIDGET(window)));
    }
    g_list_free(windows);
    return shown;
}

}  // namespace

// A click on the toolbar's background makes it key and moves nothing; the key then goes to another program's window
// through the window manager's switcher (Alt+Tab) or as a task bar asks for it. The first click on one of the
// toolbar's buttons runs the button's action, as every click does. The clicks are quick (press and release at
// once, as a tool types them): a window manager's move started by such a press would outlive its release and
// swallow the next click. Dragging the background still moves the toolbar, and a button then still answers.
TEST(DesktopUnderWindowManager, EveryClickOnAToolbarButtonRunsItAfterASwitchAway) {
    DesktopLoop desktop;
    WindowManager manager(desktop, "off");
    if (!manager.skipWhy.empty()) GTEST_SKIP() << manager.skipWhy;
    ASSERT_TRUE(manager.running);

    OtherClient other;
    ASSERT_TRUE(other.connected());
    const ::Window typingIn = other.managedWindow(700, 100, 400, 200, "another program");
    ASSERT_NE(typingIn, None);

    struct Switch {
        const char* name;
        std::function<void()> away;
    };
    const std::vector<Switch> switches = {
        {"Alt+Tab",
         [&] {
             other.hold(XK_Alt_L, true);
             other.tap(XK_Tab);
             settle(desktop, 10);
             other.hold(XK_Alt_L, false);
         }},
        {"task bar", [&] { other.activate(typingIn); }},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.name);
        Toolbar toolbar(desktop, Rect(100, 500, 500, 64));
        int clicks = 0;
        ToolbarButton& area = toolbar.root->button(ToolbarButtonKind::area);
        area.onClick = [&] { ++clicks; };
        toolbar.window->makeKeyAndOrderFront();
        ASSERT_TRUE(desktop.runUntil([&] { return toolbar.onServer(); }, seconds(20), "the toolbar on screen"));
        settle(desktop);

        // The person works in the other program's window, then clicks the toolbar's background.
        other.click(900, 200);
        ASSERT_TRUE(desktop.runUntil([&] { return other.inputFocus() == typingIn; }, seconds(20), "the other's key"));
        ASSERT_FALSE(toolbar.window->isKeyWindow());
        const auto before = toolbar.onScreen({0, 64});
        const auto [bx, by] = toolbar.onScreen({3, 32});
        other.click(bx, by);
        EXPECT_TRUE(desktop.runUntil([&] { return toolbar.window->isKeyWindow(); }, seconds(10), "the toolbar key"));
        settle(desktop);
        EXPECT_EQ(toolbar.onScreen({0, 64}), before) << "a click moved the toolbar";

        s.away();
        ASSERT_TRUE(desktop.runUntil([&] { return !toolbar.window->isKeyWindow() && other.inputFocus() == typingIn; },
                                     seconds(20), "the key switched away"));
        settle(desktop);

        // One click on the area button.
        const auto [ax, ay] = toolbar.onScreen(centerOf(toolbar.root->scene().items[4].frame));
        other.click(ax, ay);
        EXPECT_TRUE(desktop.runUntil([&] { return clicks == 1; }, seconds(10), "the first click's action"));

        // A drag of the background moves the toolbar with the pointer; the next click on a button runs it.
        const auto start = toolbar.onScreen({0, 64});
        const auto [dx, dy] = toolbar.onScreen({3, 32});
        other.moveTo(dx, dy);
        other.button(1, true);
        for (int step = 1; step <= 6; ++step) {
            other.moveTo(dx + 10 * step, dy - 5 * step);
            settle(desktop, 5);
        }
        EXPECT_TRUE(desktop.runUntil(
            [&] {
                return toolbar.onScreen({0, 64}) == std::pair{start.first + 60, start.second - 30};
            },
            seconds(10), "the toolbar following the pointer"));
        other.button(1, false);
        settle(desktop);
        const auto [cx, cy] = toolbar.onScreen(centerOf(toolbar.root->scene().items[4].frame));
        other.click(cx, cy);
        EXPECT_TRUE(desktop.runUntil([&] { return clicks == 2; }, seconds(10), "the click after the drag"));
        settle(desktop);
        EXPECT_EQ(clicks, 2);
    }
}

// An OCR capture with another window of the host open (History) while the person works in another program: the
// overlay holds the key and the seat grab, goes away, and the OCR window is presented with the selection. Nothing
// but the OCR window is presented (the application's activation presented the History window beside it, and
// xfwm4 then handed the focus back and forth), and on every other run the History window is activated once more a
// few milliseconds after the OCR window was presented, as a window manager may while it settles the focus: the OCR
// window stays on screen with its text, every time, and has the key. The person going back to the other program
// afterwards closes it.
TEST(DesktopUnderWindowManager, OCRWindowStaysWithItsTextAsTheCaptureGivesTheFocusBack) {
    DesktopLoop desktop;
    WindowManager manager(desktop, "on");
    if (!manager.skipWhy.empty()) GTEST_SKIP() << manager.skipWhy;
    ASSERT_TRUE(manager.running);
    OtherClient other;
    ASSERT_TRUE(other.connected());
    other.moveTo(5, 5);

    auto screens = std::make_shared<DesktopScreens>();
    auto windows = std::make_shared<DesktopWindowFactory>(screens);
    WindowChrome titled;
    titled.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::resizable;
    titled.title = "History";
    auto history = windows->makeWindow(WindowKind::window, Rect(80, 120, 500, 400), titled);
    history->makeKeyAndOrderFront();
    ASSERT_TRUE(desktop.runUntil([&] { return history->isKeyWindow(); }, seconds(20), "the History window key"));
    const ::Window elsewhere = other.managedWindow(700, 100, 400, 200, "another program");
    other.activate(elsewhere);
    ASSERT_TRUE(desktop.runUntil([&] { return !history->isKeyWindow(); }, seconds(20), "elsewhere"));

    auto recognizer = std::make_shared<ScriptedTextRecognizer>();
    recognizer->setLanguages({"en-US"});
    auto service = std::make_shared<OCRService>(
        recognizer, std::make_shared<LinuxImageCodec>(), std::make_shared<FixedLocaleNames>(),
        [] { return std::string("en"); }, OCRService::steadyClock());
    OCRWindowController::Services ocr;
    ocr.windows = windows;
    ocr.views = std::make_shared<DesktopOCRResultViewFactory>();
    ocr.localization = std::make_shared<LocalizationService>([] { return std::optional<Json>("en"); });
    ocr.defaults = std::make_shared<MemoryUserDefaults>();
    ocr.events = std::make_shared<RecordingEventSink>();
    ocr.notifications = std::make_shared<LocalNotificationCenter>();
    ocr.mainLoop = &desktop.loop;
    ocr.copyText = [](const std::string&) { return true; };
    ocr.loadCapabilities = OCRWindowController::capabilitiesFrom(service);
    ocr.recognizeImage = OCRWindowController::recognizerFrom(service);
    ocr.presentWindow = OCRWindowController::presenterFor(std::make_shared<DesktopApplication>());
    auto controller = OCRWindowController::create(std::move(ocr));
    const auto& ocrWindow = controller->window();
    const Rect screen = screens->screens().front().frame;
    const WindowChrome overlayChrome = OverlayWindowController::options("", screen).chrome;

    for (int run = 0; run < 8; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The selection on the overlay, which holds the key and the seat grab.
        auto overlay = windows->makeWindow(WindowKind::panel, screen, overlayChrome);
        overlay->setAlphaValue(0);
        overlay->orderFrontRegardless();
        overlay->setAlphaValue(1);
        overlay->makeKeyAndOrderFront();
        ASSERT_TRUE(desktop.runUntil([&] { return overlay->isKeyWindow(); }, seconds(20), "the overlay key"));

        // The session ends as it does: the overlay hidden at once and closed on a later turn, then the OCR window
        // presented with the selection.
        recognizer->enqueue(
            ScriptedTextRecognizer::lines({RecognizedLine{"the selected text", 0.9f, {0.1, 0.5, 0.5, 0.1}}}));
        overlay->setAlphaValue(0);
        overlay->orderOut();
        desktop.loop.async([overlay] { overlay->close(); });
        Image image;
        image.width = image.height = 8;
        image.rgba.assign(image.byteCount(), 255);
        controller->show(image);
        if (run % 2 == 1) {
            // As xfwm4 may: the History window activated once more just after the OCR window was presented.
            const Duration activateAt = desktop.loop.now() + millis(15 + 6 * run);
            desktop.runUntil([&] { return desktop.loop.now() >= activateAt; });
            other.activate(gdk_x11_window_get_xid(
                gtk_widget_get_window(GTK_WIDGET(std::static_pointer_cast<DesktopWindow>(history)->gtkWindow()))));
        }

        // Watched on every turn for two seconds: never hidden, and showing the text.
        bool hidden = false;
        const Duration until = desktop.loop.now() + seconds(2);
        desktop.runUntil(
            [&] {
                hidden = hidden || !ocrWindow->isVisible();
                return desktop.loop.now() >= until;
            },
            seconds(10));
        EXPECT_FALSE(hidden) << "the OCR window closed as it opened";
        EXPECT_TRUE(ocrWindow->isVisible());
        EXPECT_FALSE(controller->isRecognizing());
        EXPECT_TRUE(controller->hasImage());
        EXPECT_TRUE(desktop.runUntil([&] { return ocrWindow->isKeyWindow(); }, seconds(10), "the OCR window key"));

        other.activate(elsewhere);
        EXPECT_TRUE(desktop.runUntil([&] { return !ocrWindow->isVisible(); }, seconds(10), "the OCR window closed"));
        settle(desktop, 20);
    }
    controller.reset();
    history->close();
}

// The pointer rests on the gear button until its tooltip shows; a click opens the button's menu over it, as the
// toolbar's settings menu opens. The tooltip is gone while the menu is open, and comes back when the pointer rests on
// the button again after the menu closed.
TEST(DesktopUnderWindowManager, GearButtonsTooltipHidesWhileItsMenuIsOpen) {
    DesktopLoop desktop;
    WindowManager manager(desktop, "on");
    if (!manager.skipWhy.empty()) GTEST_SKIP() << manager.skipWhy;
    ASSERT_TRUE(manager.running);
    OtherClient other;
    ASSERT_TRUE(other.connected());
    other.moveTo(5, 5);

    // Where the toolbar first shows: near the bottom of the screen, so the menu opens above it.
    Toolbar toolbar(desktop, Rect(100, 60, 500, 64));
    DesktopMenuPopUp menus(toolbar.screens);
    ToolbarButton& gear = toolbar.root->button(ToolbarButtonKind::settings);
    gear.setTooltip("Settings");
    const Rect gearFrame = toolbar.root->scene().items.back().frame;
    gear.onClick = [&] {
        auto menu = std::make_shared<Menu>();
        for (const char* title : {"Settings", "Sounds", "Cursor", "System", "Light", "Dark", "Quit"})
            menu->addItem(std::make_shared<ClosureMenuItem>(title));
        // Where the toolbar's settings menu opens: at the button's upper left corner.
        const Rect frame = toolbar.window->frame();
        menus.popUp(menu, {frame.x() + gearFrame.x(), frame.y() + gearFrame.maxY()}, [] {});
    };
    toolbar.window->makeKeyAndOrderFront();
    ASSERT_TRUE(desktop.runUntil([&] { return toolbar.onServer(); }, seconds(20), "the toolbar on screen"));
    settle(desktop);

    const auto [gx, gy] = toolbar.onScreen(centerOf(gearFrame));
    other.moveTo(gx - 3, gy);
    settle(desktop, 5);
    other.moveTo(gx, gy);
    ASSERT_TRUE(desktop.runUntil(tooltipShown, seconds(10), "the gear's tooltip"));

    other.click(gx, gy);
    ASSERT_TRUE(desktop.runUntil([&] { return menus.shownMenu() && gtk_widget_get_mapped(menus.shownMenu()); },
                                 seconds(10), "the menu open"));
    // Watched on every turn for two seconds, longer than a tooltip's delay.
    bool shownUnderMenu = false;
    const Duration until = desktop.loop.now() + seconds(2);
    desktop.runUntil(
        [&] {
            shownUnderMenu = shownUnderMenu || tooltipShown();
            return desktop.loop.now() >= until;
        },
        seconds(10));
    EXPECT_FALSE(shownUnderMenu) << "the gear's tooltip showed under its open menu";
    ASSERT_TRUE(menus.shownMenu() != nullptr);

    other.tap(XK_Escape);
    ASSERT_TRUE(desktop.runUntil([&] { return !menus.shownMenu(); }, seconds(10), "the menu closed"));
    other.moveTo(gx - 3, gy);
    settle(desktop, 5);
    other.moveTo(gx, gy);
    EXPECT_TRUE(desktop.runUntil(tooltipShown, seconds(10), "the gear's tooltip after the menu"));
}

// A window picked by the screenshot tool under xfwm4 and its compositor: the tool reads the frame xfwm4 put around
// the window, whose theme rounds its corners with the frame's bounding shape. What lies outside that shape is
// transparent in the file, not black; the frame's own pixels beside it are opaque.
TEST(DesktopUnderWindowManager, WindowCaptureIsTransparentOutsideTheFramesRoundedCorners) {
    DesktopLoop desktop;
    WindowManager manager(desktop, "on");
    if (!manager.skipWhy.empty()) GTEST_SKIP() << manager.skipWhy;
    ASSERT_TRUE(manager.running);
    OtherClient other;
    ASSERT_TRUE(other.connected());
    const ::Window client = other.managedWindow(200, 150, 300, 200, "captured");
    ASSERT_NE(client, None);
    settle(desktop);

    // The frame xfwm4 puts around it (a manager started just now may take a moment to take over the screen).
    Display* x = xDisplay();
    ::Window frame = None;
    const auto framed = [&] {
        ::Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        XSync(x, False);
        if (!XQueryTree(x, client, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        XWindowAttributes a{};
        frame = parent != root && XGetWindowAttributes(x, parent, &a) && a.map_state == IsViewable ? parent : None;
        return frame != None;
    };
    ASSERT_TRUE(desktop.runUntil(framed, seconds(20), "xfwm4's frame around the window"));
    settle(desktop);
    XWindowAttributes frameAttributes{};
    ASSERT_TRUE(XGetWindowAttributes(x, frame, &frameAttributes));

    qiro::test::TempDir dir;
    const std::string file = (dir.path() / "window.png").string();
    const char* argv[] = {QIRO_SCREENCAPTURE_TOOL, "-W", "-x", file.c_str(), nullptr};
    GPid pid = 0;
    ASSERT_TRUE(g_spawn_async(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                              &pid, nullptr));
    int status = -1;
    const auto exited = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
    // The tool takes the pointer, then the keyboard; the click picks the window under it.
    EXPECT_TRUE(desktop.runUntil([&] { return other.keyboardGrabStatus() == AlreadyGrabbed; }, seconds(20),
                                 "the tool's grabs"));
    int cx = 0, cy = 0;
    ::Window child = None;
    XTranslateCoordinates(x, client, DefaultRootWindow(x), 150, 100, &cx, &cy, &child);
    other.click(cx, cy);
    ASSERT_TRUE(desktop.runUntil(exited, seconds(20), "the tool's end"));
    g_spawn_close_pid(pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    LinuxImageCodec codec;
    const auto image = codec.decodeFile(file);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, frameAttributes.width);
    ASSERT_EQ(image->height, frameAttributes.height);
    const auto alpha = [&](int px, int py) {
        return image->rgba[(static_cast<size_t>(py) * image->width + px) * 4 + 3];
    };
    // The theme's top corners: the outermost pixel is outside the frame's shape, the pixels a few inside are in it.
    const int right = image->width - 1;
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(right, 0), 0);
    EXPECT_EQ(alpha(6, 6), 255);
    EXPECT_EQ(alpha(right - 6, 6), 255);
    EXPECT_EQ(alpha(image->width / 2, image->height / 2), 255);
    // No opaque black pixel anywhere on the frame's border rows and columns outside the client.
    int opaqueBlack = 0;
    for (int py = 0; py < image->height; ++py) {
        for (int px = 0; px < image->width; ++px) {
            const uint8_t* p = &image->rgba[(static_cast<size_t>(py) * image->width + px) * 4];
            const bool onEdge = px < 2 || py < 2 || px > right - 2 || py > image->height - 3;
            if (onEdge && p[3] == 255 && p[0] == 0 && p[1] == 0 && p[2] == 0) ++opaqueBlack;
        }
    }
    EXPECT_EQ(opaqueBlack, 0);
}
