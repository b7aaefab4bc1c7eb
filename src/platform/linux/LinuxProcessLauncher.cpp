#include "platform/linux/LinuxProcessLauncher.h"

#include "core/Error.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qiro {

namespace {

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfdSendSignal(int pidfd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

class LinuxChild final : public ChildProcess {
public:
    LinuxChild(pid_t pid, int pidfd, ProcessLauncher::ExitHandler onExit, std::function<void()> onOutputClosed)
        : pid_(pid), pidfd_(pidfd), onExit_(std::move(onExit)), onOutputClosed_(std::move(onOutputClosed)) {}
    ~LinuxChild() override { ::close(pidfd_); }

    int pid() const override { return pid_; }
    int pidfd() const { return pidfd_; }

    void signal(int signalNumber) override {
        std::lock_guard lock(mutex_);
        // The pidfd names this very process, so a signal after it was reaped cannot reach a reused pid.
        if (!reaped_) pidfdSendSignal(pidfd_, signalNumber);
    }

    void signalGroup(int signalNumber) override {
        std::lock_guard lock(mutex_);
        if (reaped_) return;
        groupSignalled_ = true;
        // The child leads a session of its own, so its pid is its group's id; until it is reaped that id cannot
        // name any other group.
        ::kill(-pid_, signalNumber);
    }

    std::optional<ProcessExit> waitFor(std::chrono::milliseconds limit) override {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, limit, [&] { return handled_; });
        if (!handled_) return std::nullopt;
        return exit_;
    }

    std::optional<ProcessExit> exitStatus() const override {
        std::lock_guard lock(mutex_);
        if (!reaped_) return std::nullopt;
        return exit_;
    }

    // Watcher thread: the output pipe reached its end, or the child ended; once.
    void outputClosed() {
        std::function<void()> handler;
        {
            std::lock_guard lock(mutex_);
            handler = std::move(onOutputClosed_);
            onOutputClosed_ = nullptr;
        }
        if (handler) handler();
    }

    // Watcher thread: the pidfd became readable.
    void reap() {
        outputClosed();
        ProcessExit exit;
        ProcessLauncher::ExitHandler handler;
        {
            // Reaped under the lock, so a signal to the group never follows the reaping.
            std::lock_guard lock(mutex_);
            // The child has ended and is not reaped yet: its group's id still names its group.
            if (groupSignalled_) ::kill(-pid_, SIGKILL);
            int raw = 0;
            pid_t r;
            do {
                r = ::waitpid(pid_, &raw, 0);
            } while (r < 0 && errno == EINTR);
            if (r == pid_ && WIFSIGNALED(raw)) {
                exit = {ProcessExit::Reason::signaled, WTERMSIG(raw)};
            } else if (r == pid_) {
                exit = {ProcessExit::Reason::exited, WEXITSTATUS(raw)};
            } else {
                exit = {ProcessExit::Reason::exited, 255};  // someone else reaped it; report a failure
            }
            reaped_ = true;
            exit_ = exit;
            handler = std::move(onExit_);
        }
        if (handler) handler(exit);
        {
            std::lock_guard lock(mutex_);
            handled_ = true;
        }
        done_.notify_all();
    }

private:
    const pid_t pid_;
    const int pidfd_;
    mutable std::mutex mutex_;
    std::condition_variable done_;
    ProcessLauncher::ExitHandler onExit_;
    std::function<void()> onOutputClosed_;
    bool reaped_ = false;
    bool groupSignalled_ = false;
    bool handled_ = false;
    ProcessExit exit_;
};

}  // namespace

struct LinuxProcessLauncher::Watcher {
    int epoll = -1;
    int wake = -1;
    std::mutex mutex;
    std::map<int, std::shared_ptr<LinuxChild>> children;  // by pidfd
    std::map<int, std::shared_ptr<LinuxChild>> outputs;   // by the read end of a watched standard output
    std::thread thread;

    // An output pipe is readable: what the child wrote is dropped; at its end the child is told and the pipe goes.
    void drain(int fd) {
        char buffer[512];
        ssize_t n;
        do {
            n = ::read(fd, buffer, sizeof buffer);
        } while (n > 0 || (n < 0 && errno == EINTR));
        if (n < 0 && errno == EAGAIN) return;
        if (auto child = unwatch(outputs, fd)) {
            ::close(fd);
            child->outputClosed();
        }
    }

    // The child `fd` is watched for in `from`, no longer watched; null when it is not there.
    std::shared_ptr<LinuxChild> unwatch(std::map<int, std::shared_ptr<LinuxChild>>& from, int fd) {
        std::lock_guard lock(mutex);
        auto it = from.find(fd);
        if (it == from.end()) return nullptr;
        auto child = std::move(it->second);
        from.erase(it);
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        return child;
    }

