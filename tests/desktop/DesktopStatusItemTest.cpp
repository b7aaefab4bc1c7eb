// The status item on a private session bus: a small StatusNotifier watcher of the test's own takes the item's
// registration and reads and clicks its menu over com.canonical.dbusmenu, as a desktop panel would.
#include "DesktopFixture.h"

#include "foundation/LocalizationService.h"
#include "foundation/SettingsService.h"
#include "platform/desktop/DesktopStatusItem.h"
#include "platform/headless/HeadlessHotKeys.h"
#include "platform/headless/HeadlessMenuTracking.h"
#include "platform/headless/HeadlessStatusItem.h"
#include "platform/headless/HeadlessWindow.h"
#include "shell/GlobalHotkeyManager.h"
#include "shell/ShellCapturePort.h"
#include "shell/StatusBarController.h"
#include "support/LogCapture.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;

namespace {

// TestWatcher parses this text at run time and registers interfaces[0], so this interface has to
// stay the first in the node. GDBus checks incoming calls against it and refuses arguments of
// another type, so methodCall unpacks a registration without testing its type.
const char* const kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A StatusNotifier watcher and host on a connection of its own: it records each item that registers and talks to
// it only asynchronously, since the item answers from this same thread's main loop.
class TestWatcher {
public:
    // The two parts that address an item on the bus. Every call to the item goes to this bus name,
    // while the path varies with the object asked, such as the item itself or its menu.
    struct Item {
        std::string busName;
        std::string path;
    };

    // Returns after waiting for the bus to grant the name, so an item created afterwards finds a
    // watcher. The object is registered before the name is requested, so whoever sees the name
    // appear can call the object at once.
    explicit TestWatcher(DesktopLoop& desktop) : desktop_(desktop) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        EXPECT_TRUE(address) << (error ? error->message : "");
        // A connection of its own gives the watcher a unique name apart from the process's shared
        // session connection. The message-bus flag makes GDBus introduce itself to the bus,
        // without which the connection could neither own a name nor address others.
        connection_ =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        g_free(address);
        EXPECT_TRUE(connection_) << (error ? error->message : "");
        node_ = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {&TestWatcher::methodCall, &TestWatcher::property, nullptr, {}};
        registration_ = g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node_->interfaces[0],
                                                          &vtable, this, nullptr, nullptr);
        // The grant is reported later from the main loop, which is why the constructor then runs
        // the loop until the callback has set owned_. The plus turns the lambda into the plain
        // function pointer that the C interface takes.
        owner_ = g_bus_own_name_on_connection(
            connection_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TestWatcher*>(self)->owned_ = true; },
            nullptr, this, nullptr);
        desktop_.runUntil([&] { return owned_; }, seconds(20), "the watcher's name");
    }
    // Both the name's callback and the object's handlers hold a raw pointer to this watcher, so
    // they are withdrawn before the members go. The connection is used for both steps and is
    // closed last.
    ~TestWatcher() {
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_node_info_unref(node_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }

    // A reference to the live list: a further registration appends to it and may move its
    // elements, so a caller copies the Item it wants to keep.
    const std::vector<Item>& items() const { return items_; }

    // Calls a method of the item's process and runs the loop until it answers; null (and a failure) on an error.
    GVariant* call(const Item& item, const std::string& path, const char* interface, const char* method,
                   GVariant* parameters) {
        // Shared by the caller and the callback. If the caller stops waiting first, a late answer
        // still writes to living memory and not to a stack frame that has ended.
        struct Reply {
            GVariant* value = nullptr;
            std::string error;
            bool done = false;
        };
        auto reply = std::make_shared<Reply>();
        // The call takes over a floating parameters value, so callers pass a fresh g_variant_new
        // result and do not release it.
        g_dbus_connection_call(
            connection_, item.busName.c_str(), path.c_str(), interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 20000, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes back the heap-allocated shared_ptr that travelled as user data, so this
                // reference is dropped when the callback returns.
                std::unique_ptr<std::shared_ptr<Reply>> held(static_cast<std::shared_ptr<Reply>*>(data));
                GError* error = nullptr;
                (*held)->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                // On an error the finish call has returned null, so value stays null and only the
                // message is kept.
                if (error) {
                    (*held)->error = error->message;
                    g_error_free(error);
                }
                (*held)->done = true;
            },
            new std::shared_ptr<Reply>(reply));
        // The bus call gives up after 20 seconds and the loop after 30, so an item that never
        // answers shows up as a D-Bus error with its message and not merely as a wait that ran
        // out. The caller owns the returned value and must unref it.
        desktop_.runUntil([&] { return reply->done; }, seconds(30), method);
        EXPECT_EQ(reply->error, "") << method;
        return reply->value;
    }

    // A property of the item's org.kde.StatusNotifierItem interface, as text (strings and object paths).
    std::string itemProperty(const Item& item, const char* name) {
        GVariant* reply = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
        if (!reply) return "";
        // Get answers with the property boxed in a variant. Unpacking it yields a reference of its
        // own, so the box's content and the reply are both released, after the text has been
        // copied out.
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        // An object path has a D-Bus type separate from string, though the same getter reads both.
        // A value of another type gives an empty string, which is also what a failed call gives.
        std::string text = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING) ||
                                   g_variant_is_of_type(boxed, G_VARIANT_TYPE_OBJECT_PATH)
                               ? g_variant_get_string(boxed, nullptr)
                               : "";
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return text;
    }

