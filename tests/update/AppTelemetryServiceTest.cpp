/*
 * Checks when the telemetry service sends its requests and how stopping it ends them. One fixture
 * moves the loop's clock by hand over a scripted transport, so hours pass without waiting. The
 * other runs the loop on a thread of its own and sends real requests through curl to a loopback
 * server, which shows what stopping does to traffic already under way. Both capture the log,
 * because a failed check shows up there as a warning.
 */
#include "update/AppTelemetryService.h"

#include "core/Dispatch.h"
#include "platform/headless/ScriptedHttpTransport.h"
#include "platform/linux/CurlHttpTransport.h"
#include "update/HollwickAPIClient.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace qiro {
namespace {

using test::LoopbackHttpServer;
using Answer = LoopbackHttpServer::Answer;
using namespace std::chrono_literals;

// Builds a client with fixed facts over the given transport. Callers that pass no timeout get 15
// seconds.
std::shared_ptr<HollwickAPIClient> clientOver(std::shared_ptr<HttpTransport> transport, std::string base,
                                              Duration timeout = seconds(15)) {
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return std::make_shared<HollwickAPIClient>(
        std::move(base), std::move(transport), timeout,
        [] {
            return HollwickClientInfo{"abcdefghij", "m"};
        },
        HollwickClientFacts{"1.0", "1", false, "", "Test OS", "en_US"}, ClientParamAlphabets{letters, letters});
}

// Member order matters: the service is built from the loop and the transport, so it is declared
// after them and destroyed before them.
class TelemetrySchedule : public ::testing::Test {
protected:
    test::LogCapture log;
    MainLoop loop;
    ScopedMainLoop installed{loop};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    AppTelemetryService telemetry{loop, TaskPool::shared(), clientOver(transport, "https://api.test.invalid")};

    // Moves the clock on by `d`, lets the work that came due finish, and returns the total number
    // of requests so far, not those of this step.
    size_t requestsAfter(Duration d) {
        loop.advance(d);
        EXPECT_TRUE(loop.runUntilIdle());
        return transport->requestCount();
    }
};

TEST_F(TelemetrySchedule, At15SecondsThenEvery4Hours) {
    telemetry.start();
    EXPECT_EQ(requestsAfter(seconds(14.9)), 0u);
    EXPECT_EQ(requestsAfter(seconds(0.1)), 1u);
    EXPECT_EQ(requestsAfter(seconds(4 * 3600 - 1)), 1u);
    EXPECT_EQ(requestsAfter(seconds(1)), 2u);             // 4 h 0 min 15 s
    EXPECT_EQ(requestsAfter(seconds(4 * 3600)), 3u);      // 8 h 0 min 15 s
    // This step adds 2,685 s to 8 h 0 min 15 s and so ends at 8 h 45 min, well before the next
    // request would be due at 12 h 0 min 15 s.
    EXPECT_EQ(requestsAfter(seconds(45 * 60 - 15)), 3u);  // 9 h
    // Each unanswered event (the scripted 404) is one warn line.
    size_t warnings = 0;
    for (const auto& line : log.lines())
        warnings += line == "[WARN][API] check-update failed reason=dau: bad status 404";
    EXPECT_EQ(warnings, 3u);
}

TEST_F(TelemetrySchedule, QuitBefore15SecondsSendsNothingAndRestartWaitsAgain) {
    telemetry.start();
    telemetry.start();  // one timer
    EXPECT_EQ(requestsAfter(seconds(10)), 0u);
    telemetry.stop();
    EXPECT_FALSE(telemetry.isRunning());
    // An hour with no request shows that stop() dropped the pending first check, not merely
    // delayed it.
    EXPECT_EQ(requestsAfter(seconds(3600)), 0u);
    telemetry.start();
    // The 10 seconds waited before the stop do not count: the first request comes a full 15 s
    // after the restart, at 14 + 1.
    EXPECT_EQ(requestsAfter(seconds(14)), 0u);
    EXPECT_EQ(requestsAfter(seconds(1)), 1u);
    // A timer left over from the earlier starts would push this total above 2.
    EXPECT_EQ(requestsAfter(seconds(4 * 3600)), 2u);
}

// The real clock against the loopback server, with short periods.
class TelemetryLoopback : public ::testing::Test {
protected:
    void SetUp() override {
        loopThread = std::thread([this] {
            loop.adoptCurrentThread();
            loop.run();
        });
    }
    // quit() has to come before join(), which otherwise would wait for a run() that does not
    // return. Services local to a test body are already destroyed here, while the loop was still
    // running.
    void TearDown() override {
        loop.quit();
        loopThread.join();
    }
    // Runs `task` on the loop (start and stop are main-thread calls) and waits for it.
    void onMain(std::function<void()> task) {
        std::promise<void> done;
        // Captures `task` and `done` by reference, which relies on the wait below keeping this
        // frame alive until the loop has run them.
        loop.async([&] {
            task();
            done.set_value();
        });
        ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
    }

    test::LogCapture log;
    LoopbackHttpServer server;
    MainLoop loop{MainLoop::ClockMode::Real};
    std::thread loopThread;
};

TEST_F(TelemetryLoopback, PingsUntilStopped) {
    AppTelemetryService telemetry(loop, TaskPool::shared(),
                                  clientOver(std::make_shared<CurlHttpTransport>(), server.baseUrl()), millis(20),
                                  millis(100));
    onMain([&] { telemetry.start(); });
    EXPECT_TRUE(server.waitForRequests(2, 20s));
    onMain([&] { telemetry.stop(); });
    // A check may already be under way when stop() runs, so the count is taken only after the
    // checks have ended; otherwise its request could arrive late and look like a new ping.
    ASSERT_TRUE(telemetry.waitForChecks(20s));
    const size_t sent = server.requestCount();
    // Three of the 100 ms periods, enough for further pings to show if the timer were still
    // running.
    std::this_thread::sleep_for(300ms);  // the absence of further pings is what is tested
    EXPECT_EQ(server.requestCount(), sent);
    // rfind with position 0 matches only at the start, so this tests the prefix of the target.
    EXPECT_EQ(server.requests()[0].target.rfind("/api/product/check-update?app=qiro&", 0), 0u);
}

// The request's timeout is an hour away: the check ends because stop cancelled it.
TEST_F(TelemetryLoopback, StopEndsAHeldRequest) {
    // Set as the default so that whichever connection comes is held without an answer.
    server.setDefault({Answer::Kind::holdOpen, 0, "", {}, 0ms});
    AppTelemetryService telemetry(loop, TaskPool::shared(),
                                  clientOver(std::make_shared<CurlHttpTransport>(), server.baseUrl()), millis(20),
                                  seconds(3600));
    onMain([&] { telemetry.start(); });
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    onMain([&] { telemetry.stop(); });
    EXPECT_TRUE(telemetry.waitForChecks(20s));
    EXPECT_TRUE(server.waitForHeldClosed(20s));
    // The client here is built with clientOver's default timeout of 15 s, shorter than the 20 s
    // waits, so it is this line that shows the request ended by being cancelled.
    EXPECT_TRUE(log.contains("[WARN][API] check-update failed reason=dau: request cancelled"));
}

}  // namespace
}  // namespace qiro
