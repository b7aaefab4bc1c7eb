#include "platform/headless/ScriptedProcessLauncher.h"
#include "platform/linux/LinuxProcessLauncher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

namespace qiro {
namespace {

using std::chrono::milliseconds;

TEST(LinuxProcessLauncher, ExitStatusSignalAndLaunchError) {
    LinuxProcessLauncher launcher;
    struct Case {
        std::string executable;
        std::vector<std::string> args;
        ProcessExit want;
    };
    for (const Case& c : {Case{"/bin/true", {}, {ProcessExit::Reason::exited, 0}},
                          Case{"/bin/false", {}, {ProcessExit::Reason::exited, 1}},
                          // Arguments are never read by a shell.
                          Case{"/bin/test", {"a;", "=", "a;"}, {ProcessExit::Reason::exited, 0}}}) {
        std::atomic<int> calls{0};
        std::thread::id handlerThread;
        auto child = launcher.launch({c.executable, c.args}, [&](ProcessExit e) {
            ++calls;
            handlerThread = std::this_thread::get_id();
            EXPECT_EQ(e, c.want);
        });
        EXPECT_EQ(child->waitFor(milliseconds(20000)), c.want) << c.executable;
        EXPECT_EQ(calls, 1);
        EXPECT_NE(handlerThread, std::this_thread::get_id());
        EXPECT_EQ(child->exitStatus(), c.want);
    }

    std::atomic<int> calls{0};
    EXPECT_THROW(launcher.launch({"/nonexistent/tool", {}}, [&](ProcessExit) { ++calls; }), ErrorException);
    EXPECT_THROW(launcher.launch({"relative/tool", {}}, [&](ProcessExit) { ++calls; }), ErrorException);
    EXPECT_EQ(calls, 0);
}

// A launch's own entries are in the child's environment, one of the host's own replaced, the others kept.
TEST(LinuxProcessLauncher, EnvironmentEntriesReachTheChild) {
    LinuxProcessLauncher launcher;
    ::setenv("QIRO_TEST_REPLACED", "host", 1);
    ::setenv("QIRO_TEST_KEPT", "kept", 1);
    ProcessSpec spec{"/bin/sh",
                     {"-c",
                      "test \"$QIRO_TEST_ADDED\" = 'a b' && test \"$QIRO_TEST_REPLACED\" = child && "
                      "test \"$QIRO_TEST_KEPT\" = kept && test $(env | grep -c '^QIRO_TEST_REPLACED=') = 1"}};
    spec.environment = {"QIRO_TEST_ADDED=a b", "QIRO_TEST_REPLACED=child"};
    auto child = launcher.launch(spec, [](ProcessExit) {});
    EXPECT_EQ(child->waitFor(milliseconds(20000)), (ProcessExit{ProcessExit::Reason::exited, 0}));
    ::unsetenv("QIRO_TEST_REPLACED");
    ::unsetenv("QIRO_TEST_KEPT");
}

TEST(LinuxProcessLauncher, WaitWithALimitThenTerminate) {
    // The stop signals are blocked here, as the host blocks them; the child must still die of SIGTERM.
    sigset_t stop, previous;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, &previous);
    LinuxProcessLauncher launcher;
    auto child = launcher.launch({"/bin/sleep", {"60"}}, [](ProcessExit) {});
    EXPECT_FALSE(child->waitFor(milliseconds(20)));
    EXPECT_FALSE(child->exitStatus());
    child->signal(SIGTERM);
    const auto exit = child->waitFor(milliseconds(20000));
    EXPECT_EQ(exit, (ProcessExit{ProcessExit::Reason::signaled, SIGTERM}));
    child->signal(SIGKILL);  // after reaping: nothing happens
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// A watched standard output: a child that closes it while it goes on is told at once, long before its exit; one that
// writes to it and keeps it open is told just before its exit; either way once, and nothing reaches the host's output.
// A child writing far more than a pipe holds is not refused a write (its end of the pipe blocks).
TEST(LinuxProcessLauncher, AWatchedOutputIsToldWhenTheChildClosesIt) {
    LinuxProcessLauncher launcher;
    struct Case {
        std::string script;
        bool closedWhileRunning;
    };
    for (const Case& c : {Case{"exec >&-; sleep 2; exit 3", true}, Case{"echo not for the host; exit 3", false},
                          Case{"head -c 8000000 /dev/zero || exit 9; exit 3", false}}) {
        SCOPED_TRACE(c.script);
        std::atomic<int> closed{0}, exited{0};
        std::atomic<bool> runningWhenClosed{false};
        std::shared_ptr<ChildProcess> child;
        std::atomic<bool> launched{false};
        ProcessSpec spec{"/bin/sh", {"-c", c.script}};
        spec.onOutputClosed = [&] {
            while (!launched) std::this_thread::yield();
            runningWhenClosed = !child->exitStatus().has_value() && exited == 0;
            ++closed;
        };
        child = launcher.launch(spec, [&](ProcessExit) {
            EXPECT_EQ(closed, 1) << "told after the exit";
            ++exited;
        });
        launched = true;
        EXPECT_EQ(child->waitFor(milliseconds(20000)), (ProcessExit{ProcessExit::Reason::exited, 3}));
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(exited, 1);
        if (c.closedWhileRunning) {
            EXPECT_TRUE(runningWhenClosed);
        }
    }
}

TEST(ScriptedProcessLauncher, ScriptsInOrder) {
    ScriptedProcessLauncher launcher;
    ScriptedProcessLauncher::Script refused;
    refused.launchError = Error("POSIX", 2, "No such file or directory");
    ScriptedProcessLauncher::Script hang;
    hang.exit.reset();
    launcher.push(refused);
    launcher.push(hang);
    EXPECT_THROW(launcher.launch({"/t", {"a"}}, [](ProcessExit) {}), ErrorException);
    std::atomic<int> calls{0};
    auto child = launcher.launch({"/t", {"b"}}, [&](ProcessExit) { ++calls; });
    EXPECT_FALSE(child->waitFor(milliseconds(5)));
    child->signal(SIGTERM);
    EXPECT_EQ(child->waitFor(milliseconds(1000)), (ProcessExit{ProcessExit::Reason::signaled, SIGTERM}));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(launcher.launches().size(), 2u);
    EXPECT_EQ(launcher.launches()[1].arguments, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace qiro
