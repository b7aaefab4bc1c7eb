// The screenshot tool's X11 source against a private virtual X server started by each test.
#include "CaptureFixture.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

// POSIX leaves this declaration to the program; `posix_spawnp` below hands it on, so the server
// starts with the test's own environment.
extern char** environ;

namespace qiro {
namespace {

// Literals in the tests are worked out for 320 x 200, such as the click at 300,190 and the
// region's top row 200 - 120 = 80, so a change to either size means redoing them.
constexpr int kWidth = 320;
constexpr int kHeight = 200;

// A virtual X server on a display number of its own choosing, stopped when the test ends. `connection()` is
// null when the server is not installed or did not come up within ten seconds.
class VirtualServer {
public:
    VirtualServer() {
        // Both ends are marked close-on-exec, so the server inherits only the copy made below. Any
        // early return from here on leaves `connection_` null, which makes the test skip.
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        const int childEnd = 3;  // the server writes its display number here
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate does not carry the close-on-exec flag, so descriptor 3 stays open in the
        // server while the original ends close.
        posix_spawn_file_actions_adddup2(&actions, fds[1], childEnd);
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24";
        std::vector<std::string> args = {
            "Xvfb", "-displayfd", std::to_string(childEnd), "-screen", "0", size, "-nolisten", "tcp", "-noreset"};
        // These pointers lead into the strings of `args`, which must therefore stay unchanged
        // until the spawn call has returned. The list has to end with a null.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The call returns an error number and leaves the pid unspecified on failure, so it is set
        // back to -1, the value that the loop below and the destructor take as no server.
        if (::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        // Reads one byte at a time up to the newline, so "99\n" gives the name ":99". The ten
        // seconds start anew for each byte. The parent's write end is closed above, so a server
        // that dies early gives end of file here, the read returns 0 and the loop ends without
        // waiting.
        while (pid_ > 0 && ::poll(&p, 1, 10000) == 1) {
            char c;
            if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        ::close(fds[0]);
        // The process may still be running in this case; `pid_` is kept, so the destructor stops
        // it.
        if (number.empty()) return;
        name_ = ":" + number;
        connection_ = XOpenDisplay(name_.c_str());
    }
    ~VirtualServer() {
        // Closed while the server still runs, because Xlib's default handler for a lost connection
        // exits the whole process.
        if (connection_) XCloseDisplay(connection_);
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        // Gives the server 500 waits of 10 ms, about five seconds, to obey SIGTERM. `waitpid`
        // returns 0 while it runs and reaps it once it has ended, which also ends the loop.
        for (int i = 0; i < 500 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) ::usleep(10000);  // its exit
        // Signal 0 only asks whether the process exists. A server reaped above no longer does, so
        // SIGKILL goes only to one that outlived the wait.
        if (::kill(pid_, 0) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would close the same connection and stop the same process a second time.
    VirtualServer(const VirtualServer&) = delete;
    VirtualServer& operator=(const VirtualServer&) = delete;

    Display* connection() const { return connection_; }
    const std::string& name() const { return name_; }
    ::Window root() const { return DefaultRootWindow(connection_); }

    // Paints straight onto the root window. With the 24-bit depth asked for at the start, a pixel
    // value is simply 0xRRGGBB. The final sync waits until the server has drawn, so a tool started
    // afterwards, being another client, finds the colours in place.
    void fill(int x, int y, int w, int h, uint32_t rgb) {
        GC gc = XCreateGC(connection_, root(), 0, nullptr);
        XSetForeground(connection_, gc, rgb);
        XFillRectangle(connection_, root(), gc, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h));
        XFreeGC(connection_, gc);
        XSync(connection_, False);
    }
    // Replaces the whole resource property of the root window, so the density is the only entry
    // left. 192 is twice the usual 96 and stands for a desktop scale of 2.
    void setDpi(int dpi) {
        const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
        XChangeProperty(connection_, root(), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(resources.c_str()), static_cast<int>(resources.size()));
        XSync(connection_, False);
    }
    // A monitor of its own; `takesOutput` hands it the server's one output, which hides the output's own monitor.
    void addMonitor(const char* name, int x, int y, int w, int h, bool primary, bool takesOutput) {
        XRRScreenResources* resources = XRRGetScreenResources(connection_, root());
        // The number of outputs is fixed at allocation, so `outputs[0]` may be written only when
        // one was asked for here.
        XRRMonitorInfo* m = XRRAllocateMonitor(connection_, takesOutput ? 1 : 0);
        if (takesOutput) m->outputs[0] = resources->outputs[0];
        m->name = XInternAtom(connection_, name, False);
        // The physical size is in millimetres and is simply a quarter of the pixels: 100 pixels
        // become 25 mm.
        m->x = x, m->y = y, m->width = w, m->height = h, m->mwidth = w / 4, m->mheight = h / 4;
        m->primary = primary;
        XRRSetMonitor(connection_, root(), m);
        XRRFreeMonitors(m);
        XRRFreeScreenResources(resources);
        XSync(connection_, False);
    }

    // A top-level window filled with one colour, shown.
    ::Window window(int x, int y, int w, int h, uint32_t rgb) {
        // The colour is given as the window's background, which the server paints itself whenever
        // the window is shown or uncovered, so the test needs no event loop.
        const ::Window w_ = XCreateSimpleWindow(connection_, root(), x, y, static_cast<unsigned>(w),
                                                static_cast<unsigned>(h), 0, 0, rgb);
        // Raising puts each new window above the earlier ones; the test of a covered window relies
        // on this.
        XMapRaised(connection_, w_);
        XSync(connection_, False);
        return w_;
    }
    // A top-level window of the server's 32-bit visual (one with alpha) showing `argb`, its colours premultiplied.
    ::Window windowWithAlpha(int x, int y, int w, int h, uint32_t argb) {
        XVisualInfo info{};
        // Without such a visual the caller gets `None`, and the test asserts against that before
        // it goes on.
        if (!XMatchVisualInfo(connection_, DefaultScreen(connection_), 32, TrueColor, &info)) return None;
        XSetWindowAttributes attributes{};
        // A window whose depth differs from its parent's cannot inherit the parent's colormap or
        // border. Without its own values for both, the server refuses to create it with a BadMatch
        // error.
        attributes.colormap = XCreateColormap(connection_, root(), info.visual, AllocNone);
        attributes.background_pixel = argb;
        attributes.border_pixel = 0;
        const ::Window w_ =
            XCreateWindow(connection_, root(), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0, 32,
                          InputOutput, info.visual, CWColormap | CWBackPixel | CWBorderPixel, &attributes);
        XMapRaised(connection_, w_);
        XSync(connection_, False);
        return w_;
    }
    // Waits until another client (the tool) holds the pointer and then the keyboard, which it grabs in that order.
    // Each probe holds a grab for an instant; the tool retries a refused grab.
    bool waitForPickGrabs() {
        // Getting the grab means that nobody holds it yet, so it is given back and tried again
        // after 10 ms, up to 1000 times. `AlreadyGrabbed` is the answer hoped for; any other
        // refusal ends the wait with false at once.
        auto heldElsewhere = [this](auto probe, auto release) {
            for (int i = 0; i < 1000; ++i) {
                const int result = probe();
                if (result != GrabSuccess) return result == AlreadyGrabbed;
                release();
                // Sends the release before the sleep. Left in Xlib's buffer, it would keep the
                // grab here and the tool would go on being refused.
                XSync(connection_, False);
                ::usleep(10000);  // the tool is still starting
            }
            return false;
        };
        // The keyboard is probed only once the pointer is held, so true means that both grabs
        // stand and the input sent next goes to the tool.
        return heldElsewhere(
                   [this] {
                       return XGrabPointer(connection_, root(), False, 0, GrabModeAsync, GrabModeAsync, None, None,
                                           CurrentTime);
                   },
                   [this] { XUngrabPointer(connection_, CurrentTime); }) &&
               heldElsewhere(
                   [this] {
                       return XGrabKeyboard(connection_, root(), False, GrabModeAsync, GrabModeAsync, CurrentTime);
                   },
                   [this] { XUngrabKeyboard(connection_, CurrentTime); });
    }
    // XTest events pass through the server like those of a real device, so they obey the tool's
    // grabs. Screen -1 means the one the pointer is on.
    void click(int x, int y) {
        XTestFakeMotionEvent(connection_, -1, x, y, 0);
        XTestFakeButtonEvent(connection_, 1, True, 0);
        XTestFakeButtonEvent(connection_, 1, False, 0);
        XSync(connection_, False);
    }
    void press(KeySym key) {
        // The result is 0 for a keysym that no key bears, which cannot be pressed. The tests pass
        // only `XK_Escape`.
        const KeyCode code = XKeysymToKeycode(connection_, key);
        XTestFakeKeyEvent(connection_, code, True, 0);
        XTestFakeKeyEvent(connection_, code, False, 0);
        XSync(connection_, False);
    }

private:
    // Must stay out of `kill` while it is -1, which there means every process the user may signal;
    // hence the destructor's early return.
    pid_t pid_ = -1;
    std::string name_;
    // Null until the server has answered. The drawing, window and input methods use it unchecked,
    // so `START_SERVER` tests it first.
    Display* connection_ = nullptr;
};

// Runs the capture program as a child on one virtual server and reads back the single file it is
// told to write. The display is chosen through the environment of the test process itself, so the
// `Tool` built last decides which server is used.
struct Tool {
    test::TempDir dir;
    LinuxProcessLauncher launcher;
    mutable LinuxImageCodec codec;
    // Initialised from `dir`, which must therefore stay declared above it.
    std::string file = (dir / "out.png").string();

    explicit Tool(const VirtualServer& server) {
        ::unsetenv("QIRO_DISPLAY_SET");
        ::setenv("DISPLAY", server.name().c_str(), 1);
    }
    // Removes the last capture first, so a file found afterwards comes from this run and a failed
    // run leaves the folder empty. The output path goes last, after the options.
    std::shared_ptr<ChildProcess> start(std::vector<std::string> args) {
        std::filesystem::remove(file);
        args.push_back(file);
        return launcher.launch({test::standInPath().string(), std::move(args)}, [](ProcessExit) {});
    }
    // Waits up to 20 seconds, then kills the child and waits again. A killed child, or one ended
    // by a signal, gives -1, which differs from the 0, 1 and 2 the tests expect.
    static int finish(ChildProcess& child) {
        auto exit = child.waitFor(std::chrono::milliseconds(20000));
        if (!exit) {
            child.signal(SIGKILL);
            exit = child.waitFor(std::chrono::milliseconds(20000));
        }
        return exit && exit->reason == ProcessExit::Reason::exited ? exit->status : -1;
    }
    int run(std::vector<std::string> args) { return finish(*start(std::move(args))); }
    // A missing or unreadable file gives an empty image, which the size checks and `allPixels`
    // report as a failure.
    Image image() const { return codec.decodeFile(file).value_or(Image{}); }
    // 0 stands for a file that records no density. The callers first assert that the run
    // succeeded.
    double dpi() const { return codec.properties(file)->dpiWidth.value_or(0); }
    // Counts everything in the folder, so a temporary left beside the capture shows up too: 1 is
    // expected after a success and 0 after a failure.
    size_t entries() const {
        return static_cast<size_t>(
            std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()));
    }
};

// Packs a pixel as 0xRRGGBB and also expects it to be opaque. The position must lie inside the
// image: rows follow each other without gaps, four bytes a pixel, so (2, 1) in an image 100 wide
// starts at byte 408.
uint32_t pixelAt(const Image& image, int x, int y) {
    const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
    EXPECT_EQ(p[3], 255) << x << "," << y;
    return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
}

// Every pixel of the image, or the first that is not `rgb`.
::testing::AssertionResult allPixels(const Image& image, uint32_t rgb) {
    // The loops would find nothing wrong in an image without pixels, so it is refused here.
    if (image.empty()) return ::testing::AssertionFailure() << "no image";
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (pixelAt(image, x, y) != rgb)
                return ::testing::AssertionFailure()
                       << std::hex << pixelAt(image, x, y) << " at " << std::dec << x << "," << y;
    return ::testing::AssertionSuccess();
}

// A macro because it declares `server` in the caller's scope and because `GTEST_SKIP` returns from
// the function it stands in.
#define START_SERVER(server) \
    VirtualServer server;    \
    if (!server.connection()) GTEST_SKIP() << "no virtual X server (Xvfb) could be started"

TEST(X11Source, CapturesTheWholeScreenAtDesktopScale) {
    START_SERVER(server);
    server.fill(0, 0, kWidth / 2, kHeight, 0xff0000);
    server.fill(kWidth / 2, 0, kWidth / 2, kHeight, 0x0000ff);
    Tool tool(server);

    ASSERT_EQ(tool.run({"-D", "1"}), 0);
    Image image = tool.image();
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    // The four probes are two opposite corners and the seam, columns 159 and 160, so a shift by
    // one column or a swap of red and blue shows.
    EXPECT_EQ(pixelAt(image, 0, 0), 0xff0000u);
    EXPECT_EQ(pixelAt(image, kWidth / 2 - 1, kHeight - 1), 0xff0000u);
    EXPECT_EQ(pixelAt(image, kWidth / 2, 0), 0x0000ffu);
    EXPECT_EQ(pixelAt(image, kWidth - 1, kHeight - 1), 0x0000ffu);
    EXPECT_DOUBLE_EQ(tool.dpi(), 72);

    server.setDpi(192);  // a desktop at twice the size: the same pixels, written at 144 dpi
    ASSERT_EQ(tool.run({"-x", "-D", "1"}), 0);
    EXPECT_EQ(tool.image().width, kWidth);
    EXPECT_DOUBLE_EQ(tool.dpi(), 144);
    EXPECT_EQ(tool.entries(), 1u);
}

TEST(X11Source, NumbersMonitorsInTheHostsDisplayOrder) {
    START_SERVER(server);
    // Each monitor's area has a colour of its own, so a capture tells which monitor it came from.
    server.fill(0, 0, 100, kHeight, 0x00ff00);
    server.fill(100, 0, kWidth - 100, 100, 0x102030);
    server.fill(100, 100, kWidth - 100, 100, 0x405060);
    // Top right, bottom right (lower in the host's y-up space, so it comes first), and the primary on the left.
    server.addMonitor("LEFT", 0, 0, 100, kHeight, true, true);
    // On the 200-high screen this one's lower edge is at 100 counted upwards, the next one's at 0.
    // This one is added first yet expected as display 3, so the order of adding cannot pass for
    // the right one.
    server.addMonitor("TOP", 100, 0, kWidth - 100, 100, false, false);
    server.addMonitor("BOTTOM", 100, 100, kWidth - 100, 100, false, false);
    Tool tool(server);

    struct Case {
        int display;
        int width, height;
        uint32_t rgb;
    };
    for (const Case& c : {Case{1, 100, kHeight, 0x00ff00}, Case{2, kWidth - 100, 100, 0x405060},
                          Case{3, kWidth - 100, 100, 0x102030}}) {
        ASSERT_EQ(tool.run({"-D", std::to_string(c.display)}), 0) << c.display;
        const Image image = tool.image();
        EXPECT_EQ(image.width, c.width) << c.display;
        EXPECT_EQ(image.height, c.height) << c.display;
        EXPECT_TRUE(allPixels(image, c.rgb)) << c.display;
    }
    // There are three monitors. The failed run has also removed the capture of display 3, hence no
    // entries.
    EXPECT_EQ(tool.run({"-D", "4"}), 1);
    EXPECT_EQ(tool.entries(), 0u);
}

TEST(X11Source, CapturesARegionInPointsFromTheLowerLeft) {
    START_SERVER(server);
    server.fill(0, 0, kWidth, kHeight, 0xffffff);
    server.setDpi(192);
    // Points (10, 20) 30 x 40 at scale 2: pixels x 20...79, y from 200 - 120 = 80 down to 159.
    server.fill(20, 80, 60, 80, 0x336699);
    Tool tool(server);

    ASSERT_EQ(tool.run({"-R10,20,30,40"}), 0);
    const Image image = tool.image();
    EXPECT_EQ(image.width, 60);
    EXPECT_EQ(image.height, 80);
    EXPECT_TRUE(allPixels(image, 0x336699));
    EXPECT_DOUBLE_EQ(tool.dpi(), 144);

    // A region reaching past the screen is cut at its edge; one wholly outside fails without a file.
    ASSERT_EQ(tool.run({"-R150,90,20,20"}), 0);
    // At scale 2 the region spans x 300 to 340 and, counted upwards, y 180 to 220. Cut at 320 and
    // 200, that leaves 20 pixels each way.
    EXPECT_EQ(tool.image().width, 20);
    EXPECT_EQ(tool.image().height, 20);
    EXPECT_EQ(tool.run({"-R-100,-100,10,10"}), 1);
    EXPECT_EQ(tool.entries(), 0u);
}

TEST(X11Source, DrawsThePointerOnlyWhenAsked) {
    START_SERVER(server);
    server.fill(0, 0, kWidth, kHeight, 0xffffff);
    // With no source window the move is absolute: the pointer lands at 60,60 of the root.
    XWarpPointer(server.connection(), None, server.root(), 0, 0, 0, 0, 60, 60);
    XSync(server.connection(), False);
    Tool tool(server);

    ASSERT_EQ(tool.run({"-D", "1"}), 0);
    EXPECT_TRUE(allPixels(tool.image(), 0xffffff));
    ASSERT_EQ(tool.run({"-D", "1", "-C"}), 0);
    const Image image = tool.image();
    // The cursor's form is not assumed: more than 10 pixels must differ within 40 of the pointer,
    // and none beyond. The conditional below picks which counter is raised.
    int changed = 0, changedFarAway = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (pixelAt(image, x, y) != 0xffffff)
                ++(std::abs(x - 60) < 40 && std::abs(y - 60) < 40 ? changed : changedFarAway);
    EXPECT_GT(changed, 10);
    EXPECT_EQ(changedFarAway, 0);
}

TEST(X11Source, PicksAWindowAndReadsItsOwnPixelsEvenWhenCovered) {
    START_SERVER(server);
    server.fill(0, 0, kWidth, kHeight, 0xffffff);
    // Covers x 40 to 139 and y 30 to 109. The next window starts at 90,60, so the two overlap in a
    // block of 50 x 50 pixels.
    server.window(40, 30, 100, 80, 0x00ff00);
    server.window(90, 60, 100, 80, 0xff0000);  // covers the lower right of the first
    Tool tool(server);

    auto child = tool.start({"-W", "-x"});
    // Input sent before both grabs stand would not reach the tool, so every pick waits here first.
    ASSERT_TRUE(server.waitForPickGrabs());
    // This point lies in the first window only; a click in the overlap would pick the red one on
    // top.
    server.click(50, 40);
    ASSERT_EQ(Tool::finish(*child), 0);
    const Image image = tool.image();
    EXPECT_EQ(image.width, 100);
    EXPECT_EQ(image.height, 80);
    // Green in the overlap too proves that the pixels were read from the window and not from the
    // screen.
    EXPECT_TRUE(allPixels(image, 0x00ff00));

    // Escape cancels; so does a click on the bare desktop.
    child = tool.start({"-W"});
    ASSERT_TRUE(server.waitForPickGrabs());
    server.press(XK_Escape);
    EXPECT_EQ(Tool::finish(*child), 1);
    child = tool.start({"-W"});
    ASSERT_TRUE(server.waitForPickGrabs());
    server.click(300, 190);
    EXPECT_EQ(Tool::finish(*child), 1);
    EXPECT_EQ(tool.entries(), 0u);
}

// The colour type of a PNG file's header: 2 for RGB, 6 for RGBA.
int pngColourType(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    // Just long enough to reach the colour type: 8 bytes of signature, 8 of chunk length and type,
    // 4 each of width and height, then the bit depth at 24 and the colour type at 25.
    char header[26] = {};
    in.read(header, sizeof header);
    // A missing or shorter file fails the read and gives -1, which is no colour type.
    return in ? static_cast<uint8_t>(header[25]) : -1;
}

// A picked window's capture holds what is the window's, as its frame shows it: what lies outside its bounding shape
// (a window manager's rounded frame) is transparent, a window with alpha keeps it (the colours straight), and its
// border is not its own. An opaque window gives an opaque file, as every other capture.
TEST(X11Source, AWindowsCaptureIsTransparentOutsideItsShape) {
    struct Case {
        const char* name;
        // Called with the case's own server before the tool starts; `None` means that the window
        // could not be made.
        std::function<::Window(VirtualServer&)> make;
        // The pixel (R, G, B, A) expected at a place of the image.
        std::vector<std::tuple<int, int, uint32_t>> pixels;
        int colourType;
    };
    // In the alpha case 0x80008040 is alpha 80, red 0, green 80, blue 40, already multiplied by
    // alpha. Dividing by 128/255 turns green 128 into 255 and blue 64 into 127.5, rounded to 128,
    // hence the expected 00 ff 80 at alpha 80.
    const std::vector<Case> cases = {
        {"rounded corners",
         [](VirtualServer& server) {
             const ::Window w = server.window(40, 30, 100, 80, 0x00ff00);
             // The top corners cut as a frame's are: 3, 1 and 1 pixels on the first three rows.
             XRectangle kept[] = {{3, 0, 94, 1}, {1, 1, 98, 1}, {1, 2, 98, 1}, {0, 3, 100, 77}};
             // The four rectangles together become the window's whole bounding shape: 3 + 94 + 3
             // is 100 on the first row, 1 + 98 + 1 on the next two, and the remaining 77 rows are
             // uncut.
             XShapeCombineRectangles(server.connection(), w, ShapeBounding, 0, 0, kept, 4, ShapeSet, Unsorted);
             XSync(server.connection(), False);
             return w;
         },
         {{0, 0, 0x00000000},
          {2, 0, 0x00000000},
          {3, 0, 0x00ff00ff},
          {0, 1, 0x00000000},
          {1, 1, 0x00ff00ff},
          {99, 2, 0x00000000},
          {98, 2, 0x00ff00ff},
          {0, 79, 0x00ff00ff},
          {50, 40, 0x00ff00ff}},
         6},
        {"alpha",
         [](VirtualServer& server) { return server.windowWithAlpha(40, 30, 100, 80, 0x80008040); },
         {{0, 0, 0x00ff8080}, {99, 79, 0x00ff8080}},
         6},
        {"border",
         [](VirtualServer& server) {
             // The position is that of the border's outer corner, so the green inside starts at
             // 46,36. A capture that took in the border would show red at 0,0.
             const ::Window w =
                 XCreateSimpleWindow(server.connection(), server.root(), 40, 30, 100, 80, 6, 0xff0000, 0x00ff00);
             XMapRaised(server.connection(), w);
             XSync(server.connection(), False);
             return w;
         },
         {{0, 0, 0x00ff00ff}, {99, 79, 0x00ff00ff}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh server, stopped at the end of the turn after its `tool` is gone.
        // A skip here leaves the whole test, not just the case.
        START_SERVER(server);
        server.fill(0, 0, kWidth, kHeight, 0xffffff);
        ASSERT_NE(c.make(server), None);
        Tool tool(server);
        auto child = tool.start({"-W", "-x"});
        ASSERT_TRUE(server.waitForPickGrabs());
        // Inside the window in every case, the one moved inwards by its border included.
        server.click(90, 70);
        ASSERT_EQ(Tool::finish(*child), 0);
        const Image image = tool.image();
        // Fatal on purpose of the indexing below: a smaller image would be read past its end.
        ASSERT_EQ(image.width, 100);
        ASSERT_EQ(image.height, 80);
        for (const auto& [x, y, rgba] : c.pixels) {
            // Read directly, since `pixelAt` drops the alpha and expects it to be 255.
            const uint8_t* p = &image.rgba[(static_cast<size_t>(y) * image.width + x) * 4];
            const uint32_t seen = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                  static_cast<uint32_t>(p[2]) << 8 | p[3];
            EXPECT_EQ(seen, rgba) << "RGBA " << std::hex << seen << " at " << std::dec << x << "," << y;
        }
        EXPECT_EQ(pngColourType(tool.file), c.colourType);
    }
}

TEST(X11Source, FailuresLeaveNoFile) {
    START_SERVER(server);
    Tool tool(server);
    // The folder "no" is never created, so the output cannot be written. `run` would add its own
    // path, so the program is launched directly.
    const std::string missing = (tool.dir / "no" / "x.png").string();
    auto exit = tool.launcher.launch({test::standInPath().string(), {"-D", "1", missing}}, [](ProcessExit) {})
                    ->waitFor(std::chrono::milliseconds(20000));
    EXPECT_EQ(exit, (ProcessExit{ProcessExit::Reason::exited, 1}));
    // Status 2 answers arguments that make no sense, a display 0 or a region of no width; 1 is for
    // a capture that fails.
    EXPECT_EQ(tool.run({"-D", "0"}), 2);
    EXPECT_EQ(tool.run({"-R1,1,0,5"}), 2);
    ::setenv("DISPLAY", "", 1);
    EXPECT_EQ(tool.run({"-D", "1"}), 1);
    EXPECT_EQ(tool.entries(), 0u);
}

}  // namespace
}  // namespace qiro
