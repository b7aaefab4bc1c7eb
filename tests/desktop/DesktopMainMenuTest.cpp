// The main menu as the page windows' menu bar: the shell's real menu built over the desktop host, an item run
// through its GAction as the bar runs it, and a key equivalent typed with XTest into a page window.
#include "DesktopWebFixture.h"

#include "foundation/LocalizationService.h"
#include "foundation/SettingsService.h"
#include "platform/desktop/DesktopMainMenu.h"
#include "platform/desktop/DesktopScreens.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/headless/RecordingUrlOpener.h"
#include "shell/MainMenuBuilder.h"
#include "support/RecordingEventSink.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

using namespace qiro;
using qiro::test::DesktopWebFixture;

namespace {

std::string labelOf(GMenuModel* model, int index) {
    gchar* label = nullptr;
    if (!g_menu_model_get_item_attribute(model, index, G_MENU_ATTRIBUTE_LABEL, "s", &label)) return "";
    std::string out = label;
    g_free(label);
    return out;
}

// The action and accelerator of the item `title` in the top-level menu `menu`, read from the model as the bar
// reads it (items sit in sections).
struct ModelItem {
    std::string action;
    std::string accel;
};
std::optional<ModelItem> findItem(GMenuModel* root, const std::string& menu, const std::string& title) {
    for (int i = 0; i < g_menu_model_get_n_items(root); ++i) {
        if (labelOf(root, i) != menu) continue;
        GMenuModel* submenu = g_menu_model_get_item_link(root, i, G_MENU_LINK_SUBMENU);
        std::optional<ModelItem> found;
        for (int s = 0; submenu && s < g_menu_model_get_n_items(submenu) && !found; ++s) {
            GMenuModel* section = g_menu_model_get_item_link(submenu, s, G_MENU_LINK_SECTION);
            for (int k = 0; section && k < g_menu_model_get_n_items(section) && !found; ++k) {
                if (labelOf(section, k) != title) continue;
                ModelItem item;
                gchar* text = nullptr;
                if (g_menu_model_get_item_attribute(section, k, G_MENU_ATTRIBUTE_ACTION, "s", &text))
                    item.action = text;
                g_free(text);
                text = nullptr;
                if (g_menu_model_get_item_attribute(section, k, "accel", "s", &text)) item.accel = text;
                g_free(text);
                found = item;
            }
            if (section) g_object_unref(section);
        }
        if (submenu) g_object_unref(submenu);
        return found;
    }
    return std::nullopt;
}

// Runs "menu.iN" through the window's action group, as choosing the item in the bar does.
void activate(DesktopWindow& window, const std::string& detailed) {
    const std::string prefix = std::string(DesktopMainMenuHost::actionPrefix) + ".";
    ASSERT_EQ(detailed.rfind(prefix, 0), 0u) << detailed;
    GActionGroup* group =
        gtk_widget_get_action_group(GTK_WIDGET(window.gtkWindow()), DesktopMainMenuHost::actionPrefix);
    ASSERT_TRUE(group);
    g_action_group_activate_action(group, detailed.substr(prefix.size()).c_str(), nullptr);
}

}  // namespace

TEST(DesktopMainMenu, APageWindowsBarRunsItemsThroughTheirActionsAndTheirKeyEquivalents) {
    DesktopWebFixture web;
    int quits = 0;
    auto host = std::make_shared<DesktopMainMenuHost>([&] { ++quits; });
    auto settings = std::make_shared<SettingsService>(web.dir / "settings", std::make_shared<RecordingEventSink>());
    settings->set("locale", "en");
    auto events = std::make_shared<RecordingEventSink>();
    MainMenuBuilder::Collaborators c;
    c.host = host;
    c.strings = std::make_shared<LocalizationService>([settings] { return settings->get("locale"); });
    c.events = events;
    c.urlOpener = std::make_shared<RecordingUrlOpener>();
    c.loop = &web.desktop.loop;
    MainMenuBuilder builder(c);
    builder.build();

    DesktopWindowFactory factory(std::make_shared<DesktopScreens>(), host);
    WindowChrome chrome;
    chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::resizable;
    chrome.title = "Page";
    auto window = std::static_pointer_cast<DesktopWindow>(
        factory.makeWindow(WindowKind::window, Rect(100, 100, 480, 320), chrome));
    auto page = web.page("#/listen");
    window->setContentWebView(page->webView());
    window->makeKeyAndOrderFront();
    ASSERT_EQ(web.waitForTitle(page, "listening"), "listening");
    ASSERT_TRUE(window->menuBar());
    EXPECT_TRUE(gtk_widget_get_visible(window->menuBar()));

    // The capture item through its action, as the bar runs it; "Quit" goes to the application's quit.
    const auto area = findItem(host->model(), "File", "Capture Area");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->accel, "");
    activate(*window, area->action);
    ASSERT_EQ(events->events().size(), 1u);
    EXPECT_EQ(events->events()[0].event, "to_capture_area");
    EXPECT_EQ(events->events()[0].args, Json::array());
    EXPECT_EQ(events->events()[0].configs, (Json{{"win_id", "__native__"}}));
    const auto quit = findItem(host->model(), "Qiro", "Quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->accel, "<Primary>q");
    activate(*window, quit->action);
    EXPECT_EQ(quits, 1);
    // "Hide Others" has nothing to act on here and is left out; "Hide" stays.
    EXPECT_TRUE(findItem(host->model(), "Qiro", "Hide"));
    EXPECT_FALSE(findItem(host->model(), "Qiro", "Hide Others"));

    // A rebuild (the language changed) replaces the bar's contents; the window keeps one bar over the new menu.
    builder.build();
    EXPECT_EQ(g_menu_model_get_n_items(host->model()), 6);
    const auto fit = findItem(host->model(), "View", "Zoom to fit");
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->accel, "<Primary>2");

    // Control+2 typed into the focused page: the page leaves it, the window's accelerator runs the item.
    gtk_widget_grab_focus(std::static_pointer_cast<DesktopWebView>(page->webView())->widget());
    ASSERT_TRUE(web.desktop.runUntil([&] { return gtk_window_is_active(window->gtkWindow()); }, seconds(20),
                                     "the window's focus"));
    events->clear();
    Display* typist = XOpenDisplay(nullptr);
    ASSERT_TRUE(typist);
    const auto key = [&](unsigned long keysym, bool down) {
        XTestFakeKeyEvent(typist, XKeysymToKeycode(typist, keysym), down ? True : False, CurrentTime);
    };
    key(XK_Control_L, true);
    key(XK_2, true);
    key(XK_2, false);
    key(XK_Control_L, false);
    XSync(typist, False);
    XCloseDisplay(typist);
    ASSERT_TRUE(web.desktop.runUntil([&] { return !events->events().empty(); }, seconds(20), "the accelerator"));
    EXPECT_EQ(events->events()[0].event, "zoom_to_fit");
    EXPECT_EQ(events->events().size(), 1u);
}

