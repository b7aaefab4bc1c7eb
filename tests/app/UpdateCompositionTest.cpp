/*
 * Checks how the update services are put together by installUpdates and then started, used and
 * shut down. Each test builds them from the fixture's services, an environment, a BuildInfo, a set
 * of update facts and a transport. It then starts the usage ping, the updater or both, moves the
 * loop forward, and ends with finishUpdateChecks. The outcome is read from the transport or
 * loopback server and, where messages matter, from the captured log. The services are also
 * reachable through process-wide shared instances, so the fixture clears those after each test.
 */
#include "app/UpdateComposition.h"

#include "app/BuildInfo.h"
#include "foundation/PathService.h"
#include "foundation/SettingsService.h"
#include "platform/headless/HeadlessEnvironment.h"
#include "platform/headless/MemoryUserDefaults.h"
#include "platform/headless/ScriptedHttpTransport.h"
#include "platform/headless/StaticBundleInfo.h"
#include "platform/linux/CurlHttpTransport.h"
#include "update/AppTelemetryService.h"
#include "update/AppUpdateService.h"
#include "update/HollwickClientIdentity.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <thread>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::LoopbackHttpServer;

class UpdateComposition : public ::testing::Test {
protected:
    // The order follows the dependencies: settings takes the event sink, and paths takes the
    // settings. Both work on the same base folder inside the temporary directory.
    void SetUp() override {
        services.userDataDir = dir / "base";
        services.events = std::make_shared<RecordingEventSink>();
        services.settings = std::make_shared<SettingsService>(services.userDataDir, services.events);
        services.paths = std::make_shared<PathService>(services.userDataDir, services.settings);
    }
    void TearDown() override {
        // Shared instances outlive the fixture. Without these resets the next test could reach
        // services still tied to this test's folder, loop and transport.
        HollwickClientIdentity::setShared(nullptr);
        HollwickAPIClient::setShared(nullptr);
        AppTelemetryService::setShared(nullptr);
        AppUpdateService::setShared(nullptr);
    }
    std::shared_ptr<BuildInfo> buildWithKey(const std::string& key) {
        bundle->set(BuildInfo::kVersionKey, "1.4.0");
        bundle->set(BuildInfo::kBuildNumberKey, "27");
        bundle->set(BuildInfo::kUpdatePublicKeyKey, key);
        return std::make_shared<BuildInfo>(bundle, std::make_shared<MemoryUserDefaults>());
    }

    test::LogCapture log;
    test::TempDir dir;
    HeadlessEnvironment env;
    HostServices services;
    std::shared_ptr<StaticBundleInfo> bundle = std::make_shared<StaticBundleInfo>();
    MainLoop loop;
    // Declared after loop so that it is destroyed first, which ends the installation while the
    // loop still exists.
    ScopedMainLoop installed{loop};
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
};

TEST_F(UpdateComposition, PlaceholdersStartNoUpdaterAndSendNothing) {
    // Starting from the compiled facts keeps the real alphabets, while the two resets make the
    // result independent of any servers compiled into the build.
    UpdateFacts facts = compiledUpdateFacts();
    EXPECT_TRUE(facts.alphabets.isValid());
    facts.updateServer.reset();
    facts.apiServer.reset();
    const auto updates = installUpdates(services, env, buildWithKey(kUpdatePublicKeyPlaceholder), facts, transport,
                                        loop, TaskPool::shared());
    EXPECT_EQ(&HollwickAPIClient::shared(), updates.apiClient.get());
    startUsagePing(updates);
    startUpdater(updates);
    EXPECT_FALSE(updates.updates->hasUpdater());
    // The ping test below gets its request out with the same 15 second advance, so a count of zero
    // here does not come from waiting too briefly.
    loop.advance(seconds(15));
    ASSERT_TRUE(loop.runUntilIdle());
    EXPECT_EQ(transport->requestCount(), 0u);
    // A build never given a server says so once at info, and nothing at warn or above, then or later.
    loop.advance(seconds(5 * 3600));
    ASSERT_TRUE(loop.runUntilIdle());
    const auto lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "[INFO][Update] this build has no update or API server configured: no update checks, no "
                         "usage ping"),
              1);
    for (const auto& line : lines) {
        // With position 0, rfind can match only at the start of the line, so this is a prefix
        // test. A line that has [WARN] further in gives npos and passes.
        EXPECT_EQ(line.rfind("[WARN]", 0), std::string::npos) << line;
        EXPECT_EQ(line.rfind("[ERROR]", 0), std::string::npos) << line;
    }
    EXPECT_TRUE(log.contains("[DEBUG][API] check-update skipped reason=dau: no server configured"));
    EXPECT_FALSE(std::filesystem::exists(services.userDataDir / "_qo_client_id"));
    EXPECT_TRUE(finishUpdateChecks(updates));
}

TEST_F(UpdateComposition, RealKeyStartsTheFeedUpdaterOnTheBuildsServer) {
    // With automatic updates off, the one request counted below comes from the explicit
    // checkForUpdates call.
    services.settings->set("auto_update", false);
    const auto updates = installUpdates(services, env, buildWithKey("a-real-key"),
                                        {"https://updates.test.invalid", std::nullopt, compiledUpdateFacts().alphabets},
                                        transport, loop, TaskPool::shared());
    startUpdater(updates);
    EXPECT_TRUE(log.contains("[INFO][Update] FeedUpdater started auto=false"));
    updates.updates->checkForUpdates();
    ASSERT_TRUE(loop.runUntilIdle());
    // This must be an ASSERT, because the next check indexes the first journal entry.
    ASSERT_EQ(transport->requestCount(), 1u);
    EXPECT_EQ(transport->journal()[0].url, "https://updates.test.invalid/api/product/qiro/appcast?mas=0");
    EXPECT_TRUE(finishUpdateChecks(updates));
}

// HW_API_SERVER moves the ping to the loopback server; shutdown aborts a check the server holds open.
TEST_F(UpdateComposition, ApiServerFromTheEnvironmentAndABoundedShutdown) {
    LoopbackHttpServer server;
    server.setDefault({LoopbackHttpServer::Answer::Kind::holdOpen, 0, "", {}, 0ms});
    // The space, slash and newline around the address must be dropped: the target checked below
    // begins with a single slash. The variable also has to win over the api.test.invalid address
    // in the facts.
    env.set("HW_API_SERVER", " " + server.baseUrl() + "/ \n");
    const auto updates = installUpdates(services, env, buildWithKey(kUpdatePublicKeyPlaceholder),
                                        {std::nullopt, "https://api.test.invalid", compiledUpdateFacts().alphabets},
                                        std::make_shared<CurlHttpTransport>(), loop, TaskPool::shared());
    startUsagePing(updates);
    // advance idles until background work settles, which the held check does only once shutdown aborts it.
    std::thread driver([&] { loop.advance(seconds(15)); });
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    EXPECT_EQ(server.requests()[0].target.rfind("/api/product/check-update?app=qiro&v=1.4.0.27&", 0), 0u);
    // The request named the id that is now in the base folder.
    const auto id = HollwickClientIdentity::shared().clientId();
    EXPECT_EQ(server.requests()[0].headers.at("hw-client-id"), id);
    // The server never answers: the checks can only finish because shutdown cancelled them.
    EXPECT_TRUE(finishUpdateChecks(updates, std::chrono::seconds(20)));
    EXPECT_TRUE(server.waitForHeldClosed(20s));
    // The driver uses the fixture's loop, so it must end before the test does. Joining before
    // finishUpdateChecks would block, since advance returns only once the held check is aborted.
    driver.join();
}

}  // namespace
}  // namespace qiro
