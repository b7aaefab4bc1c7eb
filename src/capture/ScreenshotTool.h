#pragma once
// Runs of the screenshot tool with a time limit: at the limit the tool's process group (the tool and what it
// started) gets SIGTERM, a second later SIGKILL, what is left of it when the tool ends is killed, and the tool's
// exit (the signal's number as status) is reported like any other, after the child has been reaped. Once reaped, the
// temporary a tool killed outright left beside its output (the last argument) is removed.
#include "core/Dispatch.h"
#include "platform/ProcessLauncher.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qiro {

struct ToolLimits {
    Duration window = seconds(120);
    Duration screen = seconds(30);
    Duration freeze = seconds(10);
    Duration sound = seconds(10);
    // The runs that block their caller wait in real time.
    std::chrono::milliseconds immediate{5000};
    std::chrono::milliseconds preFreeze{5000};
    std::chrono::milliseconds killGrace{1000};
};

class ScreenshotTool {
public:
    ScreenshotTool(std::shared_ptr<ProcessLauncher> launcher, std::filesystem::path executable, ToolLimits limits = {});

    const std::filesystem::path& executable() const { return executable_; }
    const ToolLimits& limits() const { return limits_; }
    ProcessLauncher& launcher() const { return *launcher_; }

    // Launches now; throws the launch error. `onExit` runs once on the launcher's thread. The limit runs on the
    // main loop's clock. With `onGrabbed`, the tool's standard output is watched: a freeze closes it once it has
    // read the screen, and `onGrabbed` runs then (on the launcher's thread, at the latest just before `onExit`).
    // `environment`: "NAME=value" entries the tool gets besides the host's environment.
    std::shared_ptr<ChildProcess> launch(const std::vector<std::string>& arguments, Duration limit,
                                         ProcessLauncher::ExitHandler onExit, std::function<void()> onGrabbed = {},
                                         std::vector<std::string> environment = {});
    // Launches and blocks until the child has been reaped: SIGTERM after `limit` (real time), SIGKILL
    // killGrace later. Throws the launch error.
    ProcessExit runAndWait(const std::vector<std::string>& arguments, std::chrono::milliseconds limit);
    // SIGTERM to every run still going (the host is ending: a window pick would otherwise keep its grab until its
    // limit). Any thread.
    void terminateRunning();

private:
    void track(const std::shared_ptr<ChildProcess>& child);

    std::shared_ptr<ProcessLauncher> launcher_;
    std::filesystem::path executable_;
    ToolLimits limits_;
    std::mutex runningMutex_;
    std::vector<std::weak_ptr<ChildProcess>> running_;
};

// The argument list as the log lines show it: each argument in double quotes, ", " between, in brackets.
std::string argumentListText(const std::vector<std::string>& arguments);

}  // namespace qiro