private:
    // Runs from the main loop for every method of the interface. A host's registration is answered
    // like an item's but leaves no trace, and an item that registers twice is listed twice.
    static void methodCall(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                           const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                           gpointer data) {
        auto* self = static_cast<TestWatcher*>(data);
        if (std::string(method) == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            // The text is borrowed from parameters and copied into the Item. For example,
            // "/Menu/Item" from sender ":1.7" is stored as ":1.7" with "/Menu/Item", while
            // "org.example.Item" is stored with the path "/StatusNotifierItem".
            g_variant_get(parameters, "(&s)", &service);
            // An item names its object path (on the sender's connection) or a bus name (at the default path).
            Item item = service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
            self->items_.push_back(item);
            const std::string announced = item.busName + item.path;
            // No destination is given, so the signal is broadcast. The announced text is the bus
            // name directly followed by the path, as in ":1.7/StatusNotifierItem", the same form
            // the items property lists.
            g_dbus_connection_emit_signal(connection, nullptr, "/StatusNotifierWatcher",
                                          "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", announced.c_str()), nullptr);
        }
        // Each call has to be answered, or its sender would wait until its timeout. Null stands
        // for an empty result, which fits as neither method declares an output.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // A host is reported as present from the start, since the test itself plays the panel. A name
    // that matches neither of the first two properties can only be the list of items, the third
    // one the interface declares.
    static GVariant* property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
        auto* self = static_cast<TestWatcher*>(data);
        const std::string property = name;
        if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
        if (property == "ProtocolVersion") return g_variant_new_int32(0);
        // The array type is stated outright, because an empty array could not have its type
        // inferred from elements before any item has registered.
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
        for (const Item& item : self->items_) g_variant_builder_add(&builder, "s", (item.busName + item.path).c_str());
        return g_variant_builder_end(&builder);
    }

    // Held by reference and used by each call, so the loop has to outlive the watcher; the tests
    // declare it first.
    DesktopLoop& desktop_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    bool owned_ = false;
    std::vector<Item> items_;
};

// One entry of a dbusmenu layout.
struct LayoutEntry {
    // The id the menu's owner gave the entry. A click is sent back with this id and not with the
    // label or the position.
    int id = 0;
    std::string label;
    bool enabled = true;
    bool separator = false;
    // A list of chords, each a list of modifiers followed by the key, such as {{"Control",
    // "Shift", "4"}}. It stays empty for an entry without a hot key.
    std::vector<std::vector<std::string>> shortcut;
    std::string iconData;  // PNG bytes
    std::string iconName;  // a theme icon's name
};

