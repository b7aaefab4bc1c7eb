#include "X11Source.h"

#include "CaptureSound.h"
#include "PendingFile.h"
#include "PngWriter.h"
#include "core/MemoryPages.h"
#include "pixels/RgbaPixels.h"
#include "platform/displayset/DisplaySet.h"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro::screencapture {

namespace {

// Xlib reports a request's error later and, by default, ends the process; checked requests run under a trap.
int gServerError = 0;

int recordServerError(Display*, XErrorEvent* event) {
    gServerError = event->error_code;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        gServerError = 0;
        previous_ = XSetErrorHandler(recordServerError);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits for the server to answer everything sent so far.
    bool failed() {
        XSync(display_, False);
        return gServerError != 0;
    }

private:
    Display* display_;
    XErrorHandler previous_;
};

struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
};

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const int left = std::max(a.x, b.x), top = std::max(a.y, b.y);
    const int right = std::min(a.x + a.width, b.x + b.width), bottom = std::min(a.y + a.height, b.y + b.height);
    return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

struct Monitor {
    PixelRect pixels;
    bool primary = false;
};

std::vector<Monitor> listMonitors(Display* display, ::Window root) {
    std::vector<Monitor> out;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; i < count; ++i) {
            const auto& m = monitors[i];
            if (m.width > 0 && m.height > 0) out.push_back({{m.x, m.y, m.width, m.height}, m.primary != 0});
        }
        if (monitors) XRRFreeMonitors(monitors);
    }
    if (out.empty()) {
        const int screen = DefaultScreen(display);
        out.push_back({{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true});
    }
    // Without a primary monitor the first one counts as primary, as the host's toolkit counts it, so both number
    // the displays alike.
    if (std::none_of(out.begin(), out.end(), [](const Monitor& m) { return m.primary; })) out.front().primary = true;
    return out;
}

// The desktop's scale: the Xft.dpi resource over 96, from 1 to 4; 1 without it.
double desktopScale(Display* display) {
    const char* resources = XResourceManagerString(display);
    double dpi = 0;
    if (resources) {
        XrmInitialize();
        if (XrmDatabase db = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr)
                dpi = std::strtod(value.addr, nullptr);
            XrmDestroyDatabase(db);
        }
    }
    if (!(dpi > 0) || !std::isfinite(dpi)) return 1;
    return std::clamp(dpi / 96.0, 1.0, 4.0);
}

// Between the server's pixels (origin at the top left of the root, y downwards) and the host's points (origin at
// the lower left of the primary monitor, y upwards).
struct CoordinateSpace {
    PixelRect primary;
    double scale = 1;

    Rect toPoints(const PixelRect& p) const {
        return Rect((p.x - primary.x) / scale, (primary.y + primary.height - (p.y + p.height)) / scale, p.width / scale,
                    p.height / scale);
    }
    PixelRect toPixels(const Rect& r) const {
        const auto px = [&](double v) { return static_cast<int>(std::lround(v * scale)); };
        return {primary.x + px(r.x()), primary.y + primary.height - px(r.maxY()), px(r.width()), px(r.height())};
    }
};

CoordinateSpace coordinateSpace(const std::vector<Monitor>& monitors, double scale) {
    auto primary = std::find_if(monitors.begin(), monitors.end(), [](const Monitor& m) { return m.primary; });
    return {(primary == monitors.end() ? monitors.front() : *primary).pixels, scale};
}

// Numbers monitors with the host's display order, applied to their frames in the host's coordinates.
std::vector<Monitor> inDisplayOrder(const std::vector<Monitor>& monitors, const CoordinateSpace& space) {
    std::vector<DisplaySetDisplay> displays;
    for (size_t i = 0; i < monitors.size(); ++i) {
        DisplaySetDisplay d;
        d.id = static_cast<uint32_t>(i);
        d.primary = monitors[i].primary;
        d.picture.frame = space.toPoints(monitors[i].pixels);
        d.picture.scale = space.scale;
        displays.push_back(d);
    }
    orderDisplays(displays);
    std::vector<Monitor> out;
    for (const auto& d : displays) out.push_back(monitors[d.id]);
    return out;
}

