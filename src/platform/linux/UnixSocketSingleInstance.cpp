#include "platform/linux/UnixSocketSingleInstance.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "platform/Environment.h"
#include "platform/linux/ReopenMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

namespace qiro {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void throwErrno(const std::string& context) {
    throw ErrorException(Error::fromErrno(errno, context));
}

sockaddr_un socketAddress(const fs::path& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string text = socketPath.string();
    if (text.size() >= sizeof(addr.sun_path)) {
        throwError("SingleInstance", -3, "socket path too long: " + text);
    }
    std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
    return addr;
}

std::optional<ucred> peerCredentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return std::nullopt;
    return cred;
}

int remainingMillis(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Reads up to and without the first newline, or until `limit` bytes, end of stream or the deadline. The line, or
// nothing; `tooLong` tells the limit was reached first.
std::optional<std::string> readLine(int fd, size_t limit, Clock::time_point deadline, bool* tooLong = nullptr) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const auto newline = data.find('\n');
        if (newline != std::string::npos) return data.substr(0, newline);
        if (data.size() >= limit) {
            if (tooLong) *tooLong = true;
            return std::nullopt;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remainingMillis(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), limit - data.size() + 1), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<size_t>(n));
    }
}

bool sendAllBefore(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, remainingMillis(deadline)) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

// How long one peer may take to send its line.
constexpr auto kPeerReadLimit = std::chrono::seconds(2);

}  // namespace

fs::path singleInstanceFolder(const Environment& env) {
    fs::path folder;
    auto runtime = env.get("XDG_RUNTIME_DIR");
    if (runtime && !runtime->empty() && runtime->front() == '/') {
        folder = fs::path(*runtime) / "qiro";
    } else {
        folder = fs::path(env.temporaryDirectory()) / ("qiro-" + std::to_string(::geteuid()));
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throwErrno("cannot create " + folder.string());
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) throwErrno("cannot inspect " + folder.string());
    if (S_ISLNK(st.st_mode)) throwError("SingleInstance", -4, folder.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) throwError("SingleInstance", -4, folder.string() + " is not a folder");
    if (st.st_uid != ::geteuid()) throwError("SingleInstance", -4, folder.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) throwError("SingleInstance", -4, folder.string() + " is open to other users");
    return folder;
}

struct PrimaryInstance::Fds {
    FileDescriptor lock;
    FileDescriptor listen;
    fs::path socketPath;
    ~Fds() {
        // Still holding the lock: the socket file is ours to remove.
        if (listen) ::unlink(socketPath.c_str());
    }
};

PrimaryInstance::PrimaryInstance(std::shared_ptr<Fds> fds) : fds_(std::move(fds)) {}

PrimaryInstance::~PrimaryInstance() {
    timer_.reset();
    queue_.reset();  // waits for a serving round in flight
}

std::shared_ptr<PrimaryInstance> PrimaryInstance::tryAcquire(const fs::path& folder) {
    auto fds = std::make_shared<Fds>();
    const fs::path lockPath = folder / kSingleInstanceLockName;
    // Close-on-exec, so no child process inherits the lock.
    fds->lock = FileDescriptor(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fds->lock) throwErrno("cannot open " + lockPath.string());
    while (::flock(fds->lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return nullptr;
        throwErrno("cannot lock " + lockPath.string());
    }
    fds->socketPath = folder / kSingleInstanceSocketName;
    const sockaddr_un addr = socketAddress(fds->socketPath);
    if (::unlink(fds->socketPath.c_str()) != 0 && errno != ENOENT) throwErrno("cannot remove stale socket");
    FileDescriptor listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen) throwErrno("cannot create socket");
    if (::bind(listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        throwErrno("cannot bind " + fds->socketPath.string());
    }
    fds->listen = std::move(listen);
    ::chmod(fds->socketPath.c_str(), 0600);
    if (::listen(fds->listen.get(), 16) != 0) throwErrno("cannot listen on " + fds->socketPath.string());
    return std::shared_ptr<PrimaryInstance>(new PrimaryInstance(std::move(fds)));
}

void PrimaryInstance::startListening(MainLoop& loop, Warn warn, Duration interval) {
    if (timer_) return;
    loop_ = &loop;
    queue_ = std::make_unique<SerialQueue>("qiro.single-instance");
    // The serving task holds the descriptors, never this object, so it is always released on the main thread.
    std::weak_ptr<PrimaryInstance> weak = weak_from_this();
    auto serve = [fds = fds_, loopPtr = &loop, weak, warn = std::move(warn)] {
        for (;;) {
            FileDescriptor client(::accept4(fds->listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // nothing waiting
            }
            auto cred = peerCredentials(client.get());
            if (!cred || cred->uid != ::geteuid()) {
                warn("single instance: refused a peer of uid " + (cred ? std::to_string(cred->uid) : "unknown"));
                continue;
            }
            bool tooLong = false;
            const auto deadline = Clock::now() + kPeerReadLimit;
            auto line = readLine(client.get(), kReopenMessageLimit, deadline, &tooLong);
            if (!line) {
                warn(tooLong ? "single instance: dropped a request over 64 KiB from pid " + std::to_string(cred->pid)
                             : "single instance: no complete request from pid " + std::to_string(cred->pid));
                continue;
            }
            std::string why;
            auto request = parseReopenMessage(*line, &why);
            if (!request) {
                warn("single instance: dropped a request from pid " + std::to_string(cred->pid) + ": " + why);
                continue;
            }
            loopPtr->async([weak, request = std::move(*request)] {
                if (auto self = weak.lock()) self->deliver(request);
            });
            sendAllBefore(client.get(), kReopenAck, Clock::now() + kPeerReadLimit);
        }
    };
    timer_ = std::make_unique<RepeatingTimer>(loop, *queue_, Duration(0), interval, std::move(serve));
    timer_->start();
}

void PrimaryInstance::install(Handler handler) {
    handler_ = std::move(handler);
    if (!handler_ || waiting_.empty() || !loop_) return;
    // Earlier requests run on later turns, in order, as they would have had the handler been there.
    std::deque<ReopenRequest> earlier;
    earlier.swap(waiting_);
    for (auto& request : earlier) {
        loop_->async([weak = weak_from_this(), request = std::move(request)] {
            if (auto self = weak.lock()) self->deliver(request);
        });
    }
}

void PrimaryInstance::deliver(const ReopenRequest& request) {
    if (handler_) {
        handler_(request);
    } else {
        waiting_.push_back(request);
    }
}

std::optional<pid_t> forwardToPrimary(const fs::path& folder, const std::string& message,
                                      Clock::time_point deadline) {
    const sockaddr_un addr = socketAddress(folder / kSingleInstanceSocketName);
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::nullopt;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return std::nullopt;
    auto cred = peerCredentials(fd.get());
    if (!cred || cred->uid != ::geteuid()) return std::nullopt;
    if (!sendAllBefore(fd.get(), message, deadline)) return std::nullopt;
    auto ack = readLine(fd.get(), 64, deadline);
    if (!ack || *ack + "\n" != kReopenAck) return std::nullopt;
    return cred->pid;
}

Election electPrimary(const fs::path& folder, const std::string& message, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (auto primary = PrimaryInstance::tryAcquire(folder)) return {std::move(primary), std::nullopt};
        if (auto pid = forwardToPrimary(folder, message, deadline)) return {nullptr, pid};
        if (Clock::now() >= deadline) return {};
        // The primary holds the lock but is not listening yet, or has just ended: try both again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace qiro
