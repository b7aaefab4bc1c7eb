// The real executable, several copies at once, over temporary folders: one primary per user, hand-over of files,
// and recovery after the primary was killed.
#include "core/FileDescriptor.h"
#include "platform/linux/UnixSocketSingleInstance.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qiro {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waiting for a process to do something: generous, since sanitizer builds start slowly.
constexpr auto kPatience = std::chrono::seconds(60);

// Starts real copies of the executable that share one set of temporary folders and so compete for
// the same lock and socket. A test follows a copy only from outside, through its exit status and
// its log: launch starts it, waitForLine tells how far it got, and waitExit or stop collects it.
// Processes not yet collected stay in running_ and are ended by the destructor.
class SingleInstanceProcessTest : public ::testing::Test {
protected:
    SingleInstanceProcessTest() {
        for (const char* dir : {"run", "data", "home", "work", "logs"}) fs::create_directories(tmp / dir);
        // Sets exactly owner-only access whatever the umask left, as a runtime folder is expected
        // to have.
        fs::permissions(tmp / "run", fs::perms::owner_all, fs::perm_options::replace);
    }
    // A failed ASSERT leaves the test early with copies still alive. They are killed and reaped
    // here, before the members go and the temporary folder with them. SIGKILL also ends a process
    // that is stopped by a signal.
    ~SingleInstanceProcessTest() override {
        for (pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    struct Copy {
        pid_t pid = -1;
        fs::path log;
    };

    // Returns as soon as the process is spawned, without waiting for it to get anywhere. The
    // counter gives each copy its own log file, so output of copies running side by side never
    // mixes.
    Copy launch(const std::vector<std::string>& files = {}) {
        Copy copy;
        copy.log = tmp / "logs" / ("copy" + std::to_string(launched_++) + ".log");
        // The environment is built from nothing instead of inherited, so the user's own folders
        // and settings cannot reach a copy.
        std::vector<std::string> env = {
            "XDG_RUNTIME_DIR=" + (tmp / "run").string(), "QIRO_USER_DATA_DIR=" + (tmp / "data").string(),
            "HOME=" + (tmp / "home").string(),           "XDG_CONFIG_HOME=" + (tmp / "home" / ".config").string(),
            "TMPDIR=" + tmp.path().string(),             "QIRO_LOG_LEVEL=info",
        };
        // Passed on only when set: a variable that is missing here stays missing there instead of
        // becoming empty.
        for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = std::getenv(keep)) env.push_back(std::string(keep) + "=" + value);
        }
        std::vector<std::string> args = {QIRO_EXECUTABLE};
        args.insert(args.end(), files.begin(), files.end());
        // These arrays point into the strings of `args` and `env`, so neither vector may change
        // until the spawn call returns. Both arrays must end with a null pointer.
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, copy.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Actions run in the order they were added: standard output is opened on the log first,
        // then standard error is made a copy of it. The other way round, errors would go to the
        // test's own output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // Relative file names given to a copy are thus taken from "work", which the hand-over test
        // relies on.
        posix_spawn_file_actions_addchdir_np(&actions, (tmp / "work").c_str());
        const int rc = ::posix_spawn(&copy.pid, QIRO_EXECUTABLE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        running_.push_back(copy.pid);
        return copy;
    }

    // The exit status, or nothing when the process is still running after `patience`.
    std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds patience = kPatience) {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            int status = 0;
            // WNOHANG makes this a poll: it returns 0 while the process runs and its pid once it
            // has ended and been reaped.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                // A reaped pid may be given to an unrelated process, so it must leave the list
                // before the destructor sends its signals.
                std::erase(running_, pid);
                // Follows the shell's convention for a death by signal: SIGKILL is 9, so a killed
                // copy gives 137 and cannot be confused with the statuses 0 and 1 checked below.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Checked after the poll, so a patience of 0 still looks once. The tests use that to
            // ask whether a copy is running right now.
            if (Clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Reads the file afresh on each call because the copy may still be writing. A missing file
    // gives an empty list, and a last line without its newline is included as far as it got.
    static std::vector<std::string> lines(const fs::path& log) {
        std::ifstream in(log);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The line holding `part` for the `nth` time (1 = first).
    static std::optional<size_t> indexOf(const std::vector<std::string>& lines, const std::string& part,
                                         int nth = 1) {
        for (size_t i = 0; i < lines.size(); ++i) {
            // `nth` goes down only on a line that matches, since && skips the right side
            // otherwise. With nth = 2 the first match leaves 1 and the second reaches 0 and is
            // returned.
            if (lines[i].find(part) != std::string::npos && --nth == 0) return i;
        }
        return std::nullopt;
    }
    static bool waitForLine(const fs::path& log, const std::string& part) {
        const auto deadline = Clock::now() + kPatience;
        while (Clock::now() < deadline) {
            if (indexOf(lines(log), part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Names the primary's pid, so finding the line proves that the copy found this very process
    // and not just some other one.
    static std::string duplicateLine(pid_t primary) {
        return "[INFO][App] duplicate launch detected, activated pid=" + std::to_string(primary) + " and exit";
    }

    // A primary that has finished launching.
    Copy startPrimary(const std::vector<std::string>& files = {}) {
        Copy primary = launch(files);
        // A timeout is reported as a failure but the copy is still returned, and the destructor
        // takes care of its process.
        EXPECT_TRUE(waitForLine(primary.log, "applicationDidFinishLaunching"));
        return primary;
    }
    void stop(const Copy& copy) {
        ::kill(copy.pid, SIGTERM);
        // Status 0 shows that the copy handled SIGTERM and shut down in order; dying from the
        // signal would give 128 + 15 = 143.
        EXPECT_EQ(waitExit(copy.pid), 0);
        EXPECT_TRUE(indexOf(lines(copy.log), "[INFO][App] stopped"));
    }

    // A client of the socket at `path`, or an empty descriptor when the connection was not made.
    static FileDescriptor connectTo(const fs::path& path, int flags = 0) {
        FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The extra byte copies the terminating null. Path and null must fit into sun_path, 108
        // bytes on Linux, so the temporary folder's path has to be short.
        std::memcpy(addr.sun_path, path.c_str(), path.string().size() + 1);
        // With SOCK_NONBLOCK a full backlog makes the call fail at once instead of blocking. On
        // failure `fd` closes the socket as it goes out of scope.
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
        return fd;
    }

    test::TempDir tmp;

private:
    // Copies that were started and not yet reaped.
    std::vector<pid_t> running_;
    int launched_ = 0;
};

TEST_F(SingleInstanceProcessTest, TenCopiesAtOnceGiveOnePrimary) {
    std::vector<Copy> alive;
    // No waiting between launches, so the copies really race for the lock.
    for (int i = 0; i < 10; ++i) alive.push_back(launch());
    std::vector<Copy> ended;
    // Every copy but the primary ends soon, with status 0.
    const auto deadline = Clock::now() + kPatience;
    while (ended.size() < 9 && Clock::now() < deadline) {
        for (auto it = alive.begin(); it != alive.end();) {
            // Polls each copy without blocking, because it is not known in advance which one wins.
            if (auto status = waitExit(it->pid, std::chrono::milliseconds(0))) {
                EXPECT_EQ(*status, 0) << it->log;
                ended.push_back(*it);
                it = alive.erase(it);
            } else {
                ++it;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Must stop the test on failure: the next lines take alive[0] as the primary.
    ASSERT_EQ(alive.size(), 1u);
    ASSERT_EQ(ended.size(), 9u);
    const Copy primary = alive[0];
    for (const auto& copy : ended) EXPECT_TRUE(indexOf(lines(copy.log), duplicateLine(primary.pid))) << copy.log;
    // The losers may end before the primary has finished launching, so its line is waited for, not
    // just looked up.
    EXPECT_TRUE(waitForLine(primary.log, "applicationDidFinishLaunching"));
    EXPECT_EQ(waitExit(primary.pid, std::chrono::milliseconds(0)), std::nullopt);
    stop(primary);
}

TEST_F(SingleInstanceProcessTest, SecondLaunchHandsItsFilesToThePrimaryInOrder) {
    const Copy primary = startPrimary();
    // One relative and one absolute path: the relative one must be resolved against the second
    // copy's working folder before it is handed over.
    const Copy second = launch({"shots/rel.png", "/elsewhere/b.png"});
    EXPECT_EQ(waitExit(second.pid), 0);
    EXPECT_TRUE(indexOf(lines(second.log), duplicateLine(primary.pid)));

    // No task is made of missing files; each is logged with its path quoted.
    ASSERT_TRUE(waitForLine(primary.log, "file not opened: \"/elsewhere/b.png\""));
    // Read after the last file's line has appeared, so the earlier lines compared below are
    // already in this snapshot.
    const auto log = lines(primary.log);
    const auto count = indexOf(log, "[INFO][AppCoordinator] openFiles count=2");
    const auto first = indexOf(log, "file not opened: \"" + (tmp / "work" / "shots" / "rel.png").string() + "\"");
    const auto last = indexOf(log, "file not opened: \"/elsewhere/b.png\"");
    ASSERT_TRUE(count && first && last);
    EXPECT_LT(*count, *first);
    EXPECT_LT(*first, *last);
    stop(primary);
}

TEST_F(SingleInstanceProcessTest, AFileListTooLongForOneMessageIsRefusedBySecondCopiesOnly) {
    std::vector<std::string> many;
    // Each path has 76 to 78 characters, 77,890 in all, which is more than 64 KiB (65,536) even
    // before quotes and commas.
    for (int i = 0; i < 1000; ++i) many.push_back("/" + std::string(70, 'f') + std::to_string(i) + ".png");
    // The first copy takes the same list from its own command line, where no message is involved,
    // so the limit does not apply to it.
    const Copy primary = startPrimary(many);
    EXPECT_TRUE(waitForLine(primary.log, "openFiles count=1000"));
    const Copy second = launch(many);
    EXPECT_EQ(waitExit(second.pid), 1);
    EXPECT_TRUE(indexOf(lines(second.log), "[ERROR][App] another copy is running and the file list cannot be handed "
                                           "to it, exit"));
    stop(primary);
    // Looks for a second occurrence, since the first comes from the primary's own files. Checked
    // after the stop, when the log is complete.
    EXPECT_FALSE(indexOf(lines(primary.log), "openFiles count=1000", 2));
}

TEST_F(SingleInstanceProcessTest, CommandLineFilesOpenAfterStartUp) {
    const Copy primary = startPrimary({"a.png"});
    ASSERT_TRUE(waitForLine(primary.log, "openFiles count=1"));
    const auto log = lines(primary.log);
    // The data folder is fresh, so no base folder is set and start-up ends with the start window.
    const auto startEnd = indexOf(log, "[INFO][AppCoordinator] base_data_dir unset, showing start window");
    const auto opened = indexOf(log, "openFiles count=1");
    ASSERT_TRUE(startEnd && opened);
    EXPECT_LT(*startEnd, *opened);
    stop(primary);
}

TEST_F(SingleInstanceProcessTest, AfterTheKilledPrimaryTheNextLaunchIsPrimary) {
    const Copy first = startPrimary();
    ::kill(first.pid, SIGKILL);
    // 128 + 9 = 137. Waiting here also makes sure the process is gone, and with it its lock,
    // before the next copy starts.
    EXPECT_EQ(waitExit(first.pid), 128 + SIGKILL);

    const Copy next = startPrimary();
    // The killed process had no chance to clean up, so its socket file may still be there; it must
    // not be taken for a running primary.
    EXPECT_FALSE(indexOf(lines(next.log), "duplicate launch"));
    const Copy third = launch();
    EXPECT_EQ(waitExit(third.pid), 0);
    EXPECT_TRUE(indexOf(lines(third.log), duplicateLine(next.pid)));
    stop(next);
}

TEST_F(SingleInstanceProcessTest, ALockHolderThatNeverAnswersEndsTheLaunchWithStatusOne) {
    // This process holds the lock but never listens: the launch must neither wait forever nor become a second
    // primary.
    const fs::path folder = tmp / "run" / "qiro";
    fs::create_directories(folder);
    // create_directories follows the umask, so the owner-only mode is set explicitly; a folder
    // open to others would be refused before the lock is even tried.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    // The flock belongs to this open descriptor and lasts until it is closed at the end of the
    // test. O_CLOEXEC keeps the launched copy from inheriting it.
    const int lock = ::open((folder / kSingleInstanceLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB makes an unexpected second holder a test failure instead of a hang.
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const Copy copy = launch({"/x.png"});
    EXPECT_EQ(waitExit(copy.pid), 1);
    EXPECT_TRUE(indexOf(lines(copy.log), "[ERROR][App] the running copy did not answer within 5 s, exit"));
    EXPECT_FALSE(indexOf(lines(copy.log), "applicationDidFinishLaunching"));
    ::close(lock);
}

// Peers connected to the primary's socket that never speak: a later launch still hands its files over.
TEST_F(SingleInstanceProcessTest, ConnectionsThatNeverSpeakDoNotFailALaterLaunch) {
    const Copy primary = startPrimary();
    // Holding the descriptors keeps the connections open during the second launch; dropping them
    // would end the silence being tested.
    std::vector<FileDescriptor> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(connectTo(tmp / "run" / "qiro" / kSingleInstanceSocketName));
        ASSERT_TRUE(silent.back());
    }
    const Copy second = launch({"/x.png"});
    EXPECT_EQ(waitExit(second.pid), 0);
    EXPECT_TRUE(indexOf(lines(second.log), duplicateLine(primary.pid))) << second.log;
    EXPECT_TRUE(waitForLine(primary.log, "file not opened: \"/x.png\""));
    silent.clear();
    stop(primary);
}

// A primary that stopped running (here: stopped by a signal, its backlog full) does not hold a launch past the
// launch's own deadline: it gives up with status 1 and does not become a second primary.
TEST_F(SingleInstanceProcessTest, ALaunchAgainstAFrozenPrimaryGivesUpWithStatusOne) {
    const Copy primary = startPrimary();
    // The kernel goes on queueing connections for a stopped process, so connecting still succeeds
    // until the backlog is full.
    ASSERT_EQ(::kill(primary.pid, SIGSTOP), 0);
    std::vector<FileDescriptor> waiting;
    // The count is just an upper bound; the loop normally ends at the first connection that is
    // refused.
    for (int i = 0; i < 1000; ++i) {
        FileDescriptor fd = connectTo(tmp / "run" / "qiro" / kSingleInstanceSocketName, SOCK_NONBLOCK);
        if (!fd) break;  // the backlog is full
        waiting.push_back(std::move(fd));
    }
    const Copy copy = launch({"/x.png"});
    EXPECT_EQ(waitExit(copy.pid), 1);
    EXPECT_TRUE(indexOf(lines(copy.log), "[ERROR][App] the running copy did not answer within 5 s, exit"));
    EXPECT_FALSE(indexOf(lines(copy.log), "applicationDidFinishLaunching"));
    // After this the primary has to be continued before stop(): a SIGTERM sent to a stopped
    // process stays pending until SIGCONT.
    waiting.clear();
    ::kill(primary.pid, SIGCONT);
    stop(primary);
}

// The primary's folder removed while it runs: the primary puts its lock file and socket back, and the next launch
// hands over to it instead of becoming a second primary.
TEST_F(SingleInstanceProcessTest, AfterItsFolderWasRemovedTheNextLaunchStillFindsThePrimary) {
    const Copy primary = startPrimary();
    const fs::path folder = tmp / "run" / "qiro";
    // The rename takes the folder away in one step. Deleting it in place could collide with the
    // primary putting files back in the meantime.
    fs::rename(folder, tmp / "run" / "removed");
    fs::remove_all(tmp / "run" / "removed");
    // The next copy is started only once the socket is back, so it meets the restored state and
    // not the gap before it.
    ASSERT_TRUE(waitForLine(primary.log, "put back the removed socket"));
    const Copy second = launch();
    EXPECT_EQ(waitExit(second.pid), 0);
    EXPECT_TRUE(indexOf(lines(second.log), duplicateLine(primary.pid))) << second.log;
    stop(primary);
}

}  // namespace
}  // namespace qiro
