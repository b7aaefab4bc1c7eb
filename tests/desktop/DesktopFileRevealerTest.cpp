/*
 * Checks how a file is revealed by playing the file manager on the session bus. A revealer is
 * given a path, and the test sees either a ShowItems call arriving at its own service or a folder
 * address arriving at a recording opener. The service answers, fails or is absent, and the last
 * two must lead to the folder. Bus calls and replies are handled by the main loop, so the loop has
 * to turn between the request and the checks.
 */
#include "DesktopFixture.h"

#include "platform/desktop/DesktopFileRevealer.h"
#include "platform/headless/RecordingUrlOpener.h"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;

namespace {

// GDBus checks incoming calls against this description, so its argument types, an array of strings
// and a string, have to agree with the format that methodCall unpacks.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// A file manager on the test's private session bus, on a connection of its own: it records the URIs it is asked
// to show, or answers every call with an error.
class TestFileManager {
public:
    // Returns once the name is owned or the wait has run out; ready() tells which.
    TestFileManager(DesktopLoop& desktop, bool fails) : fails_(fails) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // Opened by address because the shared session connection would make the service and other
        // users of that connection one and the same peer. The message bus flag makes it register
        // with the bus, without which it could not own a name.
        connection_ =
            g_dbus_connection_new_for_address_sync(address,
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        g_free(address);
        // Leaves owned_ false, so ready() reports the failure, and the destructor has nothing to
        // undo.
        if (!connection_) return;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{&TestFileManager::methodCall, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so a caller that finds the name
        // also finds the object behind it.
        registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can go.
        g_dbus_node_info_unref(node);
        owner_ = g_bus_own_name_on_connection(
            connection_, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
            +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<TestFileManager*>(self)->owned_ = true; },
            nullptr, this, nullptr);
        // The callback that sets owned_ runs from the main loop, so without turning it the name
        // would never be seen as owned.
        desktop.runUntil([&] { return owned_; }, seconds(10), "the file manager's name");
    }
    // Both registrations hold a pointer to this object, so they are removed before it goes. Giving
    // up the name also lets a later case run with no file manager on the bus.
    ~TestFileManager() {
        if (!connection_) return;
        g_bus_unown_name(owner_);
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    bool ready() const { return owned_; }
    const std::vector<std::vector<std::string>>& calls() const { return calls_; }

private:
    static void methodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<TestFileManager*>(data);
        std::vector<std::string> uris;
        if (g_strcmp0(method, "ShowItems") == 0) {
            GVariantIter* iter = nullptr;
            const gchar* startup = nullptr;
            // The array comes out as a new iterator, which is freed below. The & marks strings
            // borrowed from parameters, so each URI is copied into the vector while parameters is
            // alive.
            g_variant_get(parameters, "(as&s)", &iter, &startup);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(iter, "&s", &uri)) uris.emplace_back(uri);
            g_variant_iter_free(iter);
        }
        // Recorded before the reply and also when the call is going to fail, so the failing case
        // can still check that it was asked first.
        self->calls_.push_back(uris);
        if (self->fails_) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "cannot show");
        } else {
            // ShowItems has no output arguments, so its successful reply is empty.
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    // Fixed for the object's life: whether each call is answered with an error after being
    // recorded.
    bool fails_;
    GDBusConnection* connection_ = nullptr;
    guint registration_ = 0;
    guint owner_ = 0;
    bool owned_ = false;
    std::vector<std::vector<std::string>> calls_;
};

}  // namespace

// With a file manager on the bus, ShowItems gets the one file's URI (reserved characters escaped) and no folder is
// opened; when it fails, and when no file manager answers, the containing folder is opened by its URI instead.
TEST(DesktopFileRevealer, ShowsTheItemThroughTheFileManagerElseOpensItsFolder) {
    // The name holds a space, # and %, which become %20, %23 and %25 in the URI, while the slashes
    // stay. An unescaped # would begin a fragment and cut the name short.
    const std::string item = "/tmp/qiro reveal/a b#1%.png";
    const std::string itemUri = "file:///tmp/qiro%20reveal/a%20b%231%25.png";
    const std::string folderUri = "file:///tmp/qiro%20reveal";
    enum class Service { answers, fails, absent };
    struct Case {
        const char* what;
        Service service;
        bool folderOpened;
    };
    // The absent case needs the name to be free, which holds because the manager of each earlier
    // pass is destroyed at the end of that pass.
    for (const Case& c : {Case{"answers", Service::answers, false}, Case{"fails", Service::fails, true},
                          Case{"absent", Service::absent, true}}) {
        SCOPED_TRACE(c.what);
        DesktopLoop desktop;
        std::unique_ptr<TestFileManager> manager;
        if (c.service != Service::absent) {
            manager = std::make_unique<TestFileManager>(desktop, c.service == Service::fails);
            ASSERT_TRUE(manager->ready());
        }
        auto opener = std::make_shared<RecordingUrlOpener>();
        DesktopFileRevealer revealer(opener);
        // Its being ignored is proved below, where exactly one call and at most one opened folder
        // are allowed.
        revealer.reveal("relative/x.png");  // names nothing: ignored
        revealer.reveal(item);
        const bool done = desktop.runUntil(
            [&] {
                // What to wait for depends on the expected ending: the folder when the service
                // fails or is absent, otherwise the recorded call.
                if (c.folderOpened) return !opener->opened().empty();
                return manager && !manager->calls().empty();
            },
            seconds(10), "the reveal");
        ASSERT_TRUE(done);
        if (c.service == Service::answers) {
            // The file manager's answer reaches the revealer before the answer to a later ping on the same bus
            // connection, so anything the answer would start has run once the ping is back.
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            ASSERT_NE(bus, nullptr);
            bool pinged = false;
            // GDBus answers the Peer interface itself, so the ping does not reach methodCall and
            // adds nothing to calls().
            g_dbus_connection_call(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.DBus.Peer",
                "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                +[](GObject* source, GAsyncResult* result, gpointer flag) {
                    if (GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr)) {
                        g_variant_unref(reply);
                    }
                    *static_cast<bool*>(flag) = true;
                },
                &pinged);
            EXPECT_TRUE(desktop.runUntil([&] { return pinged; }, seconds(10), "the ping"));
            g_object_unref(bus);
        }
        if (manager) {
            // One call in both the answering and the failing case, so a failure is not followed by
            // a second try.
            ASSERT_EQ(manager->calls().size(), 1u);
            EXPECT_EQ(manager->calls()[0], std::vector<std::string>{itemUri});
        }
        // Compares the whole list, so a folder opened after a successful call, or opened twice
        // after a failed one, is caught.
        EXPECT_EQ(opener->opened(), c.folderOpened ? std::vector<std::string>{folderUri} : std::vector<std::string>{});
    }
}
