#include "DesktopFixture.h"
#include "OtherXClient.h"

#include "platform/desktop/DesktopColorSampler.h"

#include <X11/keysym.h>
#include <gtk/gtk.h>

#include <memory>
#include <optional>

using namespace qiro;
using qiro::test::DesktopLoop;
using qiro::test::OtherClient;

namespace {

// A window of another part of the desktop, painted in one known colour.
class PaintedWindow {
public:
    PaintedWindow(int x, int y, double r, double g, double b) : window_(gtk_window_new(GTK_WINDOW_POPUP)) {
        color_[0] = r;
        color_[1] = g;
        color_[2] = b;
        gtk_widget_set_app_paintable(window_, TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer c) {
                             const double* rgb = static_cast<const double*>(c);
                             cairo_set_source_rgb(cr, rgb[0], rgb[1], rgb[2]);
                             cairo_paint(cr);
                             return TRUE;
                         }),
                         color_);
        gtk_window_move(GTK_WINDOW(window_), x, y);
        gtk_window_resize(GTK_WINDOW(window_), 100, 100);
        gtk_widget_show(window_);
    }
    ~PaintedWindow() { gtk_widget_destroy(window_); }

private:
    GtkWidget* window_;
    double color_[3];
};

// One sampling from start to answer.
struct Sampling {
    bool started = false;
    int answers = 0;
    std::optional<SampledColor> color;
};

}  // namespace

// Each way a sampling ends answers once and leaves the pointer and keyboard free for other programs: a left click
// picks the pixel under the pointer, Escape or another button cancels.
TEST(DesktopColorSampler, EveryEndingAnswersOnceAndReleasesTheGrab) {
    DesktopLoop desktop;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    // 0x336699: components 51, 102 and 153 of 255.
    PaintedWindow painted(200, 200, 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0);
    ASSERT_TRUE(desktop.runUntil([&] { return other.pixel(250, 250) == 0x336699ul; }, seconds(10), "painted"));
    other.moveTo(250, 250);

    DesktopColorSampler sampler;
    struct Case {
        const char* what;
        void (*end)(OtherClient&);
        bool picks;
    };
    const Case cases[] = {
        {"left click",
         [](OtherClient& x) {
             x.button(1, true);
             x.button(1, false);
         },
         true},
        {"Escape", [](OtherClient& x) { x.tap(XK_Escape); }, false},
        {"right click",
         [](OtherClient& x) {
             x.button(3, true);
             x.button(3, false);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sampling s;
        s.started = sampler.sample([&](std::optional<SampledColor> color) {
            ++s.answers;
            s.color = color;
        });
        ASSERT_TRUE(s.started);
        // The grab is real: nobody else gets the pointer or the keyboard, and a second sampling does not start.
        EXPECT_FALSE(other.canGrabPointer());
        EXPECT_FALSE(other.canGrabKeyboard());
        EXPECT_FALSE(sampler.sample([](std::optional<SampledColor>) { ADD_FAILURE() << "second sampling answered"; }));

        c.end(other);
        EXPECT_TRUE(desktop.runUntil([&] { return s.answers > 0; }, seconds(10), "the answer"));
        desktop.loop.runUntilIdle();
        EXPECT_EQ(s.answers, 1);
        EXPECT_FALSE(sampler.isSampling());
        // The release reaches the server with the answer; a loaded server may take a moment to hear it.
        EXPECT_TRUE(desktop.runUntil([&] { return other.canGrabPointer() && other.canGrabKeyboard(); }, seconds(20),
                                     "the grab released"));
        if (c.picks) {
            ASSERT_TRUE(s.color.has_value());
            EXPECT_DOUBLE_EQ(s.color->red, 51 / 255.0);
            EXPECT_DOUBLE_EQ(s.color->green, 102 / 255.0);
            EXPECT_DOUBLE_EQ(s.color->blue, 153 / 255.0);
        } else {
            EXPECT_FALSE(s.color.has_value());
        }
    }
}

// While another program holds the pointer the sampler does not start (and never answers); a sampler destroyed
// while sampling lets go of the pointer.
TEST(DesktopColorSampler, RefusedWhileAnotherProgramHoldsThePointerAndReleasedOnDestruction) {
    DesktopLoop desktop;
    OtherClient other;
    ASSERT_TRUE(other.connected());
    {
        DesktopColorSampler sampler;
        ASSERT_TRUE(other.holdPointer());
        EXPECT_FALSE(sampler.sample([](std::optional<SampledColor>) { ADD_FAILURE() << "a refused start answered"; }));
        other.releasePointer();
        desktop.loop.runUntilIdle();

        ASSERT_TRUE(sampler.sample([](std::optional<SampledColor>) {}));
        EXPECT_FALSE(other.canGrabPointer());
    }
    EXPECT_TRUE(desktop.runUntil([&] { return other.canGrabPointer(); }, seconds(10), "the grab released"));
}
