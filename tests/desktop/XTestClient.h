#pragma once
// A second client of the test's X server: it moves the pointer, clicks and types through XTest, grabs like any
// other program would, and reads pixels of the screen.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <optional>

namespace qiro::test {

class XTestClient {
public:
    XTestClient() : display_(XOpenDisplay(nullptr)) {}
    ~XTestClient() {
        if (display_) XCloseDisplay(display_);
    }
    XTestClient(const XTestClient&) = delete;
    XTestClient& operator=(const XTestClient&) = delete;
    bool connected() const { return display_ != nullptr; }

    // Root coordinates in pixels, y down.
    void moveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void button(unsigned number, bool down) {
        XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    void tapKey(unsigned long keysym) {
        const unsigned code = XKeysymToKeycode(display_, keysym);
        XTestFakeKeyEvent(display_, code, True, CurrentTime);
        XTestFakeKeyEvent(display_, code, False, CurrentTime);
        XSync(display_, False);
    }

    // Tries to grab the pointer (and the keyboard) the way another program would, and lets go again at once.
    bool canGrabPointer() {
        const int status = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask, GrabModeAsync,
                                        GrabModeAsync, None, None, CurrentTime);
        if (status == GrabSuccess) XUngrabPointer(display_, CurrentTime);
        XSync(display_, False);
        return status == GrabSuccess;
    }
    bool canGrabKeyboard() {
        const int status =
            XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
        if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
        XSync(display_, False);
        return status == GrabSuccess;
    }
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

private:
    ::Display* display_;
};

}  // namespace qiro::test
