#pragma once
// Serves the real-clock MainLoop from GLib's default main context through one custom GSource: ready when tasks
// wait, else woken at the next timer; each dispatch runs a bounded slice and returns, so GTK's input and redraw
// sources keep their turn. Posting from any thread wakes the context.
#include "core/MainLoop.h"

#include <csignal>
#include <functional>
#include <initializer_list>
#include <vector>

typedef struct _GMainLoop GMainLoop;
typedef struct _GSource GSource;

namespace qiro {

class GlibMainLoopDriver final : public MainLoopDriver {
public:
    // Below GTK's redraw (G_PRIORITY_HIGH_IDLE + 20) and above default idle work: a flood of tasks never starves
    // painting, and painting never starves the tasks.
    static constexpr int kPriority = 130;
    // A slice ends after this many tasks or this much time, whichever comes first.
    static constexpr size_t kSliceTasks = 1024;
    static constexpr Duration kSliceBudget = std::chrono::milliseconds(8);

    // Main thread: attaches the source for `loop` to GLib's default context.
    explicit GlibMainLoopDriver(MainLoop& loop);
    // Main thread: detaches the source and the signal watches.
    ~GlibMainLoopDriver() override;
    GlibMainLoopDriver(const GlibMainLoopDriver&) = delete;
    GlibMainLoopDriver& operator=(const GlibMainLoopDriver&) = delete;

    void wake() override;
    // Runs a GMainLoop on the default context until the loop is asked to quit. Never nested.
    void run(MainLoop& loop) override;

    // Main thread: each listed signal, delivered to the process, runs `handler` on the main context (through
    // g_unix_signal_add, so the handler may do anything). The signals must not be blocked in every thread.
    void watchSignals(std::initializer_list<int> signals, std::function<void(int)> handler);

private:
    struct Source;
    struct SignalWatch;
    static int prepare(GSource* source, int* timeout);
    static int check(GSource* source);
    static int dispatch(GSource* source, int (*callback)(void*), void* data);

    MainLoop& loop_;
    GSource* source_ = nullptr;
    GMainLoop* running_ = nullptr;
    std::vector<SignalWatch*> signalWatches_;
};

}  // namespace qiro