// The root's children of a GetLayout answer, in order.
std::vector<LayoutEntry> rootEntries(GVariant* reply) {
    // The reply is only read here and remains the caller's to release. The entries hold copies, so
    // they stay valid after that.
    std::vector<LayoutEntry> out;
    guint32 revision = 0;
    GVariant* layout = nullptr;
    // The layout is a triple of id, properties and children, taken out whole as a new reference;
    // index 2 is therefore the children.
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child sits inside a variant, so there are two references to release per entry, the
        // box and its content.
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        LayoutEntry entry;
        GVariant* properties = nullptr;
        // The null skips the child's own children: submenus are not followed, and only the first
        // level is returned.
        g_variant_get(child, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        const gchar* text = nullptr;
        // A property that is absent or of another type leaves the variable as it was, so the entry
        // keeps its default. This matters because a menu may leave out properties that have their
        // default value.
        if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
        // The lookup writes a gboolean, which is an int. Passing the address of the bool field
        // would write past it.
        gboolean enabled = TRUE;
        if (g_variant_lookup(properties, "enabled", "b", &enabled)) entry.enabled = enabled;
        const gchar* type = nullptr;
        if (g_variant_lookup(properties, "type", "&s", &type)) entry.separator = std::string(type) == "separator";
        if (GVariant* shortcut = g_variant_lookup_value(properties, "shortcut", G_VARIANT_TYPE("aas"))) {
            for (gsize k = 0; k < g_variant_n_children(shortcut); ++k) {
                GVariant* chord = g_variant_get_child_value(shortcut, k);
                // Only the array of pointers is new; the strings belong to chord. So the array
                // alone is freed, and chord is released after the keys have been copied.
                const gchar** keys = g_variant_get_strv(chord, nullptr);
                entry.shortcut.emplace_back();
                for (const gchar** key = keys; *key; ++key) entry.shortcut.back().emplace_back(*key);
                g_free(keys);
                g_variant_unref(chord);
            }
            g_variant_unref(shortcut);
        }
        if (GVariant* icon = g_variant_lookup_value(properties, "icon-data", G_VARIANT_TYPE("ay"))) {
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(icon, &size, 1));
            // The length is passed explicitly because PNG data contains zero bytes, at which a
            // plain C string would end.
            entry.iconData.assign(bytes, size);
            g_variant_unref(icon);
        }
        if (g_variant_lookup(properties, "icon-name", "&s", &text)) entry.iconName = text;
        // Hidden entries are not shown by a panel.
        gboolean visible = TRUE;
        // An entry that does not mention visibility counts as visible; only an explicit false
        // drops it.
        if (!g_variant_lookup(properties, "visible", "b", &visible) || visible) out.push_back(entry);
        g_variant_unref(properties);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    return out;
}

// Returns a copy of the first match, or nothing when the label is absent. Separators normally have
// no label, so searching for an empty one would find them.
std::optional<LayoutEntry> entryLabelled(const std::vector<LayoutEntry>& entries, const std::string& label) {
    for (const auto& e : entries) {
        if (e.label == label) return e;
    }
    return std::nullopt;
}

// The shell's status-bar controller over the desktop's status bar, with in-memory hot keys and a recording sink.
struct TrayShell {
    // A deliberately short list: an item whose image is not in it carries no icon, which the first
    // test checks on "Open from Clipboard".
    static std::set<std::string> someImages() {
        return {"TrayTemplate", "screenshotTemplate", "historyTemplate", "settingsTemplate"};
    }
    // Wires the hot keys and the controller to the same settings, events, capture port and input
    // state. Nothing is published yet; the tests call install on the controller when the bus is
    // ready.
    explicit TrayShell(DesktopLoop& desktop, std::shared_ptr<StatusBar> bar,
                       std::set<std::string> images = someImages()) {
        // Fixes the language before the strings are first read, since the tests find entries by
        // their English labels.
        settings->set("locale", "en");
        FunctionShellCapturePort::Functions f;
        // Reads the member at each call, so a test can change the clipboard's state after
        // construction. The lambda holds this object's address, so a TrayShell must not be copied
        // or moved.
        f.clipboardHasImage = [this] { return clipboardHasImage; };
        // With no capture to go back to, "Reopen Closed Capture" is expected to be disabled.
        f.hasAnyCapture = [] { return false; };
        capture = std::make_shared<FunctionShellCapturePort>(f);
        GlobalHotkeyManager::Collaborators h;
        h.registrar = std::make_shared<HeadlessHotKeyRegistrar>();
        h.keyMonitor = std::make_shared<HeadlessLocalKeyMonitor>();
        h.menuTracking = std::make_shared<HeadlessMenuTracking>(desktop.loop, input);
        h.keyboard = std::make_shared<HeadlessKeyboardState>();
        h.capture = capture;
        h.settings = settings;
        h.events = events;
        h.loop = &desktop.loop;
        hotkeys = GlobalHotkeyManager::make(h);
        StatusBarController::Collaborators c;
        c.statusBar = std::move(bar);
        c.images = std::make_shared<HeadlessImageCatalog>(std::move(images));
        c.settings = settings;
        c.strings = std::make_shared<LocalizationService>([s = settings] { return s->get("locale"); });
        c.events = events;
        c.hotkeys = hotkeys;
        c.capture = capture;
        c.input = input;
        controller = StatusBarController::make(c);
    }