// The pixels of an area of a drawable, read into shared memory when the server allows it, else over the socket.
// Unless `drawnOn` (the pointer is to be drawn over them), the shared memory is mapped read-only.
class Grab {
public:
    static std::unique_ptr<Grab> take(Display* display, Drawable drawable, Visual* visual, unsigned depth,
                                      const PixelRect& area, bool drawnOn = false) {
        std::unique_ptr<Grab> grab;
        if (XShmQueryExtension(display)) {
            grab.reset(new Grab(display));
            if (!grab->readShared(drawable, visual, depth, area, drawnOn)) grab.reset();
        }
        if (!grab) {
            grab.reset(new Grab(display));
            ErrorTrap trap(display);
            grab->image_ = XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                                     static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
            if (trap.failed() || !grab->image_) return nullptr;
        }
        // The server names no visual for a pixmap's pixels and Xlib then clears the masks: they are the visual's.
        grab->image_->red_mask = visual->red_mask;
        grab->image_->green_mask = visual->green_mask;
        grab->image_->blue_mask = visual->blue_mask;
        return grab;
    }

    ~Grab() {
        if (attached_) {
            XShmDetach(display_, &segment_);
            XSync(display_, False);
        }
        if (image_) {
            if (segment_.shmaddr) image_->data = nullptr;  // not Xlib's to free
            XDestroyImage(image_);
        }
        if (segment_.shmaddr) ::shmdt(segment_.shmaddr);
    }
    Grab(const Grab&) = delete;
    Grab& operator=(const Grab&) = delete;

    XImage* image() const { return image_; }

    // Puts the pixels into a drawable of the image's size and depth (another client's, named by its id): from the
    // shared segment where they are there, so nothing crosses the socket. False when the drawable is gone or does
    // not fit.
    bool putInto(Drawable target) {
        ErrorTrap trap(display_);
        ::Window root = None;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display_, target, &root, &x, &y, &width, &height, &border, &depth) || trap.failed() ||
            static_cast<int>(width) != image_->width || static_cast<int>(height) != image_->height ||
            static_cast<int>(depth) != image_->depth) {
            return false;
        }
        GC gc = XCreateGC(display_, target, 0, nullptr);
        if (attached_) {
            XShmPutImage(display_, target, gc, image_, 0, 0, 0, 0, width, height, False);
        } else {
            XPutImage(display_, target, gc, image_, 0, 0, 0, 0, width, height);
        }
        XFreeGC(display_, gc);
        return !trap.failed();
    }

private:
    explicit Grab(Display* display) : display_(display) {}

    bool readShared(Drawable drawable, Visual* visual, unsigned depth, const PixelRect& area, bool writable) {
        image_ = XShmCreateImage(display_, visual, depth, ZPixmap, nullptr, &segment_,
                                 static_cast<unsigned>(area.width), static_cast<unsigned>(area.height));
        if (!image_) return false;
        const int id =
            ::shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
        if (id < 0) return false;
        // The server writes the segment whatever this side's mapping; a read-only one is read faster the first time
        // in some virtual machines.
        void* address = ::shmat(id, nullptr, writable ? 0 : SHM_RDONLY);
        bool ok = address != reinterpret_cast<void*>(-1);
        if (ok) {
            segment_.shmid = id;
            segment_.shmaddr = image_->data = static_cast<char*>(address);
            segment_.readOnly = False;
            ErrorTrap trap(display_);  // a remote server refuses the segment
            attached_ = XShmAttach(display_, &segment_) && !trap.failed();
            ok = attached_;
        }
        ::shmctl(id, IPC_RMID, nullptr);  // freed once both sides have detached
        if (!ok) return false;
        ErrorTrap trap(display_);
        if (!XShmGetImage(display_, drawable, image_, area.x, area.y, AllPlanes) || trap.failed()) return false;
        // The whole segment mapped in one call rather than page by page as the encoder's threads first read it.
        const size_t bytes = static_cast<size_t>(image_->bytes_per_line) * image_->height;
        if (writable) {
            makePagesPresent(address, bytes);
        } else {
            makePagesReadable(address, bytes);
        }
        return true;
    }

    Display* display_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return static_cast<uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

