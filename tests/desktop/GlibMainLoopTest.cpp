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

// A flood of tasks that never lets the queue empty must still leave GTK its redraws, and the redraws must leave the
// flood its turn: the source sits below the toolkit's redraw priority and returns after each slice. Each paint
// during the flood records how far the flood had come; the flood must have moved on between every two paints.
TEST(GlibMainLoop, WindowRedrawsAndTasksTakeTurnsDuringATaskFlood) {
    DesktopLoop desktop;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_window_set_default_size(GTK_WINDOW(window), 120, 80);
    struct Paints {
        bool flooding = false;
        long floodTasks = 0;
        int draws = 0;
        std::vector<long> tasksAtPaint;  // floodTasks at each paint during the flood
    } paints;
    g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                         auto* p = static_cast<Paints*>(data);
                         ++p->draws;
                         if (p->flooding && p->floodTasks > 0) p->tasksAtPaint.push_back(p->floodTasks);
                         return FALSE;
                     }),
                     &paints);
    gtk_widget_show_all(window);

    // Start the flood only once the window painted.
    ASSERT_TRUE(desktop.runUntil([&] { return paints.draws > 0; }, seconds(20), "the first paint"));
    std::function<void()> flood = [&] {
        if (!paints.flooding) return;
        ++paints.floodTasks;
        if (paints.floodTasks % 64 == 0) gtk_widget_queue_draw(area);
        // Each task posts two: the queue only grows while the flood runs.
        desktop.loop.async(flood);
        desktop.loop.async([&] { ++paints.floodTasks; });
    };
    paints.flooding = true;
    desktop.loop.async(flood);
    const bool painted =
        desktop.runUntil([&] { return paints.tasksAtPaint.size() >= 4; }, seconds(60), "paints during the flood");
    paints.flooding = false;
    ASSERT_TRUE(painted);
    for (size_t i = 1; i < paints.tasksAtPaint.size(); ++i) {
        EXPECT_GT(paints.tasksAtPaint[i], paints.tasksAtPaint[i - 1]) << "no task ran between paints " << i - 1
                                                                      << " and " << i;
    }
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
