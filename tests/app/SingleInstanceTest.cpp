#include "core/Dispatch.h"
#include "core/Error.h"
#include "core/FileDescriptor.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/linux/PollDescriptorWatcher.h"
#include "platform/linux/ReopenMessage.h"
#include "platform/linux/UnixSocketSingleInstance.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using Clock = std::chrono::steady_clock;

TEST(ReopenMessageTest, ParsesOnlyWellFormedRequests) {
    struct Case {
        std::string line;
        std::optional<ReopenRequest> expected;
    } cases[] = {
        {R"({"reopen":true,"paths":[]})", ReopenRequest{true, {}}},
        {R"({"paths":["/a b.png","/x/ü.png"],"reopen":false,"later":1})", ReopenRequest{false, {"/a b.png", "/x/ü.png"}}},
        {R"({"reopen":true})", std::nullopt},
        {R"({"reopen":"yes","paths":[]})", std::nullopt},
        {R"({"reopen":1,"paths":[]})", std::nullopt},
        {R"({"reopen":true,"paths":"/a"})", std::nullopt},
        {R"({"reopen":true,"paths":["relative.png"]})", std::nullopt},
        {R"({"reopen":true,"paths":[""]})", std::nullopt},
        {R"({"reopen":true,"paths":[3]})", std::nullopt},
        {R"({"reopen":true,"paths":["/a\u0000b"]})", std::nullopt},
        {R"([true,[]])", std::nullopt},
        {"{\"reopen\":true,\"paths\":[\"/\xff\"]}", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        {"{\"reopen\":true,\"paths\":[\"/" + std::string(kReopenMessageLimit, 'a') + "\"]}", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string why;
        auto parsed = parseReopenMessage(c.line, &why);
        EXPECT_EQ(parsed, c.expected) << c.line.substr(0, 80);
        EXPECT_EQ(why.empty(), c.expected.has_value()) << c.line.substr(0, 80);
    }
}

TEST(ReopenMessageTest, EncodesOneLineThatParsesBackAndRefusesWhatCannotTravel) {
    ReopenRequest request{true, {"/tmp/a b.png", "/tmp/\"quoted\"\\.png", "/tmp/\u2028.png"}};
    const std::string line = encodeReopenMessage(request);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(parseReopenMessage(std::string_view(line).substr(0, line.size() - 1)), request);

    for (const std::string& bad : std::vector<std::string>{"relative.png", "/bad\xff.png", "/new\nline.png",
                                                          std::string("/nul\0.png", 9)}) {
        EXPECT_THROW(encodeReopenMessage({true, {bad}}), ErrorException);
    }
    EXPECT_THROW(encodeReopenMessage({true, {"/" + std::string(kReopenMessageLimit, 'a')}}), ErrorException);
}

TEST(SingleInstanceFolderTest, RuntimeFolderElseAPrivateTemporaryOne) {
    TempDir tmp;
    HeadlessEnvironment env("/nonexistent-home", (tmp / "tmp").string());
    fs::create_directories(tmp / "tmp");
    fs::create_directories(tmp / "run");
    env.set("XDG_RUNTIME_DIR", (tmp / "run").string());
    EXPECT_EQ(singleInstanceFolder(env), tmp / "run" / "qiro");
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "run" / "qiro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    for (const std::string unusable : {"", "relative/run"}) {
        env.set("XDG_RUNTIME_DIR", unusable);
        EXPECT_EQ(singleInstanceFolder(env), tmp / "tmp" / ("qiro-" + std::to_string(::geteuid())));
    }
    env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(singleInstanceFolder(env), tmp / "tmp" / ("qiro-" + std::to_string(::geteuid())));
}

TEST(SingleInstanceFolderTest, RefusesALinkAFolderOpenToOthersOrAnotherUsersFolder) {
    TempDir tmp;
    HeadlessEnvironment env("/nonexistent-home", tmp.path().string());
    const fs::path folder = tmp / ("qiro-" + std::to_string(::geteuid()));

    fs::create_directories(tmp / "elsewhere");
    fs::create_directory_symlink(tmp / "elsewhere", folder);
    EXPECT_THROW(singleInstanceFolder(env), ErrorException);
    fs::remove(folder);

    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    EXPECT_THROW(singleInstanceFolder(env), ErrorException);
    ::chmod(folder.c_str(), 0700);
    EXPECT_EQ(singleInstanceFolder(env), folder);

    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_THROW(singleInstanceFolder(env), ErrorException);
    }
}

