#include "DesktopFixture.h"

#include <gtk/gtk.h>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

using namespace qiro;
using qiro::test::DesktopLoop;

TEST(GlibMainLoop, RunsTasksFromFourThreadsInPostingOrderAndFiresTimers) {
    DesktopLoop desktop;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::vector<int>> seen(kThreads);
    std::vector<std::string> timers;
    // Timers fire in due order, interleaved with the task stream; one cancelled timer never fires.
    desktop.loop.after(millis(30), [&] { timers.push_back("30ms"); });
    desktop.loop.after(millis(5), [&] { timers.push_back("5ms"); });
    auto cancelled = desktop.loop.after(millis(10), [&] { timers.push_back("cancelled"); });
    desktop.loop.cancel(cancelled);
    std::atomic<bool> offLoopThread{false};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                desktop.loop.async([&, t, i] {
                    if (!desktop.loop.isMainThread()) offLoopThread = true;
                    seen[t].push_back(i);
                });
            }
        });
    }
    const bool done = desktop.runUntil([&] {
        size_t total = 0;
        for (const auto& s : seen) total += s.size();
        return total == kThreads * kPerThread && timers.size() == 2;
    });
    for (auto& thread : threads) thread.join();
    ASSERT_TRUE(done);
    EXPECT_FALSE(offLoopThread);
    for (int t = 0; t < kThreads; ++t) {
        std::vector<int> expected(kPerThread);
        for (int i = 0; i < kPerThread; ++i) expected[i] = i;
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    }
    EXPECT_EQ(timers, (std::vector<std::string>{"5ms", "30ms"}));
}

// A flood of tasks that never lets the queue empty must still leave GTK its redraws: the source sits below the
// toolkit's redraw priority and returns after each slice.
TEST(GlibMainLoop, WindowRedrawsDuringATaskFlood) {
    DesktopLoop desktop;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    int draws = 0;
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                         ++*static_cast<int*>(data);
                         return FALSE;
                     }),
                     &draws);
    gtk_widget_show_all(window);

    // Start the flood only once the window painted, then count the paints that happen during the flood.
    ASSERT_TRUE(desktop.runUntil([&] { return draws > 0; }, seconds(20), "the first paint"));
    const int before = draws;
    long floodTasks = 0;
    bool flooding = true;
    std::function<void()> flood = [&] {
        if (!flooding) return;
        ++floodTasks;
        if (floodTasks % 64 == 0) gtk_widget_queue_draw(area);
        // Each task posts two: the queue only grows while the flood runs.
        desktop.loop.async(flood);
        desktop.loop.async([&] { ++floodTasks; });
    };
    desktop.loop.async(flood);
    const bool painted = desktop.runUntil([&] { return draws >= before + 3; }, seconds(20), "paints during the flood");
    flooding = false;
    EXPECT_TRUE(painted);
    EXPECT_GT(floodTasks, 1000);
    gtk_widget_destroy(window);
    desktop.runUntil([] { return true; });
}

TEST(GlibMainLoop, StopSignalQuitsTheLoop) {
    DesktopLoop desktop;
    std::vector<int> received;
    desktop.driver->watchSignals({SIGTERM, SIGINT}, [&](int signal) {
        received.push_back(signal);
        desktop.loop.quit();
    });
    desktop.loop.async([] { kill(getpid(), SIGTERM); });
    bool expired = false;
    auto watchdog = desktop.loop.after(seconds(20), [&] {
        expired = true;
        desktop.loop.quit();
    });
    desktop.loop.run();
    desktop.loop.cancel(watchdog);
    EXPECT_FALSE(expired);
    EXPECT_EQ(received, std::vector<int>{SIGTERM});
}