    // Declared before settings, which takes its path: members are initialised in this order and
    // destroyed in reverse, so the folder exists for as long as this object holds the settings.
    qiro::test::TempDir dir;
    std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
    // The settings get a sink of their own, so whatever they emit when the locale is set cannot be
    // counted among the events that the click test expects to be exactly one.
    std::shared_ptr<SettingsService> settings =
        std::make_shared<SettingsService>(dir.path(), std::make_shared<RecordingEventSink>());
    std::shared_ptr<HeadlessInputState> input = std::make_shared<HeadlessInputState>();
    bool clipboardHasImage = false;
    std::shared_ptr<ShellCapturePort> capture;
    std::shared_ptr<GlobalHotkeyManager> hotkeys;
    std::shared_ptr<StatusBarController> controller;
};

std::filesystem::path iconFolder() { return std::filesystem::path(QIRO_SOURCE_DIR) / "resources/icons"; }

}  // namespace

// Plays the panel's part in its order: wait for registration, find the menu through the item's
// properties, announce the opening, read the layout, then click by id.
TEST(DesktopStatusItem, AWatcherReadsTheMenuAsUpdatedBeforeItOpensAndAClickEmitsTheItemsEvent) {
    DesktopLoop desktop;
    qiro::test::LogCapture logs;
    // The watcher has to own its name before the status bar exists; otherwise the bar would report
    // it missing, and the callback below turns that line into a failure.
    TestWatcher watcher(desktop);
    auto bar = std::make_shared<DesktopStatusBar>(
        iconFolder(), [](const std::string& line) { ADD_FAILURE() << "said without a watcher missing: " << line; });
    TrayShell shell(desktop, bar);
    shell.controller->install();
    // Registration comes over the bus and needs loop turns. The assertion also guards the access
    // to the first element that follows.
    ASSERT_TRUE(desktop.runUntil([&] { return !watcher.items().empty(); }, seconds(30), "the item's registration"));
    const TestWatcher::Item item = watcher.items()[0];

    EXPECT_EQ(watcher.itemProperty(item, "IconName"), "TrayTemplate");
    EXPECT_EQ(watcher.itemProperty(item, "IconThemePath"), iconFolder().string());
    const std::string menuPath = watcher.itemProperty(item, "Menu");
    ASSERT_FALSE(menuPath.empty());

    // The clipboard now holds an image: the copy published at install still shows the old state, the panel's
    // AboutToShow brings it up to date.
    shell.clipboardHasImage = true;
    // Id 0 is the menu's root. The call is awaited before the layout is requested, so the layout
    // read next reflects the refresh.
    GVariant* shown = watcher.call(item, menuPath, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0));
    ASSERT_TRUE(shown);
    g_variant_unref(shown);
    // Asks for the root's tree at unlimited depth (-1) with all properties, which an empty name
    // list means. The explicit length 0 makes that empty array out of a null pointer.
    GVariant* layout = watcher.call(item, menuPath, "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout);
    const auto entries = rootEntries(layout);
    g_variant_unref(layout);
    std::vector<std::string> labels;
    // Separators become "---", so a single comparison covers the labels, their order and their
    // grouping.
    for (const auto& e : entries) labels.push_back(e.separator ? "---" : e.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Capture All in One", "Capture Fullscreen", "Capture Window", "Capture Area",
                                        "---", "Open from Clipboard", "Open from File", "---", "Reopen Closed Capture",
                                        "History", "---", "Show Toolbar", "---", "Settings", "---", "Quit"}));
    const auto clipboard = entryLabelled(entries, "Open from Clipboard");
    ASSERT_TRUE(clipboard);
    EXPECT_TRUE(clipboard->enabled) << "updated before the menu opens";
    const auto reopen = entryLabelled(entries, "Reopen Closed Capture");
    ASSERT_TRUE(reopen);
    EXPECT_FALSE(reopen->enabled);

    // Hot keys and the items' images travel with the menu; an item without either carries neither.
    const auto area = entryLabelled(entries, "Capture Area");
    ASSERT_TRUE(area);
    EXPECT_EQ(area->shortcut, (std::vector<std::vector<std::string>>{{"Control", "Shift", "4"}}));
    const auto quit = entryLabelled(entries, "Quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->shortcut, (std::vector<std::vector<std::string>>{{"Control", "q"}}));
    for (const char* label : {"Capture Area", "History", "Settings"}) {
        const auto entry = entryLabelled(entries, label);
        ASSERT_TRUE(entry);
        // Stops the test on missing or truncated data before the first eight bytes are compared
        // with the PNG signature.
        ASSERT_GT(entry->iconData.size(), 8u) << label;
        EXPECT_EQ(entry->iconData.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8)) << label;
        // Decoding the whole image proves more than its signature does. Closing the loader
        // completes the decoding, and the pixbuf belongs to the loader, so it is measured before
        // the loader is released and is not released itself.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(entry->iconData.data()),
                                            entry->iconData.size(), nullptr));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader);
        EXPECT_EQ(gdk_pixbuf_get_height(icon), DesktopStatusItem::kMenuIconSide) << label;
        g_object_unref(loader);
    }
    EXPECT_TRUE(clipboard->iconData.empty());
    EXPECT_TRUE(clipboard->iconName.empty());
    EXPECT_TRUE(clipboard->shortcut.empty());
    // The arguments are the entry's id, the kind of event, a data value and a timestamp; the last
    // two are filled with zeros here.
    GVariant* clicked = watcher.call(item, menuPath, "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", area->id, "clicked", g_variant_new_int32(0), 0u));
    if (clicked) g_variant_unref(clicked);
    // The reply to the click says only that the call was answered, so the test waits for the sink
    // itself. The count of one then also shows that installing and opening the menu emitted
    // nothing.
    ASSERT_TRUE(desktop.runUntil([&] { return !shell.events->events().empty(); }, seconds(20), "the item's event"));
    const auto events = shell.events->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "to_capture_area");
    EXPECT_EQ(events[0].args, Json::array());
    EXPECT_EQ(events[0].configs, (Json{{"win_id", "__native__"}}));
    EXPECT_FALSE(logs.containsSubstring("StatusNotifier watcher"));
}

