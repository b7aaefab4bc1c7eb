// A window's backdrop: a still image painted beneath its content (and, for an overlay, over its page until the page
// has painted), decoded from a PNG file on the task pool or copied from the screen where its pixels live.
#include "platform/desktop/DesktopWindow.h"

#include "core/TaskPool.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qiro {

namespace {
// A PNG file as an opaque cairo image at its own pixel size, decoded straight into the image's rows; null when it
// cannot be read. Any thread.
std::shared_ptr<cairo_surface_t> decodeBackdrop(const std::filesystem::path& file) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return nullptr;
    // Cairo's RGB24 pixel is a native 32-bit word 0x??RRGGBB; the filler byte is ignored.
    png.format = G_BYTE_ORDER == G_LITTLE_ENDIAN ? PNG_FORMAT_BGRA : PNG_FORMAT_ARGB;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(png.width), static_cast<int>(png.height));
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        png_image_free(&png);
        return nullptr;
    }
    cairo_surface_flush(surface);
    if (!png_image_finish_read(&png, nullptr, cairo_image_surface_get_data(surface),
                               cairo_image_surface_get_stride(surface), nullptr)) {
        cairo_surface_destroy(surface);
        png_image_free(&png);
        return nullptr;
    }
    cairo_surface_mark_dirty(surface);
    return std::shared_ptr<cairo_surface_t>(surface, &cairo_surface_destroy);
}
}  // namespace

void DesktopWindow::setBackdropImage(const std::optional<std::filesystem::path>& file) {
    if (closed_) return;
    forgetScreenBackdrop();
    const uint64_t request = ++backdropRequest_;
    if (!file) {
        backdropDecoded(nullptr);
        return;
    }
    backdropPending_ = true;
    struct Decoded {
        std::weak_ptr<DesktopWindow> window;
        uint64_t request;
        std::shared_ptr<cairo_surface_t> surface;
        int width;
        int height;
    };
    TaskPool::shared().async([weak = weak_from_this(), request, file = *file] {
        auto* decoded = new Decoded{weak, request, decodeBackdrop(file), 0, 0};
        if (decoded->surface) {
            decoded->width = cairo_image_surface_get_width(decoded->surface.get());
            decoded->height = cairo_image_surface_get_height(decoded->surface.get());
        }
        // Back on the main thread (a source of its default context, never run by the calling thread) at GLib's
        // default priority, ahead of the main loop's queue: the pages' file reads queued there (the overlay page
        // loading the same image) would hold the overlay off the screen.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            +[](gpointer data) -> gboolean {
                auto* d = static_cast<Decoded*>(data);
                auto self = d->window.lock();
                if (self && !self->closed_ && d->request == self->backdropRequest_) {
                    self->backdropDecoded(std::move(d->surface), d->width, d->height);
                }
                return G_SOURCE_REMOVE;
            },
            decoded, +[](gpointer data) { delete static_cast<Decoded*>(data); });
        g_source_attach(source, nullptr);
        g_source_unref(source);
    });
}

void DesktopWindow::forgetScreenBackdrop() {
    if (!screenBackdrop_) return;
    screenBackdrop_ = None;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (gdk && GDK_IS_X11_WINDOW(gdk)) {
        XSetWindowBackgroundPixmap(gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk)),
                                   gdk_x11_window_get_xid(gdk), None);
    }
}

void DesktopWindow::showWithScreenBackdrop() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!screenBackdrop_ || !gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    // The server fills the window with the copy right after the map, before any frame is drawn (GDK maps an
    // override-redirect window without a background, so it is set afterwards).
    Display* x = gdk_x11_display_get_xdisplay(gdk_window_get_display(gdk));
    XSetWindowBackgroundPixmap(x, gdk_x11_window_get_xid(gdk), screenBackdrop_);
    XClearArea(x, gdk_x11_window_get_xid(gdk), 0, 0, 0, 0, False);
}

void DesktopWindow::setBackdropFromScreen() {
    if (closed_) return;
    forgetScreenBackdrop();
    ++backdropRequest_;  // a decode still under way is dropped
    GdkDisplay* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || !GDK_IS_X11_DISPLAY(gdkDisplay)) {
        backdropDecoded(nullptr);
        return;
    }
    Display* x = gdk_x11_display_get_xdisplay(gdkDisplay);
    const int screen = DefaultScreen(x);
    const ::Window root = RootWindow(x, screen);
    // The frame in the root window's device pixels.
    const Rect area = screens_->toRoot(frame_);
    const int scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
    const int left = static_cast<int>(std::lround(area.x() * scale)),
              top = static_cast<int>(std::lround(area.y() * scale));
    const int width = static_cast<int>(std::lround(area.width() * scale));
    const int height = static_cast<int>(std::lround(area.height() * scale));
    if (width <= 0 || height <= 0) {
        backdropDecoded(nullptr);
        return;
    }
    const Pixmap pixmap = XCreatePixmap(x, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                        static_cast<unsigned>(DefaultDepth(x, screen)));
    XGCValues values;
    values.subwindow_mode = IncludeInferiors;  // what is shown, the windows on the root included
    values.graphics_exposures = False;
    GC gc = XCreateGC(x, pixmap, GCSubwindowMode | GCGraphicsExposures, &values);
    XCopyArea(x, root, pixmap, gc, left, top, static_cast<unsigned>(width), static_cast<unsigned>(height), 0, 0);
    XFreeGC(x, gc);
    // On the server before a screenshot tool started next draws its own read of the screen into the copy.
    XFlush(x);
    screenBackdrop_ = pixmap;
    cairo_surface_t* surface = cairo_xlib_surface_create(x, pixmap, DefaultVisual(x, screen), width, height);
    backdropDecoded(std::shared_ptr<cairo_surface_t>(surface,
                                                     [x, pixmap](cairo_surface_t* s) {
                                                         cairo_surface_destroy(s);
                                                         XFreePixmap(x, pixmap);
                                                     }),
                    width, height);
}

std::optional<std::string> DesktopWindow::screenCopyName() const {
    if (!screenBackdrop_) return std::nullopt;
    return std::to_string(screenBackdrop_);
}

void DesktopWindow::backdropDecoded(std::shared_ptr<cairo_surface_t> surface, int width, int height) {
    backdropPending_ = false;
    backdrop_ = std::move(surface);
    backdropWidth_ = width;
    backdropHeight_ = height;
    // The window's own theme background would hide the backdrop.
    gtk_widget_set_app_paintable(GTK_WIDGET(window_), backdrop_ != nullptr);
    gtk_widget_queue_draw(GTK_WIDGET(window_));
    if (!mapHeld_) return;
    mapHeld_ = false;
    if (!closed_ && ordered_ && alpha_ > 0) mapOnScreen(wantsKey_);
}

void DesktopWindow::paintBackdrop(GtkWidget* widget, cairo_t* cr) const {
    cairo_surface_t* image = backdrop_.get();
    if (!image) return;
    const double sx = gtk_widget_get_allocated_width(widget) / static_cast<double>(backdropWidth_);
    const double sy = gtk_widget_get_allocated_height(widget) / static_cast<double>(backdropHeight_);
    const double device = gtk_widget_get_scale_factor(widget);
    cairo_save(cr);
    cairo_scale(cr, sx, sy);
    cairo_set_source_surface(cr, image, 0, 0);
    // Pixel for pixel when the image has the screen's size, else smoothed.
    const bool exact = std::abs(sx * device - 1) < 1e-9 && std::abs(sy * device - 1) < 1e-9;
    cairo_pattern_set_filter(cairo_get_source(cr), exact ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_restore(cr);
}

}  // namespace qiro