// A primary in this process, woken by a pool thread waiting on its socket, delivering to a loop on the virtual
// clock, and raw clients speaking to it.
class PrimaryInstanceTest : public ::testing::Test {
protected:
    PrimaryInstanceTest() : scoped(loop) {
        primary = PrimaryInstance::tryAcquire(tmp.path());
        primary->startListening(
            loop,
            [this](const std::string& line) {
                std::lock_guard lock(warningsMutex_);
                warnings_.push_back(line);
            },
            std::make_shared<PollDescriptorWatcher>());
    }
    ~PrimaryInstanceTest() override {
        primary.reset();
        loop.runUntilIdle();
    }

    std::vector<std::string> warnings() {
        std::lock_guard lock(warningsMutex_);
        return warnings_;
    }
    // Waits until a warning holds `part`.
    bool waitForWarning(const std::string& part) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            for (const auto& line : warnings()) {
                if (line.find(part) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    FileDescriptor connectClient() {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (tmp / kSingleInstanceSocketName).string();
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        return fd;
    }
    // Sends the bytes and answers what came back before the primary closed.
    std::string exchange(const std::string& bytes) {
        const FileDescriptor fd = connectClient();
        EXPECT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        ::shutdown(fd.get(), SHUT_WR);
        std::string answer;
        char buffer[64];
        pollfd p{fd.get(), POLLIN, 0};
        while (::poll(&p, 1, static_cast<int>(kPatience / std::chrono::milliseconds(1))) == 1) {
            const ssize_t n = ::recv(fd.get(), buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            answer.append(buffer, static_cast<size_t>(n));
        }
        return answer;
    }
    void collect() {
        primary->install([this](const ReopenRequest& r) { received.push_back(r); });
    }

    static constexpr auto kPatience = std::chrono::seconds(20);
    TempDir tmp;
    MainLoop loop;
    ScopedMainLoop scoped;
    std::shared_ptr<PrimaryInstance> primary;
    std::vector<ReopenRequest> received;

private:
    std::mutex warningsMutex_;
    std::vector<std::string> warnings_;
};

TEST_F(PrimaryInstanceTest, OnlyOneLockHolderAndItsSocketIsPrivate) {
    ASSERT_TRUE(primary);
    EXPECT_EQ(PrimaryInstance::tryAcquire(tmp.path()), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / kSingleInstanceSocketName).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

TEST_F(PrimaryInstanceTest, AcceptedRequestsAreAckedAndKeptUntilAHandlerIsInstalled) {
    EXPECT_EQ(exchange(encodeReopenMessage({true, {"/one.png"}})), "ok\n");
    EXPECT_EQ(exchange(encodeReopenMessage({false, {"/two.png"}})), "ok\n");
    loop.runUntilIdle();
    primary->install([this](const ReopenRequest& r) { received.push_back(r); });
    EXPECT_TRUE(received.empty());  // handed over on later turns, never inside install
    loop.runUntilIdle();
    EXPECT_THAT(received, ::testing::ElementsAre(ReopenRequest{true, {"/one.png"}}, ReopenRequest{false, {"/two.png"}}));
    // Installing again replaces the handler: a request runs only the newest one.
    std::vector<ReopenRequest> newest;
    primary->install([&newest](const ReopenRequest& r) { newest.push_back(r); });
    EXPECT_EQ(exchange(encodeReopenMessage({true, {}})), "ok\n");
    loop.runUntilIdle();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_THAT(newest, ::testing::ElementsAre(ReopenRequest{true, {}}));
    EXPECT_TRUE(warnings().empty());
}

TEST_F(PrimaryInstanceTest, BadAndOversizedMessagesAreDroppedWithAWarning) {
    collect();
    EXPECT_EQ(exchange("{\"reopen\":true,\"paths\":[\"relative\"]}\n"), "");
    EXPECT_EQ(exchange(std::string(kReopenMessageLimit + 10, ' ') + "\n"), "");
    EXPECT_EQ(exchange("{\"reopen\":true,"), "");  // ends before its newline
    loop.runUntilIdle();
    EXPECT_TRUE(received.empty());
    EXPECT_THAT(warnings(), ::testing::ElementsAre(::testing::HasSubstr("dropped a request from pid"),
                                                   ::testing::HasSubstr("over 64 KiB"),
                                                   ::testing::HasSubstr("no complete request")));
}

// Connections that never speak are served beside the others and let go after their time: a launch hands over
// within its own deadline while three of them wait, and still gets through while more than kMaxPeers wait (its
// connection waits in the backlog, or is tried again while its process has its share of connections).
TEST_F(PrimaryInstanceTest, SilentPeersDoNotHoldUpAHandOver) {
    collect();
    const std::string message = encodeReopenMessage({true, {"/a.png"}});
    std::vector<FileDescriptor> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(connectClient());
    // A launch as the executable makes it, with its 5 s.
    Election election = electPrimary(tmp.path(), message);
    EXPECT_FALSE(election.primary);
    EXPECT_EQ(election.forwardedTo, ::getpid());

    while (silent.size() < PrimaryInstance::kMaxPeers + 4) silent.push_back(connectClient());
    election = electPrimary(tmp.path(), message, kPatience);
    EXPECT_FALSE(election.primary);
    EXPECT_EQ(election.forwardedTo, ::getpid());
    loop.runUntilIdle();
    EXPECT_EQ(received.size(), 2u);
    EXPECT_TRUE(waitForWarning("no request from pid"));
}

// Processes that each keep `count` connections to the socket at `path`, making a new one whenever the primary
// closes one. Silent ones never send; trickling ones send a byte on each connection at once and another every 200 ms,
// never a whole line. Only system calls after the fork, the first closing every inherited descriptor (a child
// holding the primary's end of an earlier child's connection would keep that connection open after the primary
// lets it go). Every child is killed by stop, or when this goes.
class PeerProcesses {
public:
    explicit PeerProcesses(std::string path) : path_(std::move(path)) {}
    ~PeerProcesses() { stop(); }
    PeerProcesses(const PeerProcesses&) = delete;
    PeerProcesses& operator=(const PeerProcesses&) = delete;

    // False when the fork failed.
    bool spawn(int count, bool trickle) {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid != 0) {
            children_.push_back(pid);
            return true;
        }
        if (::close_range(3, ~0U, 0) != 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd) ::close(static_cast<int>(fd));
        }
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        const auto connectOne = [&addr, trickle] {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
            if (trickle) ::send(fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            return fd;
        };
        pollfd fds[64];
        for (int i = 0; i < count; ++i) fds[i] = {connectOne(), POLLIN, 0};
        for (;;) {
            const int ready = ::poll(fds, static_cast<nfds_t>(count), trickle ? 200 : -1);
            if (ready < 0) continue;
            for (int i = 0; i < count; ++i) {
                if (fds[i].revents == 0) {
                    if (ready == 0) ::send(fds[i].fd, "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    continue;
                }
                char byte;
                if (::recv(fds[i].fd, &byte, 1, MSG_DONTWAIT) > 0) continue;
                ::close(fds[i].fd);
                fds[i].fd = connectOne();
            }
        }
    }
    void stop() {
        for (const pid_t child : children_) ::kill(child, SIGKILL);
        for (const pid_t child : children_) ::waitpid(child, nullptr, 0);
        children_.clear();
    }

private:
    std::string path_;
    std::vector<pid_t> children_;
};

// Silent peers that come back the moment they are let go, from many processes (two connections each) and from one
// process holding many: every launch is still handed over within its 5 s.
TEST_F(PrimaryInstanceTest, ReconnectingSilentPeersDoNotKeepLaunchesOut) {
    collect();
    PeerProcesses silent((tmp / kSingleInstanceSocketName).string());
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(silent.spawn(2, false));
    ASSERT_TRUE(silent.spawn(64, false));

    const std::string message = encodeReopenMessage({true, {"/a.png"}});
    int handedOver = 0;
    for (int launch = 0; launch < 5; ++launch) {
        if (electPrimary(tmp.path(), message).forwardedTo == ::getpid()) ++handedOver;
    }
    silent.stop();
    EXPECT_EQ(handedOver, 5);
    loop.runUntilIdle();
    EXPECT_EQ(received.size(), 5u);
}

// Peers that send a byte at once and then trickle, never ending their line, hold their place no longer than
// silent ones: with 300 such processes of the user (two connections each, made again whenever one is let go),
// every launch is still handed over within its 5 s.
TEST_F(PrimaryInstanceTest, TricklingPeersDoNotKeepLaunchesOut) {
    collect();
    PeerProcesses trickling((tmp / kSingleInstanceSocketName).string());
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(trickling.spawn(2, true));

    const std::string message = encodeReopenMessage({true, {"/a.png"}});
    int handedOver = 0;
    for (int launch = 0; launch < 5; ++launch) {
        if (electPrimary(tmp.path(), message).forwardedTo == ::getpid()) ++handedOver;
    }
    trickling.stop();
    EXPECT_EQ(handedOver, 5);
    loop.runUntilIdle();
    EXPECT_EQ(received.size(), 5u);
    EXPECT_TRUE(waitForWarning("no complete request from pid"));
}

// Whatever is removed from under the running primary (its lock file, its socket, the folder itself, taken away or
// deleted), it puts back: the lock stays its own and later launches still reach it.
TEST_F(PrimaryInstanceTest, RemovedFilesArePutBackAndNoSecondPrimaryStarts) {
    collect();
    const fs::path folder = tmp.path();
    struct Case {
        std::string what;
        std::function<void()> remove;
        std::vector<std::string> putBack;
    } cases[] = {
        {"lock file", [&] { fs::remove(folder / kSingleInstanceLockName); }, {"removed lock file"}},
        {"socket", [&] { fs::remove(folder / kSingleInstanceSocketName); }, {"removed socket"}},
        {"folder moved away",
         [&] {
             fs::rename(folder, folder.string() + ".moved");
             fs::remove_all(folder.string() + ".moved");
         },
         {"removed lock file", "removed socket"}},
        // The primary may put files back while the folder is being emptied, so removing it can fail: either way
        // the folder ends up holding the primary's files.
        {"folder deleted",
         [&] {
             std::error_code ec;
             fs::remove_all(folder, ec);
         },
         {"removed lock file", "removed socket"}},
    };
    size_t delivered = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t warned = warnings().size();
        c.remove();
        for (const auto& part : c.putBack) {
            const auto deadline = Clock::now() + kPatience;
            const auto seen = [&] {
                const auto all = warnings();
                return std::any_of(all.begin() + static_cast<long>(warned), all.end(),
                                   [&](const std::string& line) { return line.find(part) != std::string::npos; });
            };
            while (!seen() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ASSERT_TRUE(seen()) << part;
        }
        EXPECT_EQ(PrimaryInstance::tryAcquire(folder), nullptr);
        EXPECT_EQ(forwardToPrimary(folder, encodeReopenMessage({true, {}}), Clock::now() + kPatience), ::getpid());
        loop.runUntilIdle();
        EXPECT_EQ(received.size(), ++delivered);
        struct stat st {};
        ASSERT_EQ(::stat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}

TEST_F(PrimaryInstanceTest, PeersOfAnotherUserAreRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    collect();
    // Let the other user reach the socket at all; the listener must still refuse it.
    ::chmod(tmp.path().c_str(), 0711);
    ::chmod((tmp / kSingleInstanceSocketName).c_str(), 0666);
    const std::string message = encodeReopenMessage({true, {"/evil.png"}});
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (tmp / kSingleInstanceSocketName).string();
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
        // The listener may have closed the connection already: that is a refusal too, not a failure of the child.
        const ssize_t sent = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        if (sent != static_cast<ssize_t>(message.size()) && errno != EPIPE && errno != ECONNRESET) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(waitForWarning("refused a peer"));
    loop.runUntilIdle();
    EXPECT_TRUE(received.empty());
    EXPECT_THAT(warnings(), ::testing::ElementsAre("single instance: refused a peer of uid 65534"));
}

}  // namespace
}  // namespace qiro
