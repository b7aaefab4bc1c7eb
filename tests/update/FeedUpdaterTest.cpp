// The feed updater with the update service as its delegate, over scripted HTTP answers on the virtual clock.
#include "core/Dispatch.h"
#include "platform/headless/ScriptedHttpTransport.h"
#include "platform/linux/FeedUpdater.h"
#include "platform/linux/UpdateFeed.h"
#include "update/AppUpdateService.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// The channel wrapped around the items carries a version of its own, 99, so a reader that looked
// outside the items would return 99 in the cases below.
std::string feedOf(const std::string& items) {
    return R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:upd="urn:qiro:update">
<channel><title>Qiro</title><version>99</version>)" +
           items + "</channel></rss>";
}

TEST(UpdateFeed, GreatestVersionAmongTheItems) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {feedOf(R"(<item><enclosure url="a" upd:version="1.9"/></item>
                   <item><enclosure url="b" upd:version="1.10"/></item>
                   <item><upd:version>1.2.7</upd:version></item>)"),
         "1.10"},
        {feedOf(R"(<item><x:version xmlns:x="urn:x"> 3.0.1 </x:version></item>
                   <item><enclosure version="3.0.0.9"/></item><item><version>2.99</version></item>)"),
         "3.0.1"},
        {feedOf(R"(<item><version>10</version></item><item><version>9.9.9</version></item>)"), "10"},
        {feedOf(R"(<item><version>1.0-beta</version><enclosure version="abc"/></item>
                   <item><version>2.0.</version></item><item><version>0.5</version></item>)"),
         "0.5"},
        {feedOf(""), std::nullopt},  // no items; the channel's version is not one
        {feedOf("<item><title>1.0</title><enclosure url='x'/></item>"), std::nullopt},  // no version
    };
    for (const auto& [xml, expected] : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(greatestFeedVersion(xml), expected);
    }
}

