/* The second X client of the tests that run `qiro` (qiro-road.sh, qiro-windows.sh): it lists the monitors and the
 * windows, paints the desktop, types chords and clicks through XTest, holds a window of its own, watches windows
 * being mapped and reads pixels back from the screen and from PNG files.
 *
 *   qiro-road-helper monitors                  one line per RandR monitor: "x y width height"
 *   qiro-road-helper paint RRGGBB...           the root window's background, the i-th colour on the i-th monitor
 *                                              (the last colour repeats); outside every monitor grey
 *   qiro-road-helper paint RRGGBB... mark X Y W H RRGGBB
 *                                              the same with a rectangle of the last colour over it
 *   qiro-road-helper key KEYSYM...             presses the keys in order, then releases them in reverse order
 *   qiro-road-helper move X Y                  moves the pointer there through XTest
 *   qiro-road-helper drag X1 Y1 X2 Y2          presses the first button at (X1, Y1), moves to (X2, Y2), releases
 *   qiro-road-helper pixel X Y                 "RRGGBB" of the screen at (X, Y), as shown (windows included)
 *   qiro-road-helper png FILE [X Y]            "width height" of a PNG file, and "RRGGBB" of its pixel (X, Y)
 *   qiro-road-helper watch STOPDIR ALSO RRGGBB...
 *                                              says "watching" once it hears the server, then, from the moment a
 *                                              screen-covering override-redirect window (an overlay) is mapped on a
 *                                              monitor until STOPDIR holds a file named by the monitor's first
 *                                              RandR output (the host's display id), reads that monitor's
 *                                              corners again and again: each must show the i-th colour (the
 *                                              still image) or the colour ALSO; fails on the first other colour,
 *                                              ends once every monitor had its overlay and its file (at most 60 s)
 *   qiro-road-helper click X Y                 a click of the first button at (X, Y)
 *   qiro-road-helper screenshot FILE           the whole screen as shown, as a PNG file
 *   qiro-road-helper windows                   one line per viewable top-level window that is not
 *                                              override-redirect: "x y width height", then "name=" its
 *                                              _NET_WM_NAME (else WM_NAME), "icon=yes|no" (_NET_WM_ICON),
 *                                              "input=yes|no" (WM_HINTS), "state=" its _NET_WM_STATE atoms
 *                                              joined by commas, "type=" its first _NET_WM_WINDOW_TYPE
 *   qiro-road-helper focus                     "mine" when the input focus is on a window of `own-window`, else
 *                                              "other"
 *   qiro-road-helper own-window                a window of this client, mapped and given the input focus, as a
 *                                              person's window in another program; runs until killed and prints
 *                                              "key KEYSYM" for every key it receives
 *   qiro-road-helper watch-maps                until killed, one line per top-level window mapped:
 *                                              "map width height override=yes|no"
 *
 * Exit status 0 on success, 1 on a failure (said on standard error), 2 on a bad command line. */
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <png.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int fail(const char* what) {
    fprintf(stderr, "qiro-road-helper: %s\n", what);
    return 1;
}

static Display* openDisplay(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) fprintf(stderr, "qiro-road-helper: cannot open the display\n");
    return display;
}

static int parseColour(const char* text, unsigned* rgb) {
    char* end = NULL;
    if (strlen(text) != 6) return 0;
    *rgb = (unsigned)strtoul(text, &end, 16);
    return end && *end == '\0';
}

/* A pixel value of the default visual for 8-bit channels. */
static unsigned long pixelOf(Display* display, unsigned rgb) {
    XColor colour;
    memset(&colour, 0, sizeof colour);
    colour.red = (unsigned short)(((rgb >> 16) & 0xff) * 0x101);
    colour.green = (unsigned short)(((rgb >> 8) & 0xff) * 0x101);
    colour.blue = (unsigned short)((rgb & 0xff) * 0x101);
    colour.flags = DoRed | DoGreen | DoBlue;
    if (!XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour)) return 0;
    return colour.pixel;
}

