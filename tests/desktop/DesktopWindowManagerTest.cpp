// The host's windows under a real window manager: xfwm4 (with its settings daemon, which holds its key bindings),
// started by the test on the harness's private server and session bus and stopped at its end. Its own group, so no
// other test meets a window manager.
#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopToolbarSurface.h"
#include "platform/desktop/DesktopWindow.h"
#include "shell/ToolbarRootView.h"
#include "shell/ToolbarWindowController.h"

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

Point centerOf(const Rect& r) { return {r.x() + r.width() / 2, r.y() + r.height() / 2}; }

void settle(DesktopLoop& desktop, int turns = 30) {
    desktop.runUntil([n = 0, turns]() mutable { return ++n > turns; });
}

}  // namespace

// A click on the toolbar's background makes it key and moves nothing; the key then goes to another program's window
// through the window manager's switcher (Alt+Tab) or as a task bar asks for it. The first click on one of the
// toolbar's buttons runs the button's action, as every click does. The clicks are quick (press and release at
// once, as a tool types them): a window manager's move started by such a press would outlive its release and
// swallow the next click. Dragging the background still moves the toolbar, and a button then still answers.
TEST(DesktopUnderWindowManager, EveryClickOnAToolbarButtonRunsItAfterASwitchAway) {
    DesktopLoop desktop;
    const std::string daemonProgram = settingsDaemon();
    gchar* managerProgram = g_find_program_in_path("xfwm4");
    const std::string manager = managerProgram ? managerProgram : "";
    g_free(managerProgram);
    if (manager.empty() || daemonProgram.empty()) {
        GTEST_SKIP() << "xfwm4 and its settings daemon are not installed (scripts/setup.sh installs them)";
    }
    Background daemon({daemonProgram});
    ASSERT_TRUE(daemon.started());
    ASSERT_TRUE(desktop.runUntil([] { return busNameOwned("org.xfce.Xfconf"); }, seconds(20), "the settings daemon"));
    Background windowManager({manager, "--replace", "--compositor=off"});
    ASSERT_TRUE(windowManager.started());
    ASSERT_TRUE(desktop.runUntil(windowManagerRunning, seconds(30), "xfwm4 managing the screen"));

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
