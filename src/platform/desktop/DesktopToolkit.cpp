#include "platform/desktop/DesktopToolkit.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

namespace qiro {

namespace {

bool gStarted = false;

// A render node means a GPU WebKit can use for DMA-BUF rendering.
bool hasRenderNode() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
    }
    return false;
}

}  // namespace

bool DesktopToolkit::isStarted() { return gStarted; }

bool DesktopToolkit::start(std::string& whyNot) {
    if (gStarted) return true;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        whyNot = "no X11 display (DISPLAY is not set)";
        return false;
    }
    // Without a GPU, WebKit's DMA-BUF renderer falls back slowly: the shared-memory path starts and paints first
    // pages much sooner.
    if (!hasRenderNode()) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) {
        whyNot = std::string("the X11 display ") + display + " cannot be opened";
        return false;
    }
    gStarted = true;
    return true;
}

bool DesktopToolkit::setApplicationIdentity(const std::string& name, const std::filesystem::path& iconFile) {
    // GLib takes the name once (it warns at a second time).
    static bool named = false;
    if (!named) g_set_application_name(name.c_str());
    named = true;
    GList* icons = nullptr;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(iconFile.c_str(), side, side, nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    if (!icons) return false;
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    return true;
}

}  // namespace qiro