unsigned long fromChannel(unsigned value, unsigned long mask) {
    if (!mask) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long max = mask >> shift;
    return ((value * max + 127) / 255) << shift;
}

// Draws the pointer over the image of `area`: its pixels are premultiplied ARGB in the low 32 bits.
void drawPointer(Display* display, XImage* image, const PixelRect& area) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XFixesQueryExtension(display, &eventBase, &errorBase) || !XFixesQueryVersion(display, &major, &minor)) return;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display);
    if (!cursor) return;
    const int left = cursor->x - cursor->xhot - area.x, top = cursor->y - cursor->yhot - area.y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= image->height) continue;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= image->width) continue;
            const auto argb = static_cast<uint32_t>(cursor->pixels[cy * cursor->width + cx] & 0xffffffffUL);
            const unsigned alpha = argb >> 24;
            if (!alpha) continue;
            const unsigned long under = XGetPixel(image, x, y);
            const auto over = [&](unsigned source, unsigned long mask) {
                return fromChannel(std::min(255u, source + channel(under, mask) * (255 - alpha) / 255), mask);
            };
            XPutPixel(image, x, y,
                      over((argb >> 16) & 0xff, image->red_mask) | over((argb >> 8) & 0xff, image->green_mask) |
                          over(argb & 0xff, image->blue_mask));
        }
    }
    XFree(cursor);
}

#if defined(__x86_64__)
// Packs 32-bit pixels (B, G, R, X in memory when lsbFirst, else X, R, G, B) into R, G, B bytes four at a time with
// one byte shuffle each; returns how many pixels it packed (the last two to five of a row, or all of a row under
// six pixels, are left to the caller, as each store writes four bytes past its pixels).
__attribute__((target("ssse3"))) int packPixelsShuffled(const uint8_t* p, int width, bool lsbFirst, uint8_t* rgb) {
    const __m128i order = lsbFirst ? _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1)
                                   : _mm_setr_epi8(1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4, p += 16, rgb += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgb), _mm_shuffle_epi8(pixels, order));
    }
    return x;
}
#endif

int packPixels(const uint8_t* p, int width, bool lsbFirst, uint8_t* rgb) {
#if defined(__x86_64__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) return packPixelsShuffled(p, width, lsbFirst, rgb);
#endif
    (void)p, (void)width, (void)lsbFirst, (void)rgb;
    return 0;
}

// Row `y` of the image as R, G, B bytes (width * 3). Rows of 32-bit 8-8-8 pixels are read as bytes; other layouts
// pixel by pixel.
void imageRowRgb(const XImage* image, int y, uint8_t* rgb) {
    const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
                        image->blue_mask == 0xff;
    if (direct) {
        // In memory: B, G, R, X for LSBFirst; X, R, G, B otherwise.
        const bool lsbFirst = image->byte_order == LSBFirst;
        const auto* p = reinterpret_cast<const uint8_t*>(image->data + static_cast<size_t>(y) * image->bytes_per_line);
        const int done = packPixels(p, image->width, lsbFirst, rgb);
        p += 4 * static_cast<size_t>(done);
        rgb += 3 * static_cast<size_t>(done);
        const int red = lsbFirst ? 2 : 1, green = lsbFirst ? 1 : 2, blue = lsbFirst ? 0 : 3;
        for (int x = done; x < image->width; ++x, p += 4, rgb += 3) {
            rgb[0] = p[red];
            rgb[1] = p[green];
            rgb[2] = p[blue];
        }
        return;
    }
    for (int x = 0; x < image->width; ++x, rgb += 3) {
        const unsigned long p = XGetPixel(const_cast<XImage*>(image), x, y);
        rgb[0] = channel(p, image->red_mask);
        rgb[1] = channel(p, image->green_mask);
        rgb[2] = channel(p, image->blue_mask);
    }
}

// The image as an opaque PNG (PngWriter).
bool writePng(FILE* stream, XImage* image, double scale) {
    return writeRgbPng(stream, image->width, image->height, scale,
                       [image](int y, uint8_t* rgb) { imageRowRgb(image, y, rgb); });
}