static int monitors(void) {
    Display* display = openDisplay();
    int count = 0;
    XRRMonitorInfo* list;
    int i;
    if (!display) return 1;
    list = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
    for (i = 0; list && i < count; ++i) printf("%d %d %d %d\n", list[i].x, list[i].y, list[i].width, list[i].height);
    if (list) XRRFreeMonitors(list);
    XCloseDisplay(display);
    return count > 0 ? 0 : fail("no monitors");
}

static int paint(int count, char** colours) {
    Display* display;
    Window root;
    int screen, width, height, monitorCount = 0, i;
    unsigned rgb, markRgb = 0;
    int mark[4] = {0, 0, 0, 0};
    int marked = 0;
    Pixmap pixmap;
    GC gc;
    XRRMonitorInfo* list;
    /* "mark X Y W H RRGGBB" at the end: a rectangle of another colour over the monitors' colours. */
    if (count >= 6 && strcmp(colours[count - 6], "mark") == 0) {
        for (i = 0; i < 4; ++i) mark[i] = atoi(colours[count - 5 + i]);
        if (!parseColour(colours[count - 1], &markRgb)) return fail("a colour is six hexadecimal digits");
        marked = 1;
        count -= 6;
    }
    if (count < 1) return fail("paint needs a colour");
    for (i = 0; i < count; ++i) {
        if (!parseColour(colours[i], &rgb)) return fail("a colour is six hexadecimal digits");
    }
    display = openDisplay();
    if (!display) return 1;
    screen = DefaultScreen(display);
    root = RootWindow(display, screen);
    width = DisplayWidth(display, screen);
    height = DisplayHeight(display, screen);
    pixmap = XCreatePixmap(display, root, (unsigned)width, (unsigned)height, (unsigned)DefaultDepth(display, screen));
    gc = XCreateGC(display, pixmap, 0, NULL);
    XSetForeground(display, gc, pixelOf(display, 0x808080));
    XFillRectangle(display, pixmap, gc, 0, 0, (unsigned)width, (unsigned)height);
    list = XRRGetMonitors(display, root, True, &monitorCount);
    for (i = 0; list && i < monitorCount; ++i) {
        parseColour(colours[i < count ? i : count - 1], &rgb);
        XSetForeground(display, gc, pixelOf(display, rgb));
        XFillRectangle(display, pixmap, gc, list[i].x, list[i].y, (unsigned)list[i].width, (unsigned)list[i].height);
    }
    if (list) XRRFreeMonitors(list);
    if (marked) {
        XSetForeground(display, gc, pixelOf(display, markRgb));
        XFillRectangle(display, pixmap, gc, mark[0], mark[1], (unsigned)mark[2], (unsigned)mark[3]);
    }
    /* The root keeps the pixmap after it is freed here and after this client ends. */
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

static int key(int count, char** names) {
    Display* display = openDisplay();
    KeyCode codes[8];
    int i, ignored;
    if (!display) return 1;
    if (count > 8) return fail("at most eight keys");
    if (!XTestQueryExtension(display, &ignored, &ignored, &ignored, &ignored)) return fail("no XTest extension");
    for (i = 0; i < count; ++i) {
        const KeySym sym = XStringToKeysym(names[i]);
        codes[i] = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (codes[i] == 0) return fail("a key has no key code here");
    }
    for (i = 0; i < count; ++i) XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
    for (i = count - 1; i >= 0; --i) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

static int movePointer(int count, char** coordinates) {
    Display* display = openDisplay();
    int ignored;
    if (!display) return 1;
    if (!XTestQueryExtension(display, &ignored, &ignored, &ignored, &ignored)) return fail("no XTest extension");
    XTestFakeMotionEvent(display, -1, atoi(coordinates[0]), atoi(coordinates[1]), CurrentTime);
    XSync(display, False);
    if (count == 4) {
        const int x1 = atoi(coordinates[0]), y1 = atoi(coordinates[1]);
        const int x2 = atoi(coordinates[2]), y2 = atoi(coordinates[3]);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        /* Through the middle, so the page sees a move between press and release. */
        XTestFakeMotionEvent(display, -1, (x1 + x2) / 2, (y1 + y2) / 2, CurrentTime);
        XTestFakeMotionEvent(display, -1, x2, y2, CurrentTime);
        XSync(display, False);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return 0;
}

static int pixel(const char* xText, const char* yText) {
    Display* display = openDisplay();
    XImage* image;
    XColor colour;
    if (!display) return 1;
    image = XGetImage(display, DefaultRootWindow(display), atoi(xText), atoi(yText), 1, 1, AllPlanes, ZPixmap);
    if (!image) return fail("cannot read the screen there");
    memset(&colour, 0, sizeof colour);
    colour.pixel = XGetPixel(image, 0, 0);
    XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
    printf("%02x%02x%02x\n", colour.red >> 8, colour.green >> 8, colour.blue >> 8);
    XDestroyImage(image);
    XCloseDisplay(display);
    return 0;
}

static int pngPixel(const char* file, const char* xText, const char* yText) {
    png_image image;
    png_bytep rows;
    int result = 0;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file)) return fail("not a readable PNG file");
    image.format = PNG_FORMAT_RGB;
    rows = malloc(PNG_IMAGE_SIZE(image));
    if (!rows) {
        png_image_free(&image);
        return fail("out of memory");
    }
    if (!png_image_finish_read(&image, NULL, rows, 0, NULL)) {
        free(rows);
        return fail("a damaged PNG file");
    }
    printf("%u %u\n", image.width, image.height);
    if (xText && yText) {
        const long x = atol(xText), y = atol(yText);
        if (x < 0 || y < 0 || x >= (long)image.width || y >= (long)image.height) {
            result = fail("the pixel lies outside the image");
        } else {
            const png_bytep p = rows + ((size_t)y * image.width + (size_t)x) * 3;
            printf("%02x%02x%02x\n", p[0], p[1], p[2]);
        }
    }
    free(rows);
    return result;
}

static double nowSeconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static unsigned screenRgb(Display* display, int x, int y) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    XColor colour;
    if (!image) return 0xffffffffu;
    memset(&colour, 0, sizeof colour);
    colour.pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
    return ((unsigned)(colour.red >> 8) << 16) | ((unsigned)(colour.green >> 8) << 8) | (unsigned)(colour.blue >> 8);
}

