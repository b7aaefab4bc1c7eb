#pragma once
// Child processes started from an argument vector (never through a shell), each in a process group of its own: the
// launch error at once, the exit reported on a thread of the launcher's choosing, termination by signal (of the
// child or its whole group) and a wait with a time limit.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

// How a child ended. `status` is the exit code, or the signal number when a signal ended it.
struct ProcessExit {
    enum class Reason { exited, signaled };
    Reason reason = Reason::exited;
    int status = 0;
    bool operator==(const ProcessExit&) const = default;
};

struct ProcessSpec {
    std::string executable;              // an absolute path; run as given, no search
    std::vector<std::string> arguments;  // without the executable's own name
    // When set, the child's standard output is a pipe read (and dropped) by the launcher, and this runs once, on
    // any thread, when the child has closed it: a child says it has got somewhere by closing its output before it
    // ends. A child that keeps it open to the end has it run just before the exit handler.
    std::function<void()> onOutputClosed = {};
    // "NAME=value" entries the child's environment has besides (or in place of) the host's own.
    std::vector<std::string> environment = {};
};

class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    virtual int pid() const = 0;
    // Sends the signal while the child has not been reaped; afterwards it does nothing.
    virtual void signal(int signalNumber) = 0;
    // Sends the signal to the child's process group, the child and the processes it started (unless they left
    // the group), while the child has not been reaped. Once the group has been signalled, what is left of it
    // when the child ends is killed.
    virtual void signalGroup(int signalNumber) = 0;
    // Blocks the calling thread until the child has been reaped or `limit` has passed (real time). The exit
    // handler has run before this answers an exit.
    virtual std::optional<ProcessExit> waitFor(std::chrono::milliseconds limit) = 0;
    virtual std::optional<ProcessExit> exitStatus() const = 0;
};

class ProcessLauncher {
public:
    using ExitHandler = std::function<void(ProcessExit)>;
    virtual ~ProcessLauncher() = default;
    // Starts the child with standard input on /dev/null and no controlling terminal; its standard output (unless
    // `onOutputClosed` is set) and error are the host's. `onExit` runs once, on any thread, after the child has been
    // reaped. Throws ErrorException (domain "POSIX") when the child cannot be started; `onExit` never runs then.
    virtual std::shared_ptr<ChildProcess> launch(const ProcessSpec& spec, ExitHandler onExit) = 0;
};

}  // namespace qiro
