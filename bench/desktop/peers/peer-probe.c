/* How soon another screenshot program's selection overlay is on screen, read from the screen as a person sees it.
 * It paints the desktop the host's overlay bench freezes (the same photo-like pixels, set as the root window's
 * background and as _XROOTPMAP_ID for a compositing window manager), then, round after round, starts the command and
 * reads the whole screen through MIT-SHM again and again until it has not changed for a while:
 *
 *   peer-probe [-r ROUNDS] [-s SETTLE_MS] [-t TIMEOUT_MS] [-p PAUSE_MS] -- COMMAND [ARGS...]
 *
 * Per round it prints "round N first_ms=... settled_ms=... frames=...": `first_ms` the first read that differs from
 * the desktop, `settled_ms` the read that brought the last change before SETTLE_MS (default 1500) without one, and
 * `frames` how many different pictures were read in between; times are from the fork of the command, taken when
 * the read's reply arrived. Then it presses Escape through XTest, waits for the desktop to come back, ends the
 * command if it still runs, and pauses PAUSE_MS (default 2000). Last, the medians:
 * "median first_ms=... settled_ms=...". A round whose screen never changed within TIMEOUT_MS (default 10000) is
 * reported as "round N unchanged" and left out of the medians. Exit status 0, 1 on a failure, 2 on a bad command line.
 */
#include "../BenchDesktopColour.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleepMs(double ms) {
    const long long ns = (long long)(ms * 1e6);
    struct timespec t = {(time_t)(ns / 1000000000), (long)(ns % 1000000000)};
    nanosleep(&t, NULL);
}

