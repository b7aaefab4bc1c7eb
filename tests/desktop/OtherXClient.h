#pragma once
// A second client of the test's X server: it types through XTest and holds grabs of its own.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <vector>

namespace qiro::test {

class OtherClient {
public:
    OtherClient() : display_(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display_) XCloseDisplay(display_);
    }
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
    void hold(unsigned long key, bool down) {
        XTestFakeKeyEvent(display_, keycodeOf(key), down ? True : False, CurrentTime);
        XSync(display_, False);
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
