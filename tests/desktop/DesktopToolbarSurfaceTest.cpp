#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopToolbarSurface.h"
#include "platform/desktop/DesktopWindow.h"
#include "shell/ToolbarRootView.h"
#include "shell/ToolbarWindowController.h"
#include "support/TempDir.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::OtherClient;

namespace {

struct RootPoint {
    int x, y;
};

// The toolbar's window with the desktop surface as its content, shown at a known place of the harness's screen.
struct ToolbarOnScreen {
    explicit ToolbarOnScreen(const Rect& frame) {
        window = std::static_pointer_cast<DesktopWindow>(
            factory.makeWindow(WindowKind::window, frame, ToolbarWindowController::chrome()));
        surface = std::make_shared<DesktopToolbarSurface>(window, icons);
    }
    ~ToolbarOnScreen() {
        surface.reset();
        window->close();
    }

    void show() {
        window->makeKeyAndOrderFront();
        desktop.runUntil([&] { return gtk_widget_get_mapped(surface->widget()) && serverOrigin().x >= 0; }, seconds(10),
                         "the toolbar mapped");
    }
    // The window's top-left corner as the X server has it.
    RootPoint serverOrigin() const {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window->gtkWindow()));
        if (!gdk || !gdk_window_is_viewable(gdk)) return {-1, -1};
        Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        XSync(x, False);
        int rx = 0, ry = 0;
        ::Window child;
        XTranslateCoordinates(x, gdk_x11_window_get_xid(gdk), DefaultRootWindow(x), 0, 0, &rx, &ry, &child);
        return {rx, ry};
    }
    // A point of the surface (y up from its lower edge) on the screen.
    RootPoint onScreen(Point p) const {
        const RootPoint o = serverOrigin();
        const double height = surface->scene().size.height;
        return {o.x + static_cast<int>(p.x), o.y + static_cast<int>(height - p.y)};
    }
    bool pixelIs(RootPoint p, unsigned long rgb) {
        auto got = pointer.pixel(p.x, p.y);
        return got && *got == rgb;
    }

    DesktopLoop desktop;
    std::shared_ptr<DesktopScreens> screens = std::make_shared<DesktopScreens>();
    DesktopWindowFactory factory{screens};
    std::shared_ptr<const DesktopImageCatalog> icons =
        std::make_shared<DesktopImageCatalog>(std::string(QIRO_SOURCE_DIR) + "/resources/icons");
    std::shared_ptr<DesktopWindow> window;
    std::shared_ptr<DesktopToolbarSurface> surface;
    OtherClient pointer;
};

ToolbarSceneItem button(Rect frame, std::string icon, std::string label, RgbaColor fill) {
    ToolbarSceneItem item;
    item.frame = frame;
    item.iconName = std::move(icon);
    item.iconSize = {24, 24};
    item.iconColor = "labelColor";
    item.labelColor = "secondaryLabelColor";
    item.label = label;
    item.tooltip = label;
    item.fill = fill;
    return item;
}

Point centerOf(const Rect& r) { return {r.x() + r.width() / 2, r.y() + r.height() / 2}; }

}  // namespace