// The panel draws the menu in its own theme, light or dark: every item image travels as a symbolic icon of the
// icon naming rules, which the panel's theme (here the toolkit's default one) has and draws in whatever
// colour its menu text has.
TEST(DesktopStatusItem, ItemImagesAreSymbolicThemeIconsDrawnInThePanelsMenuColour) {
    DesktopLoop desktop;
    TestWatcher watcher(desktop);
    auto bar = std::make_shared<DesktopStatusBar>(iconFolder(), [](const std::string&) {});
    // The tray's own image and eleven for the menu's items, so that no entry lacks an icon because
    // the catalog does not know its image.
    TrayShell shell(desktop, bar,
                    {"TrayTemplate", "captureTemplate", "device-ipad-horizontalTemplate", "app-windowTemplate",
                     "screenshotTemplate", "clipboardTemplate", "photo-editTemplate", "arrow-back-upTemplate",
                     "historyTemplate", "toolbarTemplate", "settingsTemplate", "logoutTemplate"});
    shell.controller->install();
    ASSERT_TRUE(desktop.runUntil([&] { return !watcher.items().empty(); }, seconds(30), "the item's registration"));
    const TestWatcher::Item item = watcher.items()[0];
    const std::string menuPath = watcher.itemProperty(item, "Menu");
    GVariant* layout = watcher.call(item, menuPath, "com.canonical.dbusmenu", "GetLayout",
                                    g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_TRUE(layout);
    const auto entries = rootEntries(layout);
    g_variant_unref(layout);

    GtkIconTheme* theme = gtk_icon_theme_get_default();
    std::set<std::string> names;
    for (const auto& entry : entries) {
        // Separators have no image and would fail the name checks below.
        if (entry.separator) continue;
        SCOPED_TRACE(entry.label + ": " + entry.iconName);
        // Nine is the length of "-symbolic". The check requires a name in front of the suffix and
        // keeps the subtraction below from wrapping round: a name of 13 characters is compared
        // from index 4.
        ASSERT_GT(entry.iconName.size(), 9u);
        EXPECT_EQ(entry.iconName.substr(entry.iconName.size() - 9), "-symbolic");
        names.insert(entry.iconName);
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, entry.iconName.c_str(), 16, GtkIconLookupFlags(0));
        ASSERT_TRUE(info) << "not in the theme";
        EXPECT_TRUE(gtk_icon_info_is_symbolic(info));
        // Drawn in a dark menu's light text colour and in a light menu's dark one: the icon's opaque pixels take it.
        for (const GdkRGBA& text : {GdkRGBA{0.93, 0.93, 0.93, 1}, GdkRGBA{0.18, 0.2, 0.21, 1}}) {
            // Only the foreground colour is given; the nulls leave the success, warning and error
            // colours to GTK. Each call returns a new pixbuf, released at the end of the round.
            GdkPixbuf* drawn = gtk_icon_info_load_symbolic(info, &text, nullptr, nullptr, nullptr, nullptr, nullptr);
            ASSERT_TRUE(drawn);
            int opaque = 0;
            const int rowstride = gdk_pixbuf_get_rowstride(drawn);
            const guchar* pixels = gdk_pixbuf_get_pixels(drawn);
            ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn));
            for (int y = 0; y < gdk_pixbuf_get_height(drawn); ++y) {
                for (int x = 0; x < gdk_pixbuf_get_width(drawn); ++x) {
                    // Four bytes per pixel, red, green, blue and alpha, which the alpha check
                    // above makes certain. Rows may be padded, so the stride is used and not the
                    // width: with a stride of 64, the pixel at x 3, y 2 starts at byte 140.
                    const guchar* p = pixels + y * rowstride + x * 4;
                    // Skips the background and the softened edges, leaving pixels that are solid
                    // or nearly so.
                    if (p[3] < 250) continue;
                    ++opaque;
                    // Allows for rounding: 0.93 becomes 237, so 235 to 239 pass, and 0.18 becomes
                    // 46, so 44 to 48 pass.
                    EXPECT_NEAR(p[0], std::lround(text.red * 255), 2);
                    EXPECT_NEAR(p[2], std::lround(text.blue * 255), 2);
                }
            }
            // An icon that drew nothing would pass the colour checks without a single comparison,
            // so some solid pixels are required.
            EXPECT_GT(opaque, 8);
            g_object_unref(drawn);
        }
        g_object_unref(info);
    }
    // The set drops repeated names, so two items sharing an icon would give fewer than 11. The
    // menu's 16 entries include 5 separators.
    EXPECT_EQ(names.size(), 11u) << "one icon for each of the eleven items";
}

