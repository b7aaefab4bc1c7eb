#pragma once
// A second client of the test's X server: it types, moves the pointer and clicks through XTest, grabs like any other
// program would, and reads pixels of the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

namespace qiro::test {

class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;
    bool connected() const { return display_ != nullptr; }

    int keycodeOf(unsigned long keysym) const { return XKeysymToKeycode(display_, keysym); }

    // Presses the modifiers, taps the key and releases the modifiers, as a person would.
    void typeChord(const std::vector<unsigned long>& modifiers, unsigned long key) {
        for (auto m : modifiers) XTestFakeKeyEvent(display_, keycodeOf(m), True, CurrentTime);
        tap(key);
        for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
            XTestFakeKeyEvent(display_, keycodeOf(*it), False, CurrentTime);
        }
        XSync(display_, False);
    }
    void tap(unsigned long key) {
        XTestFakeKeyEvent(display_, keycodeOf(key), True, CurrentTime);
        XTestFakeKeyEvent(display_, keycodeOf(key), False, CurrentTime);
        XSync(display_, False);
    }
    // Types plain letters (each one's keysym is its character) into whatever has the input focus.
    void typeText(const std::string& letters) {
        for (char c : letters) tap(static_cast<unsigned long>(c));
    }
    void hold(unsigned long key, bool down) {
        XTestFakeKeyEvent(display_, keycodeOf(key), down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // Root coordinates in pixels, y down.
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        XSync(display_, False);
    }

    // A window of this client at root (x, y), mapped and given the input focus: the window a person types in.
    ::Window focusedWindow(int x, int y, unsigned width, unsigned height) {
        const ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0);
        XMapWindow(display_, w);
        XSync(display_, False);  // no window manager: viewable once the map is processed
        XSetInputFocus(display_, w, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        return w;
    }
    // A window of this client at root (x, y), named, under a window manager: mapped once the manager has mapped
    // it (None when it never is).
    ::Window managedWindow(int x, int y, unsigned width, unsigned height, const char* name) {
        const ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), x, y, width, height, 0, 0, 0);
        XStoreName(display_, w, name);
        XSizeHints hints{};
        hints.flags = USPosition | PPosition;
        hints.x = x;
        hints.y = y;
        XSetWMNormalHints(display_, w, &hints);
        XMapWindow(display_, w);
        for (int i = 0; i < 2000; ++i) {
            XWindowAttributes a;
            XSync(display_, False);
            if (XGetWindowAttributes(display_, w, &a) && a.map_state == IsViewable) return w;
            usleep(10000);
        }
        XDestroyWindow(display_, w);
        XSync(display_, False);
        return None;
    }
    // Asks the window manager to activate the window, as a task bar does when its entry is clicked.
    void activate(::Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager or task bar
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XSync(display_, False);
    }
    ::Window inputFocus() {
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(display_, &focus, &revert);
        return focus;
    }
    void click(int x, int y) {
        moveTo(x, y);
        button(1, true);
        button(1, false);
    }

    // XGrabKeyboard's and XGrabPointer's answers; a granted grab is let go at once.
    int keyboardGrabStatus() {
        const int status =
            XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        return status;
    }
    int pointerGrabStatus() {
        const int status = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask, GrabModeAsync,
                                        GrabModeAsync, None, None, CurrentTime);
        if (status == GrabSuccess) XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
        return status;
    }
    bool canGrabKeyboard() { return keyboardGrabStatus() == GrabSuccess; }
    bool canGrabPointer() { return pointerGrabStatus() == GrabSuccess; }
    // Holds the pointer until released.
    bool holdPointer() {
        const int status = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask, GrabModeAsync,
                                        GrabModeAsync, None, None, CurrentTime);
        XSync(display_, False);
        return status == GrabSuccess;
    }
    void releasePointer() {
        XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
    }

    // The screen's pixel at root (x, y) as 0xRRGGBB (the test server's visual is 24-bit true colour).
    std::optional<unsigned long> pixel(int x, int y) {
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return std::nullopt;
        const unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        return p;
    }

    // Grabs the key on the root window with the modifiers; the X error code (0 when granted).
    int grab(unsigned long keysym, unsigned modifiers) {
        return trapped([&] {
            XGrabKey(display_, keycodeOf(keysym), modifiers, DefaultRootWindow(display_), False, GrabModeAsync,
                     GrabModeAsync);
        });
    }
    void ungrab(unsigned long keysym, unsigned modifiers) {
        trapped([&] { XUngrabKey(display_, keycodeOf(keysym), modifiers, DefaultRootWindow(display_)); });
    }

private:
    // Xlib's error handler is the process's: this connection's errors are caught here for the one request only.
    template <typename F>
    int trapped(F request) {
        static int lastError;
        lastError = 0;
        auto* previous = XSetErrorHandler(+[](::Display*, XErrorEvent* e) {
            lastError = e->error_code;
            return 0;
        });
        request();
        XSync(display_, False);
        XSetErrorHandler(previous);
        return lastError;
    }

    ::Display* display_;
};

}  // namespace qiro::test