// The scene is drawn as widgets at the scene's frames (y flipped), with the fills, the icons drawn in the icon
// colour, captions and tooltips; the pixels on the server show it.
TEST(DesktopToolbarSurface, DrawsTheSceneWhereItsFramesSay) {
    ToolbarOnScreen t(Rect(100, 600, 300, 64));
    ASSERT_TRUE(t.pointer.connected());
    ToolbarScene scene;
    scene.size = {300, 64};
    scene.tint = {1, 1, 1, 0.28};
    // Red sits low in the row (4 points above the lower edge), so a flip error shows.
    scene.items.push_back(button(Rect(8, 4, 48, 40), "xTemplate", "", {1, 0, 0, 1}));
    ToolbarSceneItem divider;
    divider.kind = ToolbarSceneItem::Kind::divider;
    divider.frame = Rect(62, 22, 2, 20);
    divider.fill = {0, 1, 0, 1};
    divider.cornerRadius = 0;
    scene.items.push_back(divider);
    scene.items.push_back(button(Rect(70, 8, 48, 48), "screenshotTemplate", "Area", {0, 0, 1, 1}));
    auto disabled = button(Rect(126, 8, 48, 48), "no-such-icon", "Off", {0, 0, 1, 1});
    disabled.alpha = 0.5;
    scene.items.push_back(disabled);
    t.surface->draw(scene);
    t.show();

    // Red: 20 points from the top down to 4 above the bottom; nothing red above it.
    EXPECT_TRUE(t.desktop.runUntil([&] { return t.pixelIs(t.onScreen({10, 24}), 0xff0000); }, seconds(10), "red"));
    EXPECT_TRUE(t.pixelIs(t.onScreen({10, 42}), 0xff0000));
    EXPECT_FALSE(t.pixelIs(t.onScreen({10, 50}), 0xff0000));
    EXPECT_TRUE(t.pixelIs(t.onScreen({63, 32}), 0x00ff00)) << "the divider";
    EXPECT_TRUE(t.pixelIs(t.onScreen({72, 32}), 0x0000ff));
    // The icon is drawn over the red fill in the theme's text colour.
    int iconPixels = 0;
    for (int dx = 12; dx < 36; ++dx) {
        for (int dy = 12; dy < 32; ++dy) {
            if (!t.pixelIs(t.onScreen({8.0 + dx, 4.0 + dy}), 0xff0000)) ++iconPixels;
        }
    }
    EXPECT_GT(iconPixels, 30);
    // Half transparent: the blue is mixed with the background.
    auto faded = t.pointer.pixel(t.onScreen({128, 32}).x, t.onScreen({128, 32}).y);
    ASSERT_TRUE(faded.has_value());
    EXPECT_GT(*faded >> 16, 0x40u);
    EXPECT_LT(*faded >> 16, 0xc0u);
    EXPECT_GT(*faded & 0xff, 0xf0u);

    // Captions and tooltips only where the scene has text; a missing icon shows none.
    EXPECT_FALSE(gtk_widget_get_visible(t.surface->itemLabel(0)));
    EXPECT_TRUE(gtk_widget_get_visible(t.surface->itemLabel(2)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(t.surface->itemLabel(2))), "Area");
    gchar* tip = gtk_widget_get_tooltip_text(t.surface->itemWidget(2));
    EXPECT_STREQ(tip, "Area");
    g_free(tip);
    EXPECT_EQ(gtk_widget_get_tooltip_text(t.surface->itemWidget(0)), nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(t.surface->itemIcon(0)));
    EXPECT_FALSE(gtk_widget_get_visible(t.surface->itemIcon(3)));

    // A new scene with the same items changes the fills in place.
    scene.items[0].fill = {0, 0, 0, 0};
    t.surface->draw(scene);
    EXPECT_TRUE(t.desktop.runUntil([&] { return !t.pixelIs(t.onScreen({10, 24}), 0xff0000); }, seconds(10), "clear"));
}

// A window in the background is in GTK's backdrop state, where the theme draws text in its insensitive colour. The
// toolbar is drawn the same in both states (a hover redraws it while another window is active): its icons and
// captions never look disabled.
TEST(DesktopToolbarSurface, ColoursDoNotFollowTheBackdropState) {
    ToolbarOnScreen t(Rect(100, 600, 300, 64));
    ToolbarScene scene;
    scene.size = {300, 64};
    scene.items.push_back(button(Rect(8, 8, 48, 48), "screenshotTemplate", "Area", {0, 0, 0, 0}));
    t.surface->draw(scene);
    t.show();
    struct Look {
        std::vector<unsigned char> icon;
        std::string caption;  // the caption's colour
        std::string window;   // the window's text colour, which the theme changes
    };
    const auto colourOf = [](GtkWidget* widget) {
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        GdkRGBA colour{};
        gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
        gchar* text = gdk_rgba_to_string(&colour);
        std::string result = text;
        g_free(text);
        return result;
    };
    GtkWidget* toplevel = GTK_WIDGET(t.window->gtkWindow());
    const auto look = [&](bool backdrop) {
        if (backdrop) {
            gtk_widget_set_state_flags(toplevel, GTK_STATE_FLAG_BACKDROP, FALSE);
        } else {
            gtk_widget_unset_state_flags(toplevel, GTK_STATE_FLAG_BACKDROP);
        }
        EXPECT_EQ((gtk_widget_get_state_flags(t.surface->itemLabel(0)) & GTK_STATE_FLAG_BACKDROP) != 0, backdrop);
        t.surface->draw(scene);
        Look l;
        cairo_surface_t* surface = nullptr;
        g_object_get(t.surface->itemIcon(0), "surface", &surface, nullptr);
        EXPECT_TRUE(surface);
        if (surface) {
            cairo_surface_flush(surface);
            const unsigned char* data = cairo_image_surface_get_data(surface);
            l.icon.assign(data,
                          data + cairo_image_surface_get_stride(surface) * cairo_image_surface_get_height(surface));
            cairo_surface_destroy(surface);
        }
        l.caption = colourOf(t.surface->itemLabel(0));
        l.window = colourOf(toplevel);
        return l;
    };
    const Look normal = look(false);
    const Look backdrop = look(true);
    ASSERT_NE(normal.window, backdrop.window) << "the theme has a backdrop text colour of its own";
    ASSERT_FALSE(normal.icon.empty());
    EXPECT_TRUE(normal.icon == backdrop.icon) << "the icon is drawn in another colour in the backdrop state";
    EXPECT_EQ(normal.caption, backdrop.caption);
}

