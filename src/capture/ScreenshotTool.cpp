/*
 * Runs the screenshot tool as a child process and ends runs that outlast their limit. launch()
 * returns at once and leaves the limit to main loop timers, while runAndWait() blocks and counts
 * the limit itself; both clear up the tool's temporary after the exit and record the child through
 * track(), so that terminateRunning() can reach it. In launch() the exit handler, the timers and
 * the launching thread share one LimitState, whose mutex settles which of them comes first.
 */
#include "capture/ScreenshotTool.h"

#include "core/ToolTemporary.h"
#include "foundation/Logger.h"

#include <csignal>
#include <mutex>
#include <unistd.h>

namespace qiro {

namespace {

// The limit's timers of one asynchronous run, cancelled once the child has exited.
struct LimitState {
    std::mutex mutex;
    bool exited = false;
    // Stays 0 until the launch has returned, which tells an early exit handler that it cannot name
    // the temporary yet.
    int pid = 0;
    MainLoop::TimerId timer = 0;
};

// The tool writes its output (the last argument) under its temporary name before renaming it into place, and
// removes that itself unless it is killed outright: whatever is left goes once the tool has been reaped.
void removeToolTemporary(const std::vector<std::string>& arguments, int pid) {
    if (arguments.empty() || pid <= 0) return;
    const std::filesystem::path output(arguments.back());
    if (!output.is_absolute() || !output.has_filename()) return;
    ::unlink(toolTemporaryPath(output, pid).c_str());
}

// The added 1000 keeps leading zeros: 2005 ms leaves 5, then 1005 and "005", so the text is
// "2.005"; 2000 gives "2".
std::string secondsText(int64_t ms) {
    return ms % 1000 == 0 ? std::to_string(ms / 1000)
                          : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 + 1000).substr(1);
}
std::string secondsText(Duration d) {
    return secondsText(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

ScreenshotTool::ScreenshotTool(std::shared_ptr<ProcessLauncher> launcher, std::filesystem::path executable,
                               ToolLimits limits)
    : launcher_(std::move(launcher)), executable_(std::move(executable)), limits_(limits) {}

std::shared_ptr<ChildProcess> ScreenshotTool::launch(const std::vector<std::string>& arguments, Duration limit,
                                                     ProcessLauncher::ExitHandler onExit,
                                                     std::function<void()> onGrabbed,
                                                     std::vector<std::string> environment) {
    MainLoop& loop = MainLoop::shared();
    auto state = std::make_shared<LimitState>();
    auto child = launcher_->launch({executable_.string(), arguments, std::move(onGrabbed), std::move(environment)},
                                   [state, &loop, arguments, onExit = std::move(onExit)](ProcessExit exit) {
                                       int pid = 0;
                                       {
                                           std::lock_guard lock(state->mutex);
                                           state->exited = true;
                                           pid = state->pid;
                                           // Cancels whichever timer is pending, the limit's or
                                           // the grace period's, since both use this field.
                                           if (state->timer) loop.cancel(state->timer);
                                       }
                                       // An exit reported before the launch returned is cleaned up below.
                                       removeToolTemporary(arguments, pid);
                                       onExit(exit);
                                   });
    track(child);
    std::weak_ptr<ChildProcess> weak = child;
    const Duration grace = std::chrono::duration_cast<Duration>(limits_.killGrace);
    // Held until the timer is stored, so an exit handler on another thread either comes first and
    // marks the run exited, or finds a timer it can cancel.
    std::lock_guard lock(state->mutex);
    state->pid = child->pid();
    // The handler ran first with pid 0 and removed nothing; no timer is needed now either.
    if (state->exited) {
        removeToolTemporary(arguments, state->pid);
        return child;
    }
    state->timer = loop.after(limit, [state, weak, grace, limit, &loop] {
        auto c = weak.lock();
        {
            std::lock_guard lock(state->mutex);
            // Cancelling may come too late for a callback that has already started, so each one
            // checks again under the lock.
            if (!c || state->exited) return;
            // Set before SIGTERM goes out, so an exit caused by that signal finds the grace timer
            // and cancels it. With a 10 s limit and 1 s grace, SIGKILL follows at 11 s.
            state->timer = loop.after(grace, [state, weak] {
                auto c = weak.lock();
                {
                    std::lock_guard lock(state->mutex);
                    if (!c || state->exited) return;
                    state->timer = 0;
                }
                logWarn("Capture", "screencapture pid=" + std::to_string(c->pid()) + " ignored SIGTERM, killing");
                c->signalGroup(SIGKILL);
            });
        }
        logWarn("Capture", "screencapture pid=" + std::to_string(c->pid()) + " still running after " +
                               secondsText(limit) + " s, terminating");
        // Signalled without the lock: a child may report its exit on this very thread.
        c->signalGroup(SIGTERM);
    });
    return child;
}

ProcessExit ScreenshotTool::runAndWait(const std::vector<std::string>& arguments, std::chrono::milliseconds limit) {
    auto child = launcher_->launch({executable_.string(), arguments}, [](ProcessExit) {});
    track(child);
    const auto reaped = [&](ProcessExit exit) {
        removeToolTemporary(arguments, child->pid());
        return exit;
    };
    if (auto exit = child->waitFor(limit)) return reaped(*exit);
    logWarn("Capture", "screencapture pid=" + std::to_string(child->pid()) + " still running after " +
                           secondsText(limit.count()) + " s, terminating");
    child->signalGroup(SIGTERM);
    if (auto exit = child->waitFor(limits_.killGrace)) return reaped(*exit);
    child->signalGroup(SIGKILL);
    // SIGKILL cannot be ignored, so this waits without a limit until the child is reaped, a second
    // at a time.
    for (;;)
        if (auto exit = child->waitFor(std::chrono::milliseconds(1000))) return reaped(*exit);
}

void ScreenshotTool::track(const std::shared_ptr<ChildProcess>& child) {
    std::lock_guard lock(runningMutex_);
    // Dropping ended runs at each launch keeps the list from growing; it holds weak pointers and
    // so keeps no child alive.
    std::erase_if(running_, [](const std::weak_ptr<ChildProcess>& c) {
        auto live = c.lock();
        return !live || live->exitStatus();
    });
    running_.push_back(child);
}

void ScreenshotTool::terminateRunning() {
    std::vector<std::shared_ptr<ChildProcess>> live;
    {
        std::lock_guard lock(runningMutex_);
        for (const auto& weak : running_)
            if (auto c = weak.lock()) live.push_back(std::move(c));
        running_.clear();
    }
    // Signalled without the lock: a child may report its exit on this very thread. A reaped one is not signalled.
    for (const auto& c : live) c->signal(SIGTERM);
}

// Quotes inside an argument are not escaped, so the text is for reading only; an empty list gives
// "[]".
std::string argumentListText(const std::vector<std::string>& arguments) {
    std::string out = "[";
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i) out += ", ";
        out += "\"" + arguments[i] + "\"";
    }
    return out + "]";
}

}  // namespace qiro
