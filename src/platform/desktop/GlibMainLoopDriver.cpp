/*
 * Ties a MainLoop to GLib's default main context through a custom source. GLib asks prepare,
 * polls, asks check, and calls dispatch when either says work is due; both read the loop's delay
 * until its next work, and dispatch runs one slice of tasks. run() turns the context until
 * dispatch sees a quit request, and signal handlers live in GLib sources of their own beside the
 * main one.
 */
#include "platform/desktop/GlibMainLoopDriver.h"

#include <glib-unix.h>
#include <glib.h>

#include <stdexcept>

namespace qiro {

// The header writes the number without including GLib; G_PRIORITY_HIGH_IDLE is 100, so 100 + 30
// must stay 130 or the build stops.
static_assert(GlibMainLoopDriver::kPriority == G_PRIORITY_HIGH_IDLE + 30);

struct GlibMainLoopDriver::Source {
    // Must stay the first member: g_source_new allocates the whole struct but hands back a GSource
    // pointer, which the callbacks cast to Source.
    GSource base;
    GlibMainLoopDriver* driver;
};

// GLib keeps the address of a watch as callback data, so each one is allocated on its own and does
// not move when the vector grows.
struct GlibMainLoopDriver::SignalWatch {
    unsigned id = 0;
    int signal = 0;
    std::function<void(int)> handler;
};

namespace {

GSourceFuncs gSourceFuncs;

// Milliseconds for poll, rounded up so a timer is never polled for too early and spun on.
int timeoutFor(std::optional<Duration> delay) {
    // No delay means nothing is scheduled; -1 lets the poll wait without a limit until another
    // source or wake() ends it.
    if (!delay) return -1;
    // For example 1.2 ms becomes 2 ms, while an exact zero stays 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*delay).count();
    return ms > G_MAXINT ? G_MAXINT : static_cast<int>(ms);
}

}  // namespace

GlibMainLoopDriver::GlibMainLoopDriver(MainLoop& loop) : loop_(loop) {
    if (loop.mode() != MainLoop::ClockMode::Real)
        throw std::invalid_argument("the GLib driver serves a real-clock loop");
    gSourceFuncs.prepare = &GlibMainLoopDriver::prepare;
    gSourceFuncs.check = &GlibMainLoopDriver::check;
    gSourceFuncs.dispatch =
        reinterpret_cast<gboolean (*)(GSource*, GSourceFunc, gpointer)>(&GlibMainLoopDriver::dispatch);
    source_ = g_source_new(&gSourceFuncs, sizeof(Source));
    // Set before the source is attached, since prepare reads it as soon as the context turns.
    reinterpret_cast<Source*>(source_)->driver = this;
    g_source_set_priority(source_, kPriority);
    g_source_set_name(source_, "qiro main loop");
    g_source_attach(source_, nullptr);
}

GlibMainLoopDriver::~GlibMainLoopDriver() {
    // The GLib source goes first, so no signal callback can be left pointing at a deleted watch.
    for (auto* watch : signalWatches_) {
        g_source_remove(watch->id);
        delete watch;
    }
    g_source_destroy(source_);
    g_source_unref(source_);
}

// Ends a poll already under way, so that the next prepare reads the loop's new delay.
void GlibMainLoopDriver::wake() { g_main_context_wakeup(g_source_get_context(source_)); }

int GlibMainLoopDriver::prepare(GSource* source, int* timeout) {
    auto* self = reinterpret_cast<Source*>(source)->driver;
    const auto delay = self->loop_.delayUntilWork();
    *timeout = timeoutFor(delay);
    return delay && *delay == Duration{0};
}

int GlibMainLoopDriver::check(GSource* source) {
    auto* self = reinterpret_cast<Source*>(source)->driver;
    // Asked afresh because a timer may have come due, or a task been posted, during the poll.
    const auto delay = self->loop_.delayUntilWork();
    return delay && *delay == Duration{0};
}

int GlibMainLoopDriver::dispatch(GSource* source, int (*)(void*), void*) {
    auto* self = reinterpret_cast<Source*>(source)->driver;
    self->loop_.runSlice(kSliceTasks, kSliceBudget);
    // A quit asked while no GMainLoop runs (a test turning the context by hand) is dropped, or it would keep the
    // source ready for ever.
    if (self->loop_.takeQuitRequest() && self->running_) g_main_loop_quit(self->running_);
    return G_SOURCE_CONTINUE;
}

void GlibMainLoopDriver::run(MainLoop&) {
    if (running_) throw std::logic_error("the main loop is already running");
    // Non-null just while run() is active: dispatch uses it to quit, and a nested call is refused
    // by it.
    running_ = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(running_);
    g_main_loop_unref(running_);
    running_ = nullptr;
}

void GlibMainLoopDriver::watchSignals(std::initializer_list<int> signals, std::function<void(int)> handler) {
    for (int signal : signals) {
        auto* watch = new SignalWatch{0, signal, handler};
        watch->id = g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<SignalWatch*>(data);
                w->handler(w->signal);
                return G_SOURCE_CONTINUE;
            },
            watch);
        signalWatches_.push_back(watch);
    }
}

}  // namespace qiro
