#include "platform/linux/UnixSocketSingleInstance.h"

#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "platform/Environment.h"
#include "platform/linux/ReopenMessage.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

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
// nothing.
std::optional<std::string> readLine(int fd, size_t limit, Clock::time_point deadline) {
    std::string data;
    char buffer[4096];
    for (;;) {
        const auto newline = data.find('\n');
        if (newline != std::string::npos) return data.substr(0, newline);
        if (data.size() >= limit) return std::nullopt;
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

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` names the file open as `fd`.
bool namesDescriptor(const fs::path& path, int fd) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && sameFile(held, named);
}

std::string errnoText(int err) { return std::strerror(err); }

// A listening socket bound at `path` (anything there is replaced), readable only by this user.
FileDescriptor bindListener(const fs::path& path, struct stat* bound) {
    const sockaddr_un addr = socketAddress(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno("cannot remove stale socket");
    FileDescriptor listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listen) throwErrno("cannot create socket");
    if (::bind(listen.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        throwErrno("cannot bind " + path.string());
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(listen.get(), SOMAXCONN) != 0) throwErrno("cannot listen on " + path.string());
    if (::lstat(path.c_str(), bound) != 0) throwErrno("cannot inspect " + path.string());
    return listen;
}

// Opens and locks the lock file without waiting: the descriptor, or nothing when another process holds it. The
// name is looked up again once locked: a file removed or replaced in between is not the lock, so that try is
// repeated on what the name reaches now.
std::optional<FileDescriptor> lockFile(const fs::path& lockPath) {
    for (int attempt = 0;; ++attempt) {
        // Close-on-exec, so no child process inherits the lock.
        FileDescriptor lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock) throwErrno("cannot open " + lockPath.string());
        int rc;
        do {
            rc = ::flock(lock.get(), LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            if (errno == EWOULDBLOCK) return std::nullopt;
            throwErrno("cannot lock " + lockPath.string());
        }
        if (namesDescriptor(lockPath, lock.get())) return lock;
        if (attempt == 100) throwError("SingleInstance", -5, lockPath.string() + " keeps being replaced");
    }
}

// What the folder watch reports: an entry removed, moved away or moved over, or the folder itself gone.
constexpr uint32_t kFolderEvents = IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

// After a failed accept other than an empty backlog (out of descriptors), the socket rests this long.
constexpr auto kAcceptBackOff = std::chrono::seconds(1);

// Peers that can come back at once (silent or unfinished ones, a process over its share) are told of at most once
// this often.
constexpr auto kCrowdWarningInterval = std::chrono::seconds(1);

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
    fs::path folder;
    FileDescriptor lock;
    FileDescriptor listen;
    struct stat bound {};  // the socket file this process bound
    ~Fds() {
        // Still holding the lock: the socket file is ours to remove, unless it is another one by now.
        const fs::path socketPath = folder / kSingleInstanceSocketName;
        struct stat named {};
        if (listen && ::lstat(socketPath.c_str(), &named) == 0 && sameFile(named, bound)) {
            ::unlink(socketPath.c_str());
        }
    }
};

// The serving side. Rounds run on the primary's queue, one at a time: each takes whatever the descriptors have
// (new connections, lines, folder changes) until no peer is left and nothing waits, then asks the watcher to wake
// the next one. The watcher and its callbacks keep this alive; the descriptors it serves belong to the primary,
// which stops the rounds before it closes them.
struct PrimaryInstance::Server {
    struct Peer {
        FileDescriptor fd;
        pid_t pid = 0;
        Clock::time_point deadline;  // kPeerLineLimit after the accept, for the whole line
        std::string data;
        bool heard = false;  // some of the line came
    };

    Fds* fds = nullptr;
    MainLoop* loop = nullptr;
    std::weak_ptr<PrimaryInstance> owner;
    Warn warn;
    std::shared_ptr<DescriptorWatcher> watcher;
    FileDescriptor events;   // epoll: the socket, the folder watch, the stop signal and every peer
    FileDescriptor stop;     // eventfd, written when the primary goes
    FileDescriptor changes;  // inotify on the folder
    int folderWatch = -1;
    bool listening = false;  // the socket is in `events`
    std::optional<Clock::time_point> restUntil;
    std::vector<Peer> peers;
    // Warnings about peers that can come back at once, each kind written at most once per interval.
    enum class Crowd { silent, incomplete, overShare };
    struct CrowdWarnings {
        std::optional<Clock::time_point> last;
        size_t untold = 0;  // held back since the last one written
    };
    CrowdWarnings crowdWarnings[3];

    std::mutex mutex;  // guards what follows
    bool stopped = false;
    SerialQueue* queue = nullptr;
    std::unique_ptr<DescriptorWatcher::Watch> watch;

    // Any thread: the next round starts once `events` has something.
    static void arm(const std::shared_ptr<Server>& self) {
        std::lock_guard lock(self->mutex);
        if (self->stopped) return;
        self->watch = self->watcher->watchOnce(self->events.get(), [weak = std::weak_ptr<Server>(self)] {
            auto server = weak.lock();
            if (!server) return;
            std::lock_guard lock(server->mutex);
            if (!server->stopped) server->queue->async([server] { server->round(server); });
        });
    }

    void add(int fd) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(events.get(), EPOLL_CTL_ADD, fd, &event);
    }
    void remove(int fd) { ::epoll_ctl(events.get(), EPOLL_CTL_DEL, fd, nullptr); }

    // The socket is watched while fewer than kMaxPeers are served and it is not resting.
    void updateListening() {
        const bool want = fds->listen && peers.size() < kMaxPeers && !restUntil;
        if (want == listening) return;
        if (want) {
            add(fds->listen.get());
        } else {
            remove(fds->listen.get());
        }
        listening = want;
    }

    void round(const std::shared_ptr<Server>& self) {
        epoll_event ready[kMaxPeers + 3];
        for (;;) {
            if (restUntil && Clock::now() >= *restUntil) restUntil.reset();
            updateListening();
            int timeout = 0;
            if (!peers.empty() || restUntil) {
                auto next = restUntil.value_or(Clock::time_point::max());
                for (const auto& peer : peers) next = std::min(next, peer.deadline);
                // Rounded up, so a deadline less than a millisecond away is waited for, not spun on.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
                timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
            }
            const int n = ::epoll_wait(events.get(), ready, static_cast<int>(std::size(ready)), timeout);
            if (n < 0 && errno != EINTR) {
                warn("single instance: cannot wait for peers: " + errnoText(errno));
                break;
            }
            for (int i = 0; i < n; ++i) {
                const int fd = ready[i].data.fd;
                if (fd == stop.get()) return;  // the primary is going: no next round
                if (fd == changes.get()) {
                    folderChanged();
                } else if (listening && fd == fds->listen.get()) {
                    acceptPeers();
                } else {
                    readPeer(fd);
                }
            }
            const auto now = Clock::now();
            std::erase_if(peers, [&](Peer& peer) {
                if (peer.deadline > now) return false;
                const std::string within = " within " + std::to_string(kPeerLineLimit.count()) + " ms";
                if (peer.heard) {
                    crowdWarning(Crowd::incomplete,
                                 "single instance: no complete request from pid " + std::to_string(peer.pid) + within);
                } else {
                    crowdWarning(Crowd::silent,
                                 "single instance: no request from pid " + std::to_string(peer.pid) + within);
                }
                remove(peer.fd.get());
                return true;
            });
            if (n <= 0 && peers.empty() && !restUntil) break;
        }
        updateListening();
        arm(self);
    }

    void acceptPeers() {
        while (peers.size() < kMaxPeers) {
            FileDescriptor client(::accept4(fds->listen.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    warn("single instance: cannot accept a peer: " + errnoText(errno));
                    restUntil = Clock::now() + kAcceptBackOff;
                }
                break;
            }
            auto cred = peerCredentials(client.get());
            if (!cred || cred->uid != ::geteuid()) {
                warn("single instance: refused a peer of uid " + (cred ? std::to_string(cred->uid) : "unknown"));
                continue;
            }
            const auto sameProcess = static_cast<size_t>(
                std::count_if(peers.begin(), peers.end(), [&](const Peer& p) { return p.pid == cred->pid; }));
            if (sameProcess >= kMaxPeersPerProcess) {
                crowdWarning(Crowd::overShare,
                             "single instance: refused a further connection of pid " + std::to_string(cred->pid));
                continue;
            }
            add(client.get());
            peers.push_back({std::move(client), cred->pid, Clock::now() + kPeerLineLimit, {}, false});
        }
        updateListening();
    }

    // A warning about peers that may come back at once: written at most once per interval for its kind, with a
    // count of the ones held back since.
    void crowdWarning(Crowd kind, const std::string& text) {
        auto& w = crowdWarnings[static_cast<int>(kind)];
        const auto now = Clock::now();
        if (w.last && now - *w.last < kCrowdWarningInterval) {
            ++w.untold;
            return;
        }
        w.last = now;
        warn(w.untold == 0 ? text : text + " (" + std::to_string(w.untold) + " more like it not logged)");
        w.untold = 0;
    }

    // Takes what the peer sent; once its line is whole (or it cannot be), answers and lets it go.
    void readPeer(int fd) {
        auto it = std::find_if(peers.begin(), peers.end(), [fd](const Peer& p) { return p.fd.get() == fd; });
        if (it == peers.end()) return;
        Peer& peer = *it;
        const auto drop = [&](const std::string& why) {
            if (!why.empty()) warn(why);
            remove(fd);
            peers.erase(it);
        };
        char buffer[4096];
        for (;;) {
            const size_t room = kReopenMessageLimit + 1 - peer.data.size();
            const ssize_t n = ::recv(fd, buffer, std::min(sizeof(buffer), room), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
            const size_t before = peer.data.size();
            if (n > 0) {
                peer.data.append(buffer, static_cast<size_t>(n));
                peer.heard = true;
            }
            const auto newline = peer.data.find('\n', before);
            if (newline != std::string::npos) {
                answer(peer, peer.data.substr(0, newline));
                return drop("");
            }
            if (peer.data.size() > kReopenMessageLimit) {
                return drop("single instance: dropped a request over 64 KiB from pid " + std::to_string(peer.pid));
            }
            if (n <= 0 && !peer.heard) {
                crowdWarning(Crowd::silent, "single instance: no request from pid " + std::to_string(peer.pid));
                return drop("");
            }
            if (n <= 0) return drop("single instance: no complete request from pid " + std::to_string(peer.pid));
        }
    }

    void answer(Peer& peer, const std::string& line) {
        std::string why;
        auto request = parseReopenMessage(line, &why);
        if (!request) {
            warn("single instance: dropped a request from pid " + std::to_string(peer.pid) + ": " + why);
            return;
        }
        loop->async([weak = owner, request = std::move(*request)] {
            if (auto self = weak.lock()) self->deliver(request);
        });
        // A few bytes into a fresh connection: they fit at once, or the peer is gone.
        ::send(peer.fd.get(), kReopenAck.data(), kReopenAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // The folder, the lock file or the socket file was removed or replaced: put back what this primary holds.
    void folderChanged() {
        alignas(inotify_event) char buffer[4096];
        while (::read(changes.get(), buffer, sizeof(buffer)) > 0) {}
        const fs::path& folder = fds->folder;
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return warn("single instance: cannot restore " + folder.string() + ": " + errnoText(errno));
        }
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
            (st.st_mode & 077) != 0) {
            return warn("single instance: " + folder.string() + " is no longer a private folder of this user");
        }
        const int wd = ::inotify_add_watch(changes.get(), folder.c_str(), kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
        if (wd >= 0 && wd != folderWatch) {
            if (folderWatch >= 0) ::inotify_rm_watch(changes.get(), folderWatch);
            folderWatch = wd;
        }
        const fs::path lockPath = folder / kSingleInstanceLockName;
        if (!namesDescriptor(lockPath, fds->lock.get())) {
            try {
                auto lock = lockFile(lockPath);
                if (!lock) {
                    return warn("single instance: another copy holds the lock file put back at " + lockPath.string());
                }
                fds->lock = std::move(*lock);  // the removed file's lock goes with its descriptor
                warn("single instance: put back the removed lock file " + lockPath.string());
            } catch (const ErrorException& e) {
                return warn("single instance: " + e.error().description);
            }
        }
        const fs::path socketPath = folder / kSingleInstanceSocketName;
        struct stat named {};
        if (::lstat(socketPath.c_str(), &named) == 0 && sameFile(named, fds->bound)) return;
        try {
            struct stat bound {};
            FileDescriptor listen = bindListener(socketPath, &bound);
            if (listening) remove(fds->listen.get());
            listening = false;
            // Connections waiting on the unreachable socket are refused and try again.
            fds->listen = std::move(listen);
            fds->bound = bound;
            updateListening();
            warn("single instance: put back the removed socket " + socketPath.string());
        } catch (const ErrorException& e) {
            warn("single instance: " + e.error().description);
        }
    }
};

PrimaryInstance::PrimaryInstance(std::unique_ptr<Fds> fds) : fds_(std::move(fds)) {}

PrimaryInstance::~PrimaryInstance() {
    if (server_) {
        std::unique_ptr<DescriptorWatcher::Watch> watch;
        {
            std::lock_guard lock(server_->mutex);
            server_->stopped = true;
            watch = std::move(server_->watch);
        }
        watch.reset();
        ::eventfd_write(server_->stop.get(), 1);
    }
    queue_.reset();  // waits for a round in flight, which ends at the stop signal
    server_.reset();
}

std::shared_ptr<PrimaryInstance> PrimaryInstance::tryAcquire(const fs::path& folder) {
    auto fds = std::make_unique<Fds>();
    fds->folder = folder;
    auto lock = lockFile(folder / kSingleInstanceLockName);
    if (!lock) return nullptr;
    fds->lock = std::move(*lock);
    fds->listen = bindListener(folder / kSingleInstanceSocketName, &fds->bound);
    return std::shared_ptr<PrimaryInstance>(new PrimaryInstance(std::move(fds)));
}

void PrimaryInstance::startListening(MainLoop& loop, Warn warn, std::shared_ptr<DescriptorWatcher> watcher) {
    if (server_) return;
    loop_ = &loop;
    auto server = std::make_shared<Server>();
    server->fds = fds_.get();
    server->loop = &loop;
    server->owner = weak_from_this();
    server->warn = std::move(warn);
    server->watcher = std::move(watcher);
    server->events = FileDescriptor(::epoll_create1(EPOLL_CLOEXEC));
    server->stop = FileDescriptor(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    server->changes = FileDescriptor(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!server->events || !server->stop || !server->changes) throwErrno("cannot watch the single-instance socket");
    server->folderWatch =
        ::inotify_add_watch(server->changes.get(), fds_->folder.c_str(), kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW);
    server->add(server->stop.get());
    server->add(server->changes.get());
    server->updateListening();
    queue_ = std::make_unique<SerialQueue>("qiro.single-instance");
    server->queue = queue_.get();
    server_ = server;
    Server::arm(server);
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
    // Non-blocking throughout: a primary that is frozen or flooded must not hold this launch past its deadline.
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return std::nullopt;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        // A full backlog answers EAGAIN: nobody is taking connections now, the caller may try again.
        if (errno != EINPROGRESS && errno != EINTR) return std::nullopt;
        pollfd p{fd.get(), POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, remainingMillis(deadline));
        } while (ready < 0 && errno == EINTR);
        int error = 0;
        socklen_t length = sizeof(error);
        if (ready <= 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            return std::nullopt;
        }
    }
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