static int watch(const char* stopDir, const char* alsoText, int count, char** colours) {
    Display* display = openDisplay();
    XRRMonitorInfo* list;
    int monitorCount = 0, i, mappedCount = 0, stoppedCount = 0;
    unsigned expected[16], also = 0;
    double mappedAt[16];
    char stopFile[16][512];
    int stopped[16];
    const double start = nowSeconds();
    if (!display) return 1;
    list = XRRGetMonitors(display, DefaultRootWindow(display), True, &monitorCount);
    if (!list || monitorCount < 1 || monitorCount > 16) return fail("no monitors, or too many");
    if (!parseColour(alsoText, &also)) return fail("a colour is six hex digits");
    for (i = 0; i < monitorCount; ++i) {
        if (!parseColour(colours[i < count ? i : count - 1], &expected[i])) return fail("a colour is six hex digits");
        mappedAt[i] = -1;
        stopped[i] = 0;
        snprintf(stopFile[i], sizeof stopFile[i], "%s/%lu", stopDir,
                 list[i].noutput > 0 ? (unsigned long)list[i].outputs[0] : 0ul);
    }
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
    for (;;) {
        while (XPending(display)) {
            XEvent event;
            XWindowAttributes a;
            XNextEvent(display, &event);
            if (event.type != MapNotify || !event.xmap.override_redirect) continue;
            if (!XGetWindowAttributes(display, event.xmap.window, &a)) continue;
            for (i = 0; i < monitorCount; ++i) {
                const int cx = a.x + a.width / 2, cy = a.y + a.height / 2;
                if (mappedAt[i] >= 0 || a.width * 2 < list[i].width || a.height * 2 < list[i].height) continue;
                if (cx < list[i].x || cy < list[i].y || cx >= list[i].x + list[i].width ||
                    cy >= list[i].y + list[i].height)
                    continue;
                mappedAt[i] = nowSeconds();
                ++mappedCount;
            }
        }
        for (i = 0; i < monitorCount; ++i) {
            const int left = list[i].x + 2, top = list[i].y + 2;
            const int right = list[i].x + list[i].width - 3, bottom = list[i].y + list[i].height - 3;
            const int points[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
            int p;
            if (mappedAt[i] < 0 || stopped[i]) continue;
            for (p = 0; p < 4; ++p) {
                const unsigned seen = screenRgb(display, points[p][0], points[p][1]);
                if (seen == expected[i] || seen == also) continue;
                fprintf(stderr, "qiro-road-helper: monitor %d showed %06x at %d,%d %.0f ms after its overlay was mapped, "
                        "not its still image %06x\n", i, seen, points[p][0], points[p][1],
                        (nowSeconds() - mappedAt[i]) * 1000, expected[i]);
                XRRFreeMonitors(list);
                XCloseDisplay(display);
                return 1;
            }
        }
        /* Read at least once after the map, then no more once the monitor's page runs. */
        for (i = 0; i < monitorCount; ++i) {
            if (mappedAt[i] >= 0 && !stopped[i] && access(stopFile[i], F_OK) == 0) {
                stopped[i] = 1;
                ++stoppedCount;
            }
        }
        if (stoppedCount == monitorCount) break;
        if (nowSeconds() - start > 60) {
            XRRFreeMonitors(list);
            XCloseDisplay(display);
            return fail(mappedCount == monitorCount ? "not every monitor's page ran within 60 s"
                                                    : "not every monitor had an overlay mapped within 60 s");
        }
        usleep(1000);
    }
    XRRFreeMonitors(list);
    XCloseDisplay(display);
    return 0;
}

static int click(const char* xText, const char* yText) {
    Display* display = openDisplay();
    int ignored;
    if (!display) return 1;
    if (!XTestQueryExtension(display, &ignored, &ignored, &ignored, &ignored)) return fail("no XTest extension");
    XTestFakeMotionEvent(display, -1, atoi(xText), atoi(yText), CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}

static int screenshot(const char* file) {
    Display* display = openDisplay();
    XImage* image;
    png_image out;
    unsigned char* rgb;
    int width, height, x, y, written;
    if (!display) return 1;
    width = DisplayWidth(display, DefaultScreen(display));
    height = DisplayHeight(display, DefaultScreen(display));
    image = XGetImage(display, DefaultRootWindow(display), 0, 0, (unsigned)width, (unsigned)height, AllPlanes,
                      ZPixmap);
    if (!image) return fail("cannot read the screen");
    rgb = malloc((size_t)width * (size_t)height * 3);
    if (!rgb) return fail("out of memory");
    /* The server's visual is 24-bit true colour with the usual masks. */
    for (y = 0; y < height; ++y) {
        for (x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            unsigned char* o = rgb + ((size_t)y * (size_t)width + (size_t)x) * 3;
            o[0] = (unsigned char)((p & image->red_mask) >> 16);
            o[1] = (unsigned char)((p & image->green_mask) >> 8);
            o[2] = (unsigned char)(p & image->blue_mask);
        }
    }
    XDestroyImage(image);
    XCloseDisplay(display);
    memset(&out, 0, sizeof out);
    out.version = PNG_IMAGE_VERSION;
    out.width = (png_uint_32)width;
    out.height = (png_uint_32)height;
    out.format = PNG_FORMAT_RGB;
    written = png_image_write_to_file(&out, file, 0, rgb, 0, NULL);
    free(rgb);
    return written ? 0 : fail("cannot write the PNG file");
}

/* The property's items (format 32) or NULL; *count is how many. */
static unsigned char* property(Display* display, Window window, const char* name, Atom type, unsigned long* count) {
    Atom actual;
    int format;
    unsigned long after;
    unsigned char* data = NULL;
    *count = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 20, False, type, &actual,
                           &format, count, &after, &data) != Success) {
        return NULL;
    }
    if (!data || *count == 0) {
        if (data) XFree(data);
        *count = 0;
        return NULL;
    }
    return data;
}

