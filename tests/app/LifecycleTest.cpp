/*
 * Drives launch, reopening and termination through HostApplication and AppDelegate on a virtual
 * clock, so waits of seconds take no real time. The coordinator and the services append each call
 * to `steps`, and the tests read the order of events from there and from the log. Launching only
 * queues work: the loop has to turn before a coordinator exists. Termination first waits for
 * running exports, up to a limit, and then shuts the coordinator down once, however many requests
 * or late callbacks arrive.
 */
#include "app/AppDelegate.h"
#include "app/AppTestSupport.h"
#include "app/HostApplication.h"

#include <gmock/gmock.h>

namespace qiro::test {
namespace {

using ::testing::ElementsAre;

// The application's life cycle on the virtual clock, with a coordinator over recording hooks.
class LifecycleTest : public ::testing::Test, protected CoordinatorHarness {
protected:
    LifecycleTest() {
        bundle->set(BuildInfo::kVersionKey, "1.2.0");
        bundle->set(BuildInfo::kBuildNumberKey, "45");
        // The factory runs when launching finishes, not here, which is why the coordinator is
        // still null before the first loop turn.
        delegate = std::make_shared<AppDelegate>(buildInfo, services, [this] { return makeCoordinator(); });
        hostApp = std::make_unique<HostApplication>(loop, delegate);
        // Closes the circle for quit(): the coordinator asks for termination through this hook,
        // and the request ends up in the application. The hook reads hostApp only when it is
        // called.
        onTerminationRequest = [this] { hostApp->terminate(); };
    }

    size_t count(const std::string& step) const { return std::count(steps.begin(), steps.end(), step); }

    // Both are destroyed before the CoordinatorHarness base, whose loop, services and steps they
    // use.
    std::shared_ptr<AppDelegate> delegate;
    std::unique_ptr<HostApplication> hostApp;
};

TEST_F(LifecycleTest, LaunchRunsOnTheFirstLoopTurnThenTheCommandLineFiles) {
    hostApp->launch({"/x/a.png", "/x/b.png"});
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(delegate->coordinator(), nullptr);
    loop.runUntilIdle();
    EXPECT_TRUE(logs.contains(
        "[INFO][App] applicationDidFinishLaunching, build=1.2.0 (45) channel=developerId debug=false"));
    ASSERT_TRUE(delegate->coordinator());
    EXPECT_EQ(steps.front(), "restoreSavedLocations");
    // Looking at the last two steps shows that the files open after all start-up steps, and in
    // command line order.
    EXPECT_THAT(std::vector<std::string>(steps.end() - 2, steps.end()),
                ElementsAre("openFileAsTask /x/a.png", "openFileAsTask /x/b.png"));
    EXPECT_TRUE(logs.contains("[INFO][AppCoordinator] openFiles count=2"));

    auto coordinator = delegate->coordinator();
    // A direct second call must leave the first coordinator in place and not repeat the start-up
    // steps.
    delegate->didFinishLaunching();
    EXPECT_TRUE(logs.contains("[WARN][App] duplicate didFinishLaunching ignored"));
    EXPECT_EQ(delegate->coordinator(), coordinator);
    EXPECT_EQ(count("restoreSavedLocations"), 1u);
    EXPECT_TRUE(delegate->shouldHandleReopen());
    EXPECT_FALSE(delegate->shouldTerminateAfterLastWindowClosed());
}

TEST_F(LifecycleTest, QuitWithoutExportsEndsAtOnce) {
    hostApp->launch({});
    loop.runUntilIdle();
    // Drops the launch steps so that the list below holds the quit steps alone.
    steps.clear();
    delegate->coordinator()->quit();  // the appQuit path
    EXPECT_TRUE(hostApp->hasTerminated());
    // The wait is asked for even with no export running, and is answered at once: the clock is
    // never advanced here. The coordinator's shutdown steps come only after it.
    EXPECT_THAT(steps, ElementsAre("requestTermination", "waitForPendingExports 5000ms", "stopUsagePing",
                                   "stopMaintenance", "stopAccessingAll", "unregisterHotkeys"));
}

TEST_F(LifecycleTest, QuitWaitsForExportsUntilTheyEndOrFiveSeconds) {
    struct Case {
        const char* name;
        Duration exportsEndAfter;  // when the pipeline calls back
    } cases[] = {{"exports end at 2 s", seconds(2)}, {"exports still running at 5 s", seconds(60)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own application and clock, since a terminated application cannot be
        // used for the next one.
        CoordinatorHarness h;
        auto d = std::make_shared<AppDelegate>(h.buildInfo, h.services, [&h] { return h.makeCoordinator(); });
        HostApplication app(h.loop, d);
        app.launch({});
        h.loop.runUntilIdle();
        h.services->exportsRunning = true;
        app.terminate();
        ASSERT_EQ(h.services->exportCompletions.size(), 1u);
        auto completion = h.services->exportCompletions[0];
        // The stand-in pipeline calls back when its exports end, and a second time for good measure; it keeps no
        // limit of its own.
        h.loop.after(c.exportsEndAfter, completion);
        // The repeated answer comes after termination in both cases and must not run the shutdown
        // again.
        h.loop.after(c.exportsEndAfter + seconds(1), completion);
        EXPECT_TRUE(app.isTerminationPending());
        app.terminate();  // a second request while waiting changes nothing
        EXPECT_EQ(h.services->exportCompletions.size(), 1u);
        // The earlier of the two ends the wait: min(2 s, 5 s) = 2 s in the first case, min(60 s, 5
        // s) = 5 s in the second. The checks one millisecond before and exactly at that time pin
        // the limit down.
        const Duration end = std::min(c.exportsEndAfter, seconds(5));
        h.loop.advance(end - millis(1));
        EXPECT_FALSE(app.hasTerminated());
        h.loop.advance(millis(1));
        EXPECT_TRUE(app.hasTerminated());
        // Goes past every remaining callback: in the second case the clock reaches 65 s, beyond
        // the answers at 60 s and 61 s.
        h.loop.advance(seconds(60));
        EXPECT_EQ(std::count(h.steps.begin(), h.steps.end(), "stopUsagePing"), 1);
    }
}

TEST_F(LifecycleTest, SecondStopSignalEndsAtOnce) {
    hostApp->launch({});
    loop.runUntilIdle();
    services->exportsRunning = true;
    // The first signal waits for the exports like an ordinary request; the second gives up that
    // wait.
    hostApp->stopSignal();
    EXPECT_TRUE(hostApp->isTerminationPending());
    EXPECT_FALSE(hostApp->hasTerminated());
    hostApp->stopSignal();
    EXPECT_TRUE(hostApp->hasTerminated());
    EXPECT_EQ(count("unregisterHotkeys"), 1u);
    // The late answer of the pipeline does nothing more.
    services->exportCompletions[0]();
    loop.runUntilIdle();
    EXPECT_EQ(count("unregisterHotkeys"), 1u);
}

TEST_F(LifecycleTest, StopSignalBeforeLaunchEndsWithoutCoordinator) {
    hostApp->stopSignal();
    EXPECT_TRUE(hostApp->hasTerminated());
    // The wait is recorded by the services, which the delegate holds from the start. No shutdown
    // steps follow because no coordinator was made.
    EXPECT_THAT(steps, ElementsAre("waitForPendingExports 5000ms"));
}

}  // namespace
}  // namespace qiro::test