namespace {

struct ClosingDelegate : WindowDelegate {
    int willClose = 0;
    void windowWillClose(qiro::Window&) override { ++willClose; }
};

void typeControlW() {
    Display* typist = XOpenDisplay(nullptr);
    ASSERT_TRUE(typist);
    for (const auto& [keysym, down] : std::vector<std::pair<unsigned long, bool>>{
             {XK_Control_L, true}, {XK_w, true}, {XK_w, false}, {XK_Control_L, false}}) {
        XTestFakeKeyEvent(typist, XKeysymToKeycode(typist, keysym), down ? True : False, CurrentTime);
    }
    XSync(typist, False);
    XCloseDisplay(typist);
}

}  // namespace

// Control+W runs the close command in every window it closes: the page windows through their bar's Close, and
// the windows without a bar (the pinned image, untitled but closable from the keyboard; the OCR window, titled
// with content of its own) directly. A window the command does not close stays.
TEST(DesktopMainMenu, ControlWClosesEveryWindowTheCloseCommandCloses) {
    DesktopWebFixture web;
    auto host = std::make_shared<DesktopMainMenuHost>([] {});
    auto settings = std::make_shared<SettingsService>(web.dir / "settings", std::make_shared<RecordingEventSink>());
    settings->set("locale", "en");
    MainMenuBuilder::Collaborators c;
    c.host = host;
    c.strings = std::make_shared<LocalizationService>([settings] { return settings->get("locale"); });
    c.events = std::make_shared<RecordingEventSink>();
    c.urlOpener = std::make_shared<RecordingUrlOpener>();
    c.loop = &web.desktop.loop;
    MainMenuBuilder builder(c);
    builder.build();
    DesktopWindowFactory factory(std::make_shared<DesktopScreens>(), host);

    struct Case {
        const char* name;
        uint32_t style;
        bool keyboardClose;
        bool page;  // a web page as content (else a native widget)
        bool closes;
    };
    const Case cases[] = {
        {"page window", WindowStyle::titled | WindowStyle::closable, false, true, true},
        {"pinned image", WindowStyle::borderless, true, true, true},
        {"OCR window", WindowStyle::titled | WindowStyle::closable, false, false, true},
        {"borderless page", WindowStyle::borderless, false, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        WindowChrome chrome;
        chrome.style = k.style;
        chrome.supportsKeyboardClose = k.keyboardClose;
        chrome.title = k.name;
        auto window = std::static_pointer_cast<DesktopWindow>(
            factory.makeWindow(WindowKind::window, Rect(100, 100, 480, 320), chrome));
        auto delegate = std::make_shared<ClosingDelegate>();
        window->setDelegate(delegate);
        std::shared_ptr<WebViewController> page;
        if (k.page) {
            page = web.page("#/listen");
            window->setContentWebView(page->webView());
        } else {
            gtk_container_add(GTK_CONTAINER(window->gtkWindow()), gtk_text_view_new());
        }
        window->makeKeyAndOrderFront();
        if (page) ASSERT_EQ(web.waitForTitle(page, "listening"), "listening");
        ASSERT_TRUE(web.desktop.runUntil([&] { return gtk_window_is_active(window->gtkWindow()); }, seconds(20),
                                         "the window's focus"));
        typeControlW();
        if (k.closes) {
            ASSERT_TRUE(web.desktop.runUntil([&] { return window->isClosed(); }, seconds(20), "the close"));
            EXPECT_EQ(delegate->willClose, 1);
        } else {
            // Given half a second to arrive.
            const auto until = std::chrono::steady_clock::now() + millis(500);
            web.desktop.runUntil([&] { return std::chrono::steady_clock::now() >= until; }, seconds(20));
            EXPECT_FALSE(window->isClosed());
            window->close();
        }
    }
}