static void printWindow(Display* display, Window window, const XWindowAttributes* a) {
    unsigned long count, i;
    unsigned char* name = property(display, window, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False), &count);
    unsigned char* icon;
    unsigned char* state;
    unsigned char* types;
    XWMHints* hints = XGetWMHints(display, window);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    printf("%d %d %d %d name=", x, y, a->width, a->height);
    if (name) {
        printf("%.*s", (int)count, (const char*)name);
        XFree(name);
    } else {
        char* plain = NULL;
        if (XFetchName(display, window, &plain) && plain) {
            printf("%s", plain);
            XFree(plain);
        }
    }
    icon = property(display, window, "_NET_WM_ICON", XA_CARDINAL, &count);
    printf(" icon=%s", icon && count > 2 ? "yes" : "no");
    if (icon) XFree(icon);
    printf(" input=%s", hints && (hints->flags & InputHint) && !hints->input ? "no" : "yes");
    if (hints) XFree(hints);
    printf(" state=");
    state = property(display, window, "_NET_WM_STATE", XA_ATOM, &count);
    for (i = 0; state && i < count; ++i) {
        char* atom = XGetAtomName(display, ((Atom*)state)[i]);
        printf("%s%s", i ? "," : "", atom ? atom : "?");
        if (atom) XFree(atom);
    }
    if (state) XFree(state);
    printf(" type=");
    types = property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM, &count);
    if (types) {
        char* atom = XGetAtomName(display, ((Atom*)types)[0]);
        printf("%s", atom ? atom : "?");
        if (atom) XFree(atom);
        XFree(types);
    }
    printf("\n");
}