// Creates no TestWatcher and needs a session bus on which nothing else owns the watcher's name;
// otherwise the expected line would not come.
TEST(DesktopStatusItemWithoutWatcher, SaysSoOnceAtInfoAndTheShellInstallsAsUsual) {
    DesktopLoop desktop;
    std::vector<std::string> said;
    auto bar = std::make_shared<DesktopStatusBar>(iconFolder(), [&](const std::string& line) { said.push_back(line); });
    TrayShell shell(desktop, bar);
    shell.controller->install();
    ASSERT_TRUE(desktop.runUntil([&] { return !said.empty(); }, seconds(20), "the missing watcher's line"));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "status item: no StatusNotifier watcher on the session bus, the tray icon is not shown"}));

    // A later install says nothing more, and the item keeps the shell's model.
    shell.controller->install();
    // There is no event to wait for when nothing should happen, so a timer keeps the loop running
    // for 300 milliseconds, in which a second line could still arrive.
    bool turned = false;
    desktop.loop.after(millis(300), [&] { turned = true; });
    desktop.runUntil([&] { return turned; }, seconds(20), "a few loop turns");
    EXPECT_EQ(said.size(), 1u);
    // The controller hands out the general item type; the cast reaches the GTK menu, which only
    // the desktop's item has.
    auto item = std::dynamic_pointer_cast<DesktopStatusItem>(shell.controller->item());
    ASSERT_TRUE(item);
    ASSERT_TRUE(item->menu());
    // The 16 entries are eleven items and five separators. The model and the GTK menu built from
    // it are counted separately, so the menu has to be complete without a panel and after a second
    // install.
    EXPECT_EQ(item->menu()->items().size(), 16u);
    GList* children = gtk_container_get_children(GTK_CONTAINER(item->gtkMenu()));
    EXPECT_EQ(g_list_length(children), 16u);
    // Frees only the list's links; the menu still owns its child widgets.
    g_list_free(children);
}