// The image with `coverage` (one byte per pixel, row by row) as its alpha, as an RGBA PNG (PngWriter). The image's
// colours count as premultiplied by the coverage, which is either the pixel's own alpha or none at all.
bool writeCoveredPng(FILE* stream, const XImage* image, const std::vector<uint8_t>& coverage, double scale) {
    const auto width = static_cast<size_t>(image->width);
    const uint8_t* straight = unpremultiplyTable();
    return writeRgbaPng(stream, image->width, image->height, scale, [&](int y, uint8_t* rgba) {
        // R, G, B into the row's front, then spread to four bytes a pixel from the back, where no pixel still to be
        // read is overwritten.
        imageRowRgb(image, y, rgba);
        const uint8_t* alpha = coverage.data() + static_cast<size_t>(y) * width;
        for (size_t x = width; x-- > 0;) {
            const uint8_t* table = straight + alpha[x] * 256;
            const uint8_t r = rgba[3 * x], g = rgba[3 * x + 1], b = rgba[3 * x + 2];
            rgba[4 * x] = table[r];
            rgba[4 * x + 1] = table[g];
            rgba[4 * x + 2] = table[b];
            rgba[4 * x + 3] = alpha[x];
        }
    });
}

// Tries `grab` for up to half a second: another client may hold the pointer or keyboard for a moment (a button
// still down from the click that started the capture, a menu closing).
template <typename Grab>
bool grabSoon(Grab grab) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (grab() == GrabSuccess) return true;
        ::usleep(10000);
    }
    return false;
}

// The top-level window the user clicks, under a pointer and keyboard grab; nothing when Escape cancels, the click
// lands on the bare desktop or the grab stays refused.
std::optional<::Window> pickWindow(Display* display, ::Window root) {
    const Cursor crosshair = XCreateFontCursor(display, XC_crosshair);
    std::optional<::Window> picked;
    if (grabSoon([&] {
            return XGrabPointer(display, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                                None, crosshair, CurrentTime);
        })) {
        if (grabSoon([&] { return XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime); })) {
            std::optional<::Window> pressed;
            for (bool done = false; !done;) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ButtonPress && event.xbutton.button == Button1) {
                    pressed = event.xbutton.subwindow;
                } else if (event.type == ButtonRelease && event.xbutton.button == Button1 && pressed) {
                    // Ended at the release, so the window under the pointer never sees half a click.
                    if (*pressed != None) picked = *pressed;
                    done = true;
                } else if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape) {
                    done = true;
                }
            }
            XUngrabKeyboard(display, CurrentTime);
        }
        XUngrabPointer(display, CurrentTime);
    }
    XFreeCursor(display, crosshair);
    XSync(display, False);
    return picked;
}

bool compositingManagerRuns(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != None;
}

// Paints the backgrounds of the window and its descendants and asks their clients to draw them again.
void askForRepaint(Display* display, ::Window window) {
    XClearArea(display, window, 0, 0, 0, 0, True);
    ::Window rootReturn = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &rootReturn, &parent, &children, &count)) return;
    for (unsigned i = 0; i < count; ++i) askForRepaint(display, children[i]);
    if (children) XFree(children);
}

// How long the clients of a newly redirected window get to draw it again.
constexpr int kRepaintMs = 150;

// A picked window's pixels: the image's top left is `origin` in the window's coordinates (inside its border), and
// where the pixels carry the window's alpha (the bits of a 32-bit visual beside its colours), `alphaMask` names them.
struct WindowPixels {
    std::unique_ptr<Grab> grab;
    int originX = 0;
    int originY = 0;
    unsigned long alphaMask = 0;
};