/* A window manager reparents clients into frames: the client is the frame's child carrying WM_STATE. */
static Window clientOf(Display* display, Window frame) {
    Window root, parent, *children = NULL, found = None;
    unsigned count = 0, i;
    unsigned long n;
    unsigned char* state = property(display, frame, "WM_STATE", AnyPropertyType, &n);
    if (state) {
        XFree(state);
        return frame;
    }
    if (!XQueryTree(display, frame, &root, &parent, &children, &count)) return frame;
    for (i = 0; i < count && found == None; ++i) {
        state = property(display, children[i], "WM_STATE", AnyPropertyType, &n);
        if (state) {
            XFree(state);
            found = children[i];
        }
    }
    if (children) XFree(children);
    return found == None ? frame : found;
}

static int windows(void) {
    Display* display = openDisplay();
    Window root, parent, *children = NULL;
    unsigned count = 0, i;
    if (!display) return 1;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return fail("cannot list the windows");
    }
    for (i = 0; i < count; ++i) {
        XWindowAttributes a;
        Window client;
        if (!XGetWindowAttributes(display, children[i], &a)) continue;
        if (a.map_state != IsViewable || a.override_redirect || a.class == InputOnly) continue;
        client = clientOf(display, children[i]);
        if (client != children[i] && !XGetWindowAttributes(display, client, &a)) continue;
        printWindow(display, client, &a);
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return 0;
}

static const char* kOwnWindowName = "qiro-road-helper own window";

static int focus(void) {
    Display* display = openDisplay();
    Window focused;
    int revert;
    char* name = NULL;
    int mine;
    if (!display) return 1;
    XGetInputFocus(display, &focused, &revert);
    mine = focused != None && focused != PointerRoot && XFetchName(display, focused, &name) && name &&
           strcmp(name, kOwnWindowName) == 0;
    if (name) XFree(name);
    printf("%s\n", mine ? "mine" : "other");
    XCloseDisplay(display);
    return 0;
}

