#include "platform/desktop/DesktopOverlayCover.h"

#include <gtk/gtk.h>
#include <sys/mman.h>

#include <cstdint>
#include <utility>

namespace qiro {

DesktopOverlayCover::~DesktopOverlayCover() {
    if (limit_) g_source_remove(limit_);
}

bool DesktopOverlayCover::coversAfterDraw(GtkWidget* view) {
    if (lifted_) return false;
    if (painted(view, limitPassed_ ? Probe::anything : Probe::whole)) {
        lift();
        return false;
    }
    return true;
}

void DesktopOverlayCover::startLimit() {
    if (limit_ || limitPassed_ || lifted_) return;
    // A page that never paints the whole window (it shows something else, wherever) is shown after a while, once
    // it has painted anything. The source goes with the cover, so it never outlives it.
    limit_ = g_timeout_add(
        kLimitMs,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<DesktopOverlayCover*>(data);
            self->limit_ = 0;  // this source ends here
            self->limitPassed_ = true;
            if (self->redraw_) self->redraw_();
            return G_SOURCE_REMOVE;
        },
        this);
}

void DesktopOverlayCover::lift() {
    lifted_ = true;
    if (limit_) {
        g_source_remove(limit_);
        limit_ = 0;
    }
}

bool DesktopOverlayCover::painted(GtkWidget* view, Probe probe) {
    if (!gtk_widget_is_drawable(view)) return false;
    const int width = gtk_widget_get_allocated_width(view), height = gtk_widget_get_allocated_height(view);
    if (width < 2 || height < 2) return false;
    // The page's last frame, drawn once into a surface of the view's size on fresh anonymous pages. For the whole
    // window, at a grid of points (edges included): opaque everywhere once the page has drawn its picture of the
    // screen. The draw is clipped to the points, of which only the pages holding them are ever touched: each draw
    // of a view can wait for the page's next frame, so drawing it once per point stalled the main thread for as
    // many waits. For anything, every pixel (only while a page is still covered after the limit).
    constexpr int kGrid = 5;
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
    void* pixels = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pixels == MAP_FAILED) return false;
    cairo_surface_t* surface = cairo_image_surface_create_for_data(static_cast<unsigned char*>(pixels),
                                                                   CAIRO_FORMAT_ARGB32, width, height, stride);
    const auto point = [&](int index) {
        const int row = index / kGrid, column = index % kGrid;
        return std::pair{(width - 1) * column / (kGrid - 1), (height - 1) * row / (kGrid - 1)};
    };
    const auto* data = static_cast<const unsigned char*>(pixels);
    const auto alphaAt = [&](int x, int y) {
        return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride)[x] >> 24;
    };
    cairo_t* cr = cairo_create(surface);
    if (probe == Probe::whole) {
        for (int i = 0; i < kGrid * kGrid; ++i) {
            const auto [x, y] = point(i);
            cairo_rectangle(cr, x, y, 1, 1);
        }
        cairo_clip(cr);
    }
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    bool found = false;
    if (probe == Probe::whole) {
        int opaque = 0;
        for (int i = 0; i < kGrid * kGrid; ++i) {
            const auto [x, y] = point(i);
            opaque += alphaAt(x, y) == 0xff;
        }
        found = opaque == kGrid * kGrid;
    } else {
        for (int y = 0; y < height && !found; ++y) {
            for (int x = 0; x < width && !found; ++x) found = alphaAt(x, y) != 0;
        }
    }
    cairo_surface_destroy(surface);
    ::munmap(pixels, bytes);
    return found;
}

}  // namespace qiro