// The window's own pixels, read from its off-screen pixmap so windows above it do not show; without the
// composite extension, what the screen shows of it.
WindowPixels grabWindow(Display* display, ::Window window, const PixelRect& rootArea) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return {};
    // The pixmap holds the border too.
    const PixelRect inside{attributes.border_width, attributes.border_width, attributes.width, attributes.height};
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XCompositeQueryExtension(display, &eventBase, &errorBase) && XCompositeQueryVersion(display, &major, &minor) &&
        (major > 0 || minor >= 2)) {
        const bool redirectedBefore = compositingManagerRuns(display);
        std::unique_ptr<Grab> grab;
        Pixmap pixmap = None;
        {
            ErrorTrap trap(display);
            XCompositeRedirectWindow(display, window, CompositeRedirectAutomatic);
            pixmap = XCompositeNameWindowPixmap(display, window);
            if (trap.failed()) pixmap = None;
        }
        // Without a compositing manager the window was drawn to the screen only: its new pixmap starts empty.
        if (pixmap != None && !redirectedBefore) {
            ErrorTrap trap(display);
            askForRepaint(display, window);
            XSync(display, False);
            sleepMillis(kRepaintMs);
        }
        if (pixmap != None) {
            grab = Grab::take(display, pixmap, attributes.visual, static_cast<unsigned>(attributes.depth), inside);
            XFreePixmap(display, pixmap);
        }
        XCompositeUnredirectWindow(display, window, CompositeRedirectAutomatic);
        if (grab) {
            const XImage* image = grab->image();
            const unsigned long colours = image->red_mask | image->green_mask | image->blue_mask;
            const unsigned long alpha =
                attributes.depth == 32 && image->bits_per_pixel == 32 ? 0xffffffffUL & ~colours : 0;
            return {std::move(grab), 0, 0, alpha};
        }
    }
    int x = 0, y = 0;
    ::Window child = None;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    const PixelRect area = intersection({x, y, attributes.width, attributes.height}, rootArea);
    if (area.empty()) return {};
    return {Grab::take(display, attributes.root, DefaultVisual(display, DefaultScreen(display)),
                       static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))), area),
            area.x - x, area.y - y, 0};
}

// How much of each pixel of the window's image belongs to the window, row by row: nothing outside the window's
// bounding shape (a window manager's frame with rounded corners, a shaped client), else the pixel's alpha where the
// window has one. Empty when every pixel is wholly the window's.
std::vector<uint8_t> windowCoverage(Display* display, ::Window window, const WindowPixels& pixels) {
    const XImage* image = pixels.grab->image();
    const auto width = static_cast<size_t>(image->width), height = static_cast<size_t>(image->height);
    std::vector<uint8_t> coverage;
    if (pixels.alphaMask) {
        coverage.resize(width * height);
        for (size_t y = 0; y < height; ++y) {
            const auto* p = reinterpret_cast<const uint8_t*>(image->data + y * image->bytes_per_line);
            for (size_t x = 0; x < width; ++x, p += 4) {
                const unsigned long pixel = image->byte_order == LSBFirst
                                                ? static_cast<unsigned long>(p[0] | p[1] << 8 | p[2] << 16) |
                                                      static_cast<unsigned long>(p[3]) << 24
                                                : static_cast<unsigned long>(p[3] | p[2] << 8 | p[1] << 16) |
                                                      static_cast<unsigned long>(p[0]) << 24;
                coverage[y * width + x] = channel(pixel, pixels.alphaMask);
            }
        }
    }
    int eventBase = 0, errorBase = 0;
    if (XShapeQueryExtension(display, &eventBase, &errorBase)) {
        Bool boundingShaped = False, clipShaped = False;
        int bx = 0, by = 0, cx = 0, cy = 0;
        unsigned bw = 0, bh = 0, cw = 0, ch = 0;
        XRectangle* rectangles = nullptr;
        int count = 0, ordering = 0;
        {
            ErrorTrap trap(display);  // the window may be gone
            if (XShapeQueryExtents(display, window, &boundingShaped, &bx, &by, &bw, &bh, &clipShaped, &cx, &cy, &cw,
                                   &ch) &&
                boundingShaped) {
                rectangles = XShapeGetRectangles(display, window, ShapeBounding, &count, &ordering);
            }
            if (trap.failed() && rectangles) {
                XFree(rectangles);
                rectangles = nullptr;
            }
        }
        if (boundingShaped && rectangles) {
            std::vector<uint8_t> inside(width * height, 0);
            const PixelRect whole{0, 0, image->width, image->height};
            for (int i = 0; i < count; ++i) {
                const XRectangle& r = rectangles[i];
                const PixelRect part =
                    intersection({r.x - pixels.originX, r.y - pixels.originY, r.width, r.height}, whole);
                if (part.empty()) continue;
                for (int y = part.y; y < part.y + part.height; ++y)
                    std::fill_n(inside.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * width + part.x),
                                part.width, uint8_t{1});
            }
            XFree(rectangles);
            if (coverage.empty()) coverage.assign(width * height, 255);
            for (size_t i = 0; i < coverage.size(); ++i)
                if (!inside[i]) coverage[i] = 0;
        }
    }
    if (std::all_of(coverage.begin(), coverage.end(), [](uint8_t a) { return a == 255; })) coverage.clear();
    return coverage;
}