static volatile sig_atomic_t stopRequested = 0;
static void requestStop(int signalNumber) {
    (void)signalNumber;
    stopRequested = 1;
}

static int ownWindow(void) {
    Display* display = openDisplay();
    Window window;
    XEvent event;
    if (!display) return 1;
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 300, 200, 0, 0,
                                 pixelOf(display, 0xf0f0f0));
    XStoreName(display, window, kOwnWindowName);
    XSelectInput(display, window, KeyPressMask | StructureNotifyMask);
    XMapRaised(display, window);
    do XNextEvent(display, &event);
    while (event.type != MapNotify);
    XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);
    signal(SIGTERM, requestStop);
    while (!stopRequested) {
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == KeyPress) {
                const KeySym sym = XLookupKeysym(&event.xkey, 0);
                const char* text = XKeysymToString(sym);
                printf("key %s\n", text ? text : "?");
                fflush(stdout);
            }
        }
        usleep(20000);
    }
    XCloseDisplay(display);
    return 0;
}

static int watchMaps(void) {
    Display* display = openDisplay();
    XEvent event;
    if (!display) return 1;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    printf("watching\n");
    fflush(stdout);
    signal(SIGTERM, requestStop);
    while (!stopRequested) {
        while (XPending(display)) {
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == DefaultRootWindow(display)) {
                XWindowAttributes a;
                if (!XGetWindowAttributes(display, event.xmap.window, &a)) continue;
                printf("map %d %d override=%s\n", a.width, a.height, event.xmap.override_redirect ? "yes" : "no");
                fflush(stdout);
            }
        }
        usleep(5000);
    }
    XCloseDisplay(display);
    return 0;
}

int main(int argc, char** argv) {
    if (argc >= 2 && strcmp(argv[1], "monitors") == 0 && argc == 2) return monitors();
    if (argc >= 3 && strcmp(argv[1], "paint") == 0) return paint(argc - 2, argv + 2);
    if (argc >= 3 && strcmp(argv[1], "key") == 0) return key(argc - 2, argv + 2);
    if (argc == 4 && strcmp(argv[1], "move") == 0) return movePointer(2, argv + 2);
    if (argc == 6 && strcmp(argv[1], "drag") == 0) return movePointer(4, argv + 2);
    if (argc == 4 && strcmp(argv[1], "pixel") == 0) return pixel(argv[2], argv[3]);
    if ((argc == 3 || argc == 5) && strcmp(argv[1], "png") == 0) {
        return pngPixel(argv[2], argc == 5 ? argv[3] : NULL, argc == 5 ? argv[4] : NULL);
    }
    if (argc >= 5 && strcmp(argv[1], "watch") == 0) return watch(argv[2], argv[3], argc - 4, argv + 4);
    if (argc == 4 && strcmp(argv[1], "click") == 0) return click(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "screenshot") == 0) return screenshot(argv[2]);
    if (argc == 2 && strcmp(argv[1], "windows") == 0) return windows();
    if (argc == 2 && strcmp(argv[1], "focus") == 0) return focus();
    if (argc == 2 && strcmp(argv[1], "own-window") == 0) return ownWindow();
    if (argc == 2 && strcmp(argv[1], "watch-maps") == 0) return watchMaps();
    fprintf(stderr,
            "usage: qiro-road-helper monitors | paint RRGGBB... [mark X Y W H RRGGBB] | key KEYSYM... | move X Y | "
            "drag X1 Y1 X2 Y2 |\n"
            "       pixel X Y | png FILE [X Y] | click X Y | screenshot FILE | windows | focus | own-window |\n"
            "       watch-maps | watch STOPDIR ALSO RRGGBB...\n");
    return 2;
}
