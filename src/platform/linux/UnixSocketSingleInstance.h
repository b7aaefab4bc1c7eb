#pragma once
// One running copy per user: the copy that holds an exclusive lock on "qiro.lock" in a private per-user folder is
// the primary for its whole life and alone binds the Unix socket "qiro.sock" there. A later copy connects, sends
// its request as one line and waits for the primary's ack. The primary puts back its lock file and socket when
// either, or the folder, is removed while it runs, so a later copy still finds it.
#include "core/Dispatch.h"
#include "platform/DescriptorWatcher.h"
#include "platform/SingleInstance.h"

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qiro {

class Environment;

inline constexpr const char* kSingleInstanceLockName = "qiro.lock";
inline constexpr const char* kSingleInstanceSocketName = "qiro.sock";

// "$XDG_RUNTIME_DIR/qiro" when XDG_RUNTIME_DIR is an absolute path, else "<tmp>/qiro-<uid>", created with mode
// 0700. Throws ErrorException when it cannot be made, or is a symbolic link, not a folder, owned by another user
// or open to group or others.
std::filesystem::path singleInstanceFolder(const Environment& env);

class PrimaryInstance final : public ReopenChannel, public std::enable_shared_from_this<PrimaryInstance> {
public:
    using Warn = std::function<void(const std::string&)>;

    // Takes the lock without waiting, on the file the name reaches once locked, and binds the socket (replacing a
    // stale one); null when another process holds the lock. Throws ErrorException when the folder's files cannot be
    // opened or bound.
    static std::shared_ptr<PrimaryInstance> tryAcquire(const std::filesystem::path& folder);
    ~PrimaryInstance() override;
    PrimaryInstance(const PrimaryInstance&) = delete;
    PrimaryInstance& operator=(const PrimaryInstance&) = delete;

    // Serves connections on a queue of its own, woken by `watcher` when one arrives (nothing runs while none
    // does). Up to kMaxPeers peers are served at once, at most kMaxPeersPerProcess of one process; more wait in
    // the socket's backlog. A peer must send its whole line within kPeerLineLimit of being accepted: a launch
    // writes it in one call, so a peer that is silent, or sends a little and then trickles, is let go as soon.
    // Only peers of this user are heard; a message over the limit, malformed or late is dropped with `warn` and
    // gets no ack. Accepted requests go to `loop`.
    void startListening(MainLoop& loop, Warn warn, std::shared_ptr<DescriptorWatcher> watcher);
    void install(Handler handler) override;

    // Room for many of the user's processes at once (one descriptor each), so silent or trickling ones cannot crowd
    // out a launch: each holds a slot for kPeerLineLimit at most.
    static constexpr size_t kMaxPeers = 128;
    static constexpr size_t kMaxPeersPerProcess = 2;
    static constexpr std::chrono::milliseconds kPeerLineLimit{300};

    struct Fds;
    struct Server;

private:
    explicit PrimaryInstance(std::unique_ptr<Fds> fds);
    void deliver(const ReopenRequest& request);

    std::unique_ptr<Fds> fds_;
    std::shared_ptr<Server> server_;
    Handler handler_;
    std::deque<ReopenRequest> waiting_;
    MainLoop* loop_ = nullptr;
    std::unique_ptr<SerialQueue> queue_;
};

// Sends `message` to the primary and waits for its ack until `deadline` (connecting included). The primary's
// process id, or nothing when nobody listens, its backlog is full, the peer is another user's, or no ack came in
// time.
std::optional<pid_t> forwardToPrimary(const std::filesystem::path& folder, const std::string& message,
                                      std::chrono::steady_clock::time_point deadline);

struct Election {
    std::shared_ptr<PrimaryInstance> primary;  // this process became the primary
    std::optional<pid_t> forwardedTo;          // the request was handed to this process
};

// Tries the lock, else hands `message` over; retries both for up to `limit` (real time, a short pause between
// rounds). Neither field set: no primary answered in time.
Election electPrimary(const std::filesystem::path& folder, const std::string& message,
                      std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace qiro