// The longest a capture sound keeps the run from ending.
constexpr int kSoundLimitMs = 3000;

// Writes the pixels and puts the file in place, the capture sound playing meanwhile; the run ends with the sound.
// `coverage` (writeCoveredPng), when not empty, is the image's alpha.
int finish(PendingFile& out, XImage* image, double scale, bool sounds, const std::vector<uint8_t>& coverage = {}) {
    std::optional<CaptureSound> sound;  // a silent run loads no sound library
    if (sounds) sound.emplace().play();
    const bool written = (coverage.empty() ? writePng(out.stream(), image, scale)
                                           : writeCoveredPng(out.stream(), image, coverage, scale)) &&
                         out.commit();
    if (sound) sound->waitForEnd(kSoundLimitMs);
    return written ? 0 : kFailed;
}

// Standard output on /dev/null from now on, the descriptor it had closed.
void releaseStandardOutput() {
    std::fflush(stdout);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    } else {
        ::close(STDOUT_FILENO);
    }
}

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

}  // namespace

int runX11(const Request& request) {
    std::unique_ptr<Display, DisplayCloser> connection(XOpenDisplay(nullptr));
    if (!connection) {
        std::fprintf(stderr, "qiro-screencapture: cannot open the X display\n");
        return kFailed;
    }
    Display* display = connection.get();
    const int screen = DefaultScreen(display);
    const ::Window root = RootWindow(display, screen);
    const PixelRect rootArea{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};

    PendingFile out(request.file);  // first, so a missing folder fails before any capture
    if (!out.stream()) return kFailed;

    const auto monitors = listMonitors(display, root);
    const auto space = coordinateSpace(monitors, desktopScale(display));
    if (request.kind == "window") {
        const auto window = pickWindow(display, root);
        if (!window) return kFailed;
        const WindowPixels pixels = grabWindow(display, *window, rootArea);
        if (!pixels.grab) return kFailed;
        // What lies outside the window's shape is transparent; a wholly opaque window gives an opaque file.
        return finish(out, pixels.grab->image(), space.scale, !request.mute, windowCoverage(display, *window, pixels));
    }
    PixelRect area;
    if (request.kind == "region") {
        area = intersection(space.toPixels(request.region), rootArea);
    } else if (request.kind == "screen" || request.kind == "freeze") {
        const auto ordered = inDisplayOrder(monitors, space);
        if (request.display > static_cast<int>(ordered.size())) return kFailed;
        area = intersection(ordered[static_cast<size_t>(request.display - 1)].pixels, rootArea);
    } else {
        return kFailed;
    }
    if (area.empty()) return kFailed;

    auto grab = Grab::take(display, root, DefaultVisual(display, screen),
                           static_cast<unsigned>(DefaultDepth(display, screen)), area, request.cursor);
    if (!grab) return kFailed;
    if (request.cursor) drawPointer(display, grab->image(), area);
    if (request.kind == "freeze") {
        // The host's copy of the display, which it shows until its page has drawn this file, gets the same pixels
        // (a copy that is gone, or of another size, is left alone: the host then shows its own).
        if (const char* copy = std::getenv("QIRO_SCREENCAPTURE_COPY"); copy && *copy) {
            char* end = nullptr;
            const unsigned long id = std::strtoul(copy, &end, 10);
            if (end && *end == '\0' && id != 0) grab->putInto(static_cast<Drawable>(id));
        }
        // A freeze tells whoever waits on its standard output that the screen has been read and may change now:
        // the output is closed (nothing is written to it) long before the file is.
        releaseStandardOutput();
    }
    return finish(out, grab->image(), space.scale, !request.mute);
}

}  // namespace qiro::screencapture
