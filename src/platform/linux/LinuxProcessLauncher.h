#pragma once
// Children started with posix_spawn (no shell, no path search, a new session, so a process group of their own and
// no controlling terminal, a clean signal mask) and watched through pidfds by one watcher thread that reaps them and runs their exit handlers.
#include "platform/ProcessLauncher.h"

#include <memory>
#include <mutex>
#include <thread>

namespace qiro {

class LinuxProcessLauncher final : public ProcessLauncher {
public:
    LinuxProcessLauncher();
    // Stops the watcher. Children still running keep running; their handlers no longer run.
    ~LinuxProcessLauncher() override;
    LinuxProcessLauncher(const LinuxProcessLauncher&) = delete;
    LinuxProcessLauncher& operator=(const LinuxProcessLauncher&) = delete;

    std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, ExitHandler onExit) override;

private:
    struct Watcher;
    std::shared_ptr<Watcher> watcher_;
};

}  // namespace qiro
