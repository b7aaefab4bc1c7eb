#include "platform/desktop/DesktopFileRevealer.h"

#include <gio/gio.h>

#include <string>

namespace qiro {

namespace {

constexpr const char* kBusName = "org.freedesktop.FileManager1";
constexpr const char* kObjectPath = "/org/freedesktop/FileManager1";
constexpr const char* kInterface = "org.freedesktop.FileManager1";

// A file URI with every reserved byte escaped; empty when GLib refuses the path.
std::string fileUri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

// One reveal in flight: what the fallback needs once the bus has answered.
struct Pending {
    std::shared_ptr<UrlOpener> opener;
    std::string itemUri;
    std::string folderUri;
    int timeoutMs;

    void openFolder() const {
        if (!folderUri.empty()) opener->open(folderUri);
    }
};

void callFinished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) {
        g_variant_unref(reply);
        return;
    }
    // No file manager owns the name (nothing is activated for us), or it failed or did not answer in time.
    g_error_free(error);
    pending->openFolder();
}

void busReady(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
        g_error_free(error);
        pending->openFolder();
        return;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", pending->itemUri.c_str());
    const int timeout = pending->timeoutMs;
    g_dbus_connection_call(bus, kBusName, kObjectPath, kInterface, "ShowItems", g_variant_new("(ass)", &uris, ""),
                           G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, &callFinished,
                           pending.release());
    g_object_unref(bus);
}

}  // namespace

DesktopFileRevealer::DesktopFileRevealer(std::shared_ptr<UrlOpener> folderOpener, int callTimeoutMs)
    : folderOpener_(std::move(folderOpener)), callTimeoutMs_(callTimeoutMs) {}

void DesktopFileRevealer::reveal(const std::filesystem::path& item) {
    if (!item.is_absolute()) return;
    auto pending = std::make_unique<Pending>();
    pending->opener = folderOpener_;
    pending->itemUri = fileUri(item);
    // The folder holding the item; for a path ending in a separator, the folder above it.
    const std::filesystem::path trimmed = item.has_filename() ? item : item.parent_path();
    pending->folderUri = fileUri(trimmed.parent_path());
    pending->timeoutMs = callTimeoutMs_;
    if (pending->itemUri.empty()) return;
    // The bus is taken asynchronously: the session bus may still be connecting, and the main thread never waits.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, &busReady, pending.release());
}

}  // namespace qiro