TEST(UpdateFeed, RefusesMalformedFeedsDtdsAndOversizedText) {
    // In the entities case &b; would expand to 40 letters, four times the ten of &a;. The text
    // over the cap is well-formed XML with a good version, made longer than kHttpBodyLimit by its
    // padding plus the markup, so its size alone has to refuse it.
    const std::pair<const char*, std::string> cases[] = {
        {"malformed", "<rss><channel><item><version>1.0</item></channel></rss>"},
        {"not XML", "{\"version\": \"1.0\"}"},
        {"entities", R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;">]>
                        <rss><channel><item><version>&b;</version></item></channel></rss>)"},
        {"external DTD", R"(<!DOCTYPE rss SYSTEM "http://127.0.0.1:1/x.dtd"><rss/>)"},
        {"undefined entity", "<rss><channel><item><version>&x;</version></item></channel></rss>"},
        {"over the cap", feedOf("<item><version>1.0</version></item>" + std::string(kHttpBodyLimit, ' '))},
    };
    for (const auto& [name, xml] : cases) {
        SCOPED_TRACE(name);
        try {
            (void)greatestFeedVersion(xml);
            // Reached just when the call returned instead of throwing. The failure is non-fatal,
            // so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ErrorException& e) {
            EXPECT_EQ(e.error().domain, "UpdateFeed");
        }
    }
}

TEST(UpdateFeed, ComparesDottedVersionsFieldByField) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Missing fields count as zero (1.2 equals 1.2.0) and leading zeros carry no weight (01.002
    // equals 1.2). The 23-digit pair is too large for a 64-bit integer and differs in the last
    // digit, so parsing fields into machine integers would break it.
    const Case cases[] = {
        {"1.10", "1.9", 1},   {"1.2", "1.2.0", 0},     {"2", "10", -1},
        {"01.002", "1.2", 0}, {"1.2.3.4", "1.2.3", 1}, {"99999999999999999999999", "99999999999999999999998", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareDottedVersions(c.a, c.b), c.order);
        // Swapping the operands must flip the sign, which also pins the result to exactly -1, 0 or
        // 1.
        EXPECT_EQ(compareDottedVersions(c.b, c.a), -c.order);
    }
    // The string of 65 digits has no bad character; it is refused for its length.
    const std::vector<std::string> bad = {"", ".", "1.", ".1", "1..2", "1.a", "v1", " 1", std::string(65, '1')};
    for (const auto& text : bad) {
        EXPECT_FALSE(isDottedVersion(text)) << text;
    }
}

class FeedUpdaterRun : public ::testing::Test {
protected:
    // Starts a service whose factory callback builds a FeedUpdater on the fixture's transport and
    // loop and keeps a second reference in updater. The callback captures the fixture by pointer,
    // which holds because the service is local to a test body and dies before the fixture. An
    // empty autoUpdate stands for a flag that was never stored.
    std::shared_ptr<AppUpdateService> makeService(std::optional<Json> autoUpdate, std::string current = "27",
                                                  std::optional<std::string> server = "https://updates.test.invalid") {
        auto service = std::make_shared<AppUpdateService>(
            AppUpdateService::Facts{"real-key", std::move(server), false}, [autoUpdate] { return autoUpdate; },
            [this, current](std::weak_ptr<SoftwareUpdaterDelegate> delegate) {
                updater = std::make_shared<FeedUpdater>(transport, loop, TaskPool::shared(), current, delegate);
                return updater;
            });
        service->start();
        return service;
    }
    void respondWith(const std::string& body, int status = 200) { transport->enqueue(HttpAnswer{status, body}); }
    // Moves the virtual clock, then drains the loop so that work made due by the move has finished
    // before counting. The result is the total since the test began, not the number of new
    // requests.
    size_t requestsAfter(Duration d) {
        loop.advance(d);
        EXPECT_TRUE(loop.runUntilIdle());
        return transport->requestCount();
    }

    test::LogCapture log;
    MainLoop loop;
    // Declared after loop, so it is destroyed first and the installation never outlives the loop
    // it refers to.
    ScopedMainLoop installed{loop};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    std::shared_ptr<FeedUpdater> updater;
};

// An unset flag counts as on. The first check falls at 60 s and the next a full day after it; no
// answer is scripted, so the daily check does not depend on the first one succeeding. Turning the
// flag on again starts a new 60 s wait.
TEST_F(FeedUpdaterRun, ChecksAfter60SecondsThenDailyWhileTheFlagIsOn) {
    auto service = makeService(std::nullopt);
    EXPECT_TRUE(log.contains("[INFO][Update] FeedUpdater started auto=true"));
    EXPECT_EQ(requestsAfter(seconds(59)), 0u);
    EXPECT_EQ(requestsAfter(seconds(1)), 1u);
    EXPECT_EQ(transport->journal()[0].url, "https://updates.test.invalid/api/product/qiro/appcast?mas=0");
    EXPECT_EQ(requestsAfter(seconds(24 * 3600 - 1)), 1u);
    EXPECT_EQ(requestsAfter(seconds(1)), 2u);
    service->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(requestsAfter(seconds(3 * 24 * 3600)), 2u);
    service->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(requestsAfter(seconds(60)), 3u);
}

TEST_F(FeedUpdaterRun, FlagOffMeansNoAutomaticChecksButUserChecksRun) {
    auto service = makeService(Json(false));
    EXPECT_TRUE(log.contains("[INFO][Update] FeedUpdater started auto=false"));
    EXPECT_EQ(requestsAfter(seconds(3 * 24 * 3600)), 0u);
    service->checkForUpdates();
    // Advancing by zero just drains the loop: a check asked for by the user waits for no timer.
    EXPECT_EQ(requestsAfter(seconds(0)), 1u);
}

TEST_F(FeedUpdaterRun, LogsEachOutcome) {
    auto service = makeService(Json(false), "1.4");
    // With 1.4 running, the first feed offers 1.5, the greater of its two versions. The second
    // offers 1.4.0, which equals 1.4, so nothing is newer, and the log keeps the feed's own
    // spelling. The XML line stops before the parser's message, which is why the lines are matched
    // as substrings.
    const std::pair<HttpResult, std::string> cases[] = {
        {HttpAnswer{200, feedOf("<item><version>1.3</version></item><item><version>1.5</version></item>")},
         "[INFO][Update] update available version=1.5 current=1.4"},
        {HttpAnswer{200, feedOf("<item><version>1.4.0</version></item>")},
         "[INFO][Update] no newer version feed=1.4.0 current=1.4"},
        {HttpAnswer{200, feedOf("")}, "[WARN][Update] update check failed: no version in feed"},
        {HttpAnswer{200, "<rss><item>"}, "[WARN][Update] update check failed: feed is not well-formed XML: "},
        {HttpAnswer{503, ""}, "[WARN][Update] update check failed: bad status 503"},
        {httpError(HttpErrorCode::bodyTooLarge, "response body exceeds 1 MiB"),
         "[WARN][Update] update check failed: response body exceeds 1 MiB"},
    };
    for (const auto& [answer, line] : cases) {
        SCOPED_TRACE(line);
        transport->enqueue(answer);
        service->checkForUpdates();
        // The check must be finished before the next answer is queued, so that answers and checks
        // stay paired.
        ASSERT_TRUE(loop.runUntilIdle());
        EXPECT_TRUE(log.containsSubstring(line));
    }
}

TEST_F(FeedUpdaterRun, WithoutAnHttpsServerNothingIsSent) {
    for (const std::optional<std::string>& server :
         {std::optional<std::string>(), std::optional<std::string>("http://updates.test.invalid")}) {
        // The two addresses fail for different reasons, a missing server and a plain http one, and
        // both are logged instead of reaching the transport.
        auto service = makeService(Json(false), "1", server);
        service->checkForUpdates();
        ASSERT_TRUE(loop.runUntilIdle());
    }
    EXPECT_EQ(transport->requestCount(), 0u);
    EXPECT_TRUE(log.contains("[WARN][Update] update check failed: no server configured"));
    EXPECT_TRUE(log.contains("[WARN][Update] update check failed: feed address is not https"));
}

TEST_F(FeedUpdaterRun, StopEndsTheScheduleAndRefusesLaterChecks) {
    auto service = makeService(std::nullopt);
    service->stop();
    service->checkForUpdates();
    EXPECT_EQ(requestsAfter(seconds(2 * 24 * 3600)), 0u);
    // With the check after stop() refused, nothing is in flight, so the wait succeeds within its
    // limit.
    EXPECT_TRUE(service->waitForChecks(std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace qiro