// The shell's root view over the desktop surface: the pointer from XTest hovers a button, and a click runs its
// action once; the pressed state ends after the release.
TEST(DesktopToolbarSurface, AClickThroughXTestReachesTheButtonsAction) {
    ToolbarOnScreen t(Rect(100, 600, 500, 64));
    ASSERT_TRUE(t.pointer.connected());
    ToolbarRootView root(t.desktop.loop, t.surface, t.icons, std::make_shared<DesktopAppearance>());
    root.setWindow(t.window);
    root.setContentSize({500, 64});
    int clicks = 0;
    ToolbarButton& area = root.button(ToolbarButtonKind::area);
    area.onClick = [&] { ++clicks; };
    t.show();

    const RootPoint at = t.onScreen(centerOf(root.scene().items[4].frame));
    t.pointer.moveTo(at.x, at.y);
    EXPECT_TRUE(t.desktop.runUntil([&] { return area.isHovered(); }, seconds(10), "hover"));
    t.pointer.button(1, true);
    EXPECT_TRUE(t.desktop.runUntil([&] { return area.isPressed(); }, seconds(10), "pressed"));
    t.pointer.button(1, false);
    EXPECT_TRUE(t.desktop.runUntil([&] { return clicks == 1 && !area.isPressed(); }, seconds(10), "click"));
    t.pointer.moveTo(at.x, at.y + 200);
    EXPECT_TRUE(t.desktop.runUntil([&] { return !area.isHovered(); }, seconds(10), "left"));
    EXPECT_EQ(clicks, 1);
}

// A press on the background, or a press on a button that moves more than 3 points, moves the window with the
// pointer (GDK's move drag) and clicks nothing.
TEST(DesktopToolbarSurface, DraggingTheBackgroundOrAButtonMovesTheWindow) {
    struct Case {
        const char* what;
        bool onButton;
        RootPoint expectedShift;  // a button's drag starts at the first step, past the 3-point threshold
    };
    for (const Case& c : {Case{"background", false, {70, 40}}, Case{"button", true, {60, 40}}}) {
        SCOPED_TRACE(c.what);
        ToolbarOnScreen t(Rect(100, 500, 500, 64));
        ASSERT_TRUE(t.pointer.connected());
        ToolbarRootView root(t.desktop.loop, t.surface, t.icons, std::make_shared<DesktopAppearance>());
        root.setWindow(t.window);
        root.setContentSize({500, 64});
        int clicks = 0;
        root.button(ToolbarButtonKind::area).onClick = [&] { ++clicks; };
        t.show();

        const RootPoint before = t.serverOrigin();
        const Point start = c.onButton ? centerOf(root.scene().items[4].frame) : Point{3, 32};
        const RootPoint p = t.onScreen(start);
        t.pointer.moveTo(p.x, p.y);
        t.desktop.runUntil([&] { return root.button(ToolbarButtonKind::area).isHovered() == c.onButton; }, seconds(10),
                           "pointer over the start");
        t.pointer.button(1, true);
        if (c.onButton) {
            t.desktop.runUntil([&] { return root.button(ToolbarButtonKind::area).isPressed(); }, seconds(10), "press");
        }
        ToolbarButton& area = root.button(ToolbarButtonKind::area);
        for (RootPoint step : {RootPoint{10, 0}, RootPoint{40, 20}, RootPoint{70, 40}}) {
            t.pointer.moveTo(p.x + step.x, p.y + step.y);
            // Each step is seen before the next (GDK merges motion that arrives together).
            if (c.onButton && step.x == 10) {
                EXPECT_TRUE(t.desktop.runUntil([&] { return !area.isPressed(); }, seconds(10), "the press ending"));
                continue;
            }
            const RootPoint target{before.x + step.x - (c.onButton ? 10 : 0), before.y + step.y};
            EXPECT_TRUE(t.desktop.runUntil(
                [&] {
                    const RootPoint now = t.serverOrigin();
                    return now.x == target.x && now.y == target.y;
                },
                seconds(10), "the window following the pointer"));
        }
        t.pointer.button(1, false);
        t.desktop.loop.runUntilIdle();
        const RootPoint after = t.serverOrigin();
        EXPECT_EQ(after.x - before.x, c.expectedShift.x);
        EXPECT_EQ(after.y - before.y, c.expectedShift.y);
        EXPECT_EQ(clicks, 0);
    }
}

