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

}  // namespace qiro