    void run() {
        for (;;) {
            epoll_event events[16];
            const int n = ::epoll_wait(epoll, events, 16, -1);
            if (n < 0) {
                if (errno == EINTR) continue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = events[i].data.fd;
                if (fd == wake) return;
                bool isOutput;
                {
                    std::lock_guard lock(mutex);
                    isOutput = outputs.count(fd) != 0;
                }
                if (isOutput) {
                    drain(fd);
                    continue;
                }
                if (auto child = unwatch(children, fd)) child->reap();
            }
        }
    }
};

LinuxProcessLauncher::LinuxProcessLauncher() : watcher_(std::make_shared<Watcher>()) {
    watcher_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    watcher_->wake = ::eventfd(0, EFD_CLOEXEC);
    if (watcher_->epoll < 0 || watcher_->wake < 0) throw ErrorException(Error::fromErrno(errno, "process watcher"));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = watcher_->wake;
    ::epoll_ctl(watcher_->epoll, EPOLL_CTL_ADD, watcher_->wake, &ev);
    watcher_->thread = std::thread([w = watcher_.get()] { w->run(); });
}

LinuxProcessLauncher::~LinuxProcessLauncher() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(watcher_->wake, &one, sizeof one);
    if (watcher_->thread.joinable()) watcher_->thread.join();
    for (const auto& output : watcher_->outputs) ::close(output.first);
    ::close(watcher_->epoll);
    ::close(watcher_->wake);
}

std::shared_ptr<ChildProcess> LinuxProcessLauncher::launch(const ProcessSpec& spec, ExitHandler onExit) {
    if (spec.executable.empty() || spec.executable.front() != '/')
        throw ErrorException(Error::fromErrno(EINVAL, "spawn " + spec.executable));

    std::vector<std::string> argvStrings;
    argvStrings.reserve(spec.arguments.size() + 1);
    argvStrings.push_back(spec.executable);
    argvStrings.insert(argvStrings.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    for (auto& a : argvStrings) argv.push_back(a.data());
    argv.push_back(nullptr);

    // A watched standard output: the read end stays here, non-blocking; the write end becomes the child's and stays
    // blocking (the flag belongs to the shared open file, and a child writing more than a pipe holds must wait).
    int output[2] = {-1, -1};
    if (spec.onOutputClosed && ::pipe2(output, O_CLOEXEC) != 0) {
        throw ErrorException(Error::fromErrno(errno, "spawn " + spec.executable));
    }
    const auto closeOutput = [&output] {
        for (int& fd : output) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    };
    if (output[0] >= 0 && ::fcntl(output[0], F_SETFL, O_NONBLOCK) != 0) {
        const int err = errno;
        closeOutput();
        throw ErrorException(Error::fromErrno(err, "spawn " + spec.executable));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (output[1] >= 0) posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The host blocks its stop signals in every thread; the child starts with none blocked and default handlers.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    // The host's environment, with the launch's own entries in place of those of the same name.
    std::vector<char*> envp;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto named = [&](const std::string& added) {
            const auto eq = added.find('=');
            return eq != std::string::npos && text.size() > eq && text.substr(0, eq + 1) == added.substr(0, eq + 1);
        };
        if (std::none_of(spec.environment.begin(), spec.environment.end(), named)) envp.push_back(*entry);
    }
    for (const auto& added : spec.environment) envp.push_back(const_cast<char*>(added.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, spec.executable.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        closeOutput();
        throw ErrorException(Error::fromErrno(rc, "spawn " + spec.executable));
    }
    if (output[1] >= 0) {
        ::close(output[1]);  // the child's alone now: its end of the pipe is its closing
        output[1] = -1;
    }

    const int pidfd = pidfdOpen(pid);
    if (pidfd < 0) {
        const int err = errno;
        closeOutput();
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        throw ErrorException(Error::fromErrno(err, "pidfd_open"));
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);
    auto child = std::make_shared<LinuxChild>(pid, pidfd, std::move(onExit), spec.onOutputClosed);
    {
        std::lock_guard lock(watcher_->mutex);
        watcher_->children[pidfd] = child;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = pidfd;
        ::epoll_ctl(watcher_->epoll, EPOLL_CTL_ADD, pidfd, &ev);
        if (output[0] >= 0) {
            watcher_->outputs[output[0]] = child;
            epoll_event out{};
            out.events = EPOLLIN | EPOLLHUP;
            out.data.fd = output[0];
            ::epoll_ctl(watcher_->epoll, EPOLL_CTL_ADD, output[0], &out);
        }
    }
    return child;
}

}  // namespace qiro