// Files dragged from another window arrive as a URI list: the surface asks whether it would take them while the
// pointer is over it, and hands the dropped paths (decoded from their URIs) to the handler.
TEST(DesktopToolbarSurface, FilesDroppedAsAUriListReachTheDropHandler) {
    ToolbarOnScreen t(Rect(100, 600, 300, 64));
    ASSERT_TRUE(t.pointer.connected());
    GtkTargetList* accepted = gtk_drag_dest_get_target_list(t.surface->widget());
    ASSERT_NE(accepted, nullptr);
    EXPECT_TRUE(gtk_target_list_find(accepted, gdk_atom_intern_static_string("text/uri-list"), nullptr));

    test::TempDir tmp;
    const std::string file = (tmp / "a b#1.png").string();
    std::ofstream(file) << "x";
    std::vector<std::vector<std::string>> entered, dropped;
    ToolbarSurfaceHandlers h;
    h.dragEntered = [&](const std::vector<std::string>& paths) {
        entered.push_back(paths);
        return true;
    };
    h.performDrop = [&](const std::vector<std::string>& paths) {
        dropped.push_back(paths);
        return true;
    };
    t.surface->setHandlers(h);
    ToolbarScene scene;
    scene.size = {300, 64};
    t.surface->draw(scene);
    t.show();

    // The source: another window offering the file's URI.
    GtkWidget* source = gtk_window_new(GTK_WINDOW_POPUP);
    GtkWidget* handle = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(source), handle);
    gtk_window_move(GTK_WINDOW(source), 100, 300);
    gtk_window_resize(GTK_WINDOW(source), 80, 80);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(handle, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    const auto dataGet = +[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer u) {
        gchar* uris[] = {static_cast<gchar*>(u), nullptr};
        gtk_selection_data_set_uris(data, uris);
    };
    g_signal_connect(handle, "drag-data-get", G_CALLBACK(dataGet), uri);
    bool ended = false;
    g_signal_connect(handle, "drag-end",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer done) { *static_cast<bool*>(done) = true; }),
                     &ended);
    gtk_widget_show_all(source);
    t.desktop.runUntil([&] { return gtk_widget_get_mapped(handle); }, seconds(10), "the source mapped");

    t.pointer.moveTo(140, 340);
    t.desktop.loop.runUntilIdle();
    t.pointer.button(1, true);
    t.desktop.loop.runUntilIdle();
    const RootPoint over = t.onScreen({150, 32});
    for (int i = 1; i <= 8; ++i) {
        t.pointer.moveTo(140 + (over.x - 140) * i / 8, 340 + (over.y - 340) * i / 8);
        t.desktop.runUntil([] { return true; });
    }
    EXPECT_TRUE(t.desktop.runUntil([&] { return !entered.empty(); }, seconds(10), "drag entered"));
    t.pointer.button(1, false);
    EXPECT_TRUE(t.desktop.runUntil([&] { return !dropped.empty() && ended; }, seconds(10), "the drop"));
    ASSERT_FALSE(entered.empty());
    EXPECT_EQ(entered.front(), std::vector<std::string>{file});
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped.front(), std::vector<std::string>{file});

    gtk_widget_destroy(source);
    g_free(uri);
}