static void paintDesktop(Display* x, int width, int height) {
    const int screen = DefaultScreen(x);
    const Window root = DefaultRootWindow(x);
    Pixmap pixmap = XCreatePixmap(x, root, width, height, DefaultDepth(x, screen));
    XImage* image =
        XCreateImage(x, DefaultVisual(x, screen), DefaultDepth(x, screen), ZPixmap, 0, NULL, width, height, 32, 0);
    image->data = malloc((size_t)image->bytes_per_line * height);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col) XPutPixel(image, col, row, qiroBenchDesktopColour(col, row));
    GC gc = XCreateGC(x, pixmap, 0, NULL);
    XPutImage(x, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XFreeGC(x, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(x, root, pixmap);
    XClearWindow(x, root);
    const Atom property = XInternAtom(x, "_XROOTPMAP_ID", False);
    XChangeProperty(x, root, property, XA_PIXMAP, 32, PropModeReplace, (const unsigned char*)&pixmap, 1);
    XSync(x, False);
}

struct ScreenReader {
    Display* x;
    XImage* image;
    XShmSegmentInfo shm;
    size_t bytes;
    unsigned char* previous;
    unsigned char* desktop;
};

static int readScreen(struct ScreenReader* s) {
    return XShmGetImage(s->x, DefaultRootWindow(s->x), s->image, 0, 0, AllPlanes) ? 0 : -1;
}

static int compareDoubles(const void* a, const void* b) {
    const double d = *(const double*)a - *(const double*)b;
    return d < 0 ? -1 : d > 0;
}

static double median(double* values, int count) {
    if (count == 0) return -1;
    qsort(values, count, sizeof *values, compareDoubles);
    return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static void pressEscape(Display* x) {
    const KeyCode code = XKeysymToKeycode(x, XK_Escape);
    XTestFakeKeyEvent(x, code, True, 0);
    XTestFakeKeyEvent(x, code, False, 0);
    XSync(x, False);
}

int main(int argc, char** argv) {
    int rounds = 5;
    double settle = 1500, timeout = 10000, pause = 2000;
    int opt;
    while ((opt = getopt(argc, argv, "r:s:t:p:")) != -1) {
        switch (opt) {
            case 'r': rounds = atoi(optarg); break;
            case 's': settle = atof(optarg); break;
            case 't': timeout = atof(optarg); break;
            case 'p': pause = atof(optarg); break;
            default: return 2;
        }
    }
    if (optind >= argc || rounds < 1) {
        fprintf(stderr, "usage: peer-probe [-r ROUNDS] [-s SETTLE_MS] [-t TIMEOUT_MS] [-p PAUSE_MS] -- COMMAND...\n");
        return 2;
    }
    char** command = argv + optind;

    struct ScreenReader s = {0};
    s.x = XOpenDisplay(NULL);
    if (!s.x) {
        fprintf(stderr, "peer-probe: cannot open the display\n");
        return 1;
    }
    if (!XShmQueryExtension(s.x)) {
        fprintf(stderr, "peer-probe: the X server has no MIT-SHM\n");
        return 1;
    }
    const int screen = DefaultScreen(s.x);
    const int width = DisplayWidth(s.x, screen), height = DisplayHeight(s.x, screen);
    paintDesktop(s.x, width, height);
    s.image = XShmCreateImage(s.x, DefaultVisual(s.x, screen), DefaultDepth(s.x, screen), ZPixmap, NULL, &s.shm, width,
                              height);
    s.bytes = (size_t)s.image->bytes_per_line * height;
    s.shm.shmid = shmget(IPC_PRIVATE, s.bytes, IPC_CREAT | 0600);
    if (s.shm.shmid < 0) {
        fprintf(stderr, "peer-probe: no shared memory segment\n");
        return 1;
    }
    s.shm.shmaddr = s.image->data = shmat(s.shm.shmid, NULL, 0);
    s.shm.readOnly = False;
    XShmAttach(s.x, &s.shm);
    XSync(s.x, False);
    shmctl(s.shm.shmid, IPC_RMID, NULL);
    s.previous = malloc(s.bytes);
    s.desktop = malloc(s.bytes);

    /* Let a compositing window manager draw the new desktop first. */
    sleepMs(1000);
    double* firsts = calloc(rounds, sizeof(double));
    double* settleds = calloc(rounds, sizeof(double));
    int counted = 0;
    for (int round = 1; round <= rounds; ++round) {
        if (readScreen(&s)) return 1;
        memcpy(s.desktop, s.image->data, s.bytes);
        memcpy(s.previous, s.image->data, s.bytes);
        const double start = nowMs();
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            execvp(command[0], command);
            _exit(127);
        }
        if (child < 0) return 1;
        double first = -1, last = -1;
        int frames = 0;
        for (;;) {
            if (readScreen(&s)) return 1;
            const double at = nowMs() - start;
            if (memcmp(s.image->data, s.previous, s.bytes) != 0) {
                if (first < 0) first = at;
                last = at;
                ++frames;
                memcpy(s.previous, s.image->data, s.bytes);
            }
            if (last >= 0 && at - last >= settle) break;
            if (at >= timeout) break;
            sleepMs(3);
        }
        if (first < 0) {
            printf("round %d unchanged\n", round);
        } else {
            printf("round %d first_ms=%.0f settled_ms=%.0f frames=%d\n", round, first, last, frames);
            firsts[counted] = first;
            settleds[counted] = last;
            ++counted;
        }
        fflush(stdout);
        pressEscape(s.x);
        for (double waited = 0; waited < 3000; waited += 50) {
            if (readScreen(&s)) return 1;
            if (memcmp(s.image->data, s.desktop, s.bytes) == 0) break;
            sleepMs(50);
        }
        int status;
        for (double waited = 0; waited < 3000 && waitpid(child, &status, WNOHANG) == 0; waited += 50) sleepMs(50);
        if (waitpid(child, &status, WNOHANG) == 0) {
            kill(-child, SIGTERM);
            waitpid(child, &status, 0);
        }
        sleepMs(pause);
    }
    printf("median first_ms=%.0f settled_ms=%.0f rounds=%d\n", median(firsts, counted), median(settleds, counted),
           counted);
    XShmDetach(s.x, &s.shm);
    XCloseDisplay(s.x);
    return counted ? 0 : 1;
}
