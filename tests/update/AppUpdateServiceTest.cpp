/*
 * Checks when the update service creates and starts an updater, how the stored setting decides
 * automatic checks, and which feed address it builds. The tests make the service through one
 * helper whose factory hands out a headless updater and counts how often it was asked. That count
 * separates a service that never wanted an updater from one that started it, and the captured log
 * shows the reason given.
 */
#include "update/AppUpdateService.h"

#include "core/Dispatch.h"
#include "platform/headless/HeadlessSoftwareUpdater.h"
#include "platform/headless/ScriptedHttpTransport.h"
#include "platform/linux/FeedUpdater.h"
#include "platform/linux/UpdateFeed.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// Has to outlive the service, whose factory refers to it. The updater exists from the beginning so
// that a test can inspect it, so only `count` tells whether the service asked for one.
struct Made {
    int count = 0;
    std::shared_ptr<HeadlessSoftwareUpdater> updater = std::make_shared<HeadlessSoftwareUpdater>();
};

// The facts are, in order, the public key, the update server and the beta flag. The setting reader
// returns the same value at each call, and nullopt stands for a setting that is absent.
std::shared_ptr<AppUpdateService> serviceWith(AppUpdateService::Facts facts, std::optional<Json> setting, Made& made) {
    return std::make_shared<AppUpdateService>(
        std::move(facts), [setting] { return setting; },
        [&made](std::weak_ptr<SoftwareUpdaterDelegate>) {
            ++made.count;
            return made.updater;
        });
}

// An absent key, an empty one and the placeholder are treated alike.
TEST(AppUpdateService, WithoutARealKeyNoUpdaterStarts) {
    for (const std::optional<std::string>& key : {std::optional<std::string>(), std::optional<std::string>(""),
                                                  std::optional<std::string>(kUpdatePublicKeyPlaceholder)}) {
        test::LogCapture log;
        Made made;
        auto service = serviceWith({key, "https://updates.test.invalid", false}, std::nullopt, made);
        service->start();
        // Without an updater these two calls have no effect and log nothing, as the single
        // expected log line shows.
        service->checkForUpdates();
        service->setAutomaticallyChecksForUpdates(true);
        EXPECT_FALSE(service->hasUpdater());
        // With no updater the answer is nullopt rather than false, so callers can tell "off" from
        // "not available".
        EXPECT_EQ(service->automaticallyChecksForUpdates(), std::nullopt);
        EXPECT_EQ(made.count, 0);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[WARN][Update] public key not configured; updater start "
                                                         "skipped; set the real key before release"}));
    }
    // A build without an update server was never meant to update: no warning.
    test::LogCapture log;
    Made made;
    auto service = serviceWith({kUpdatePublicKeyPlaceholder, std::nullopt, false}, std::nullopt, made);
    service->start();
    EXPECT_FALSE(service->hasUpdater());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[DEBUG][Update] public key not configured; updater start "
                                                     "skipped; set the real key before release"}));
}

// Whether the build can check at all decides the Check Update item before the updater starts.
TEST(AppUpdateService, CanEverCheckOnlyWithARealKeyAndAServer) {
    struct Case {
        std::optional<std::string> key;
        std::optional<std::string> server;
        bool expected;
    };
    // A usable key and a server are both needed; either one alone gives false.
    const std::vector<Case> cases = {
        {"real-key", "https://updates.test.invalid", true},
        {"real-key", std::nullopt, false},
        {kUpdatePublicKeyPlaceholder, "https://updates.test.invalid", false},
        {std::string(), "https://updates.test.invalid", false},
        {std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        Made made;
        auto service = serviceWith({c.key, c.server, false}, std::nullopt, made);
        EXPECT_EQ(service->canEverCheck(), c.expected)
            << c.key.value_or("(none)") << " " << c.server.value_or("(none)");
        // start() is not called in this test, and asking must not create an updater either.
        EXPECT_EQ(made.count, 0);
    }
}

TEST(AppUpdateService, AutomaticChecksFollowTheSetting) {
    // Only the JSON value false turns automatic checks off. An absent setting leaves them on, and
    // so do 0 and the string "false", which are not booleans.
    const std::pair<std::optional<Json>, bool> cases[] = {
        {std::nullopt, true}, {Json(true), true}, {Json(false), false}, {Json(0), true}, {Json("false"), true},
    };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting ? setting->dump() : "absent");
        test::LogCapture log;
        Made made;
        // There is no server here and the updater still starts: starting depends on the key, while
        // canEverCheck() also wants a server.
        auto service = serviceWith({"key", std::nullopt, false}, setting, made);
        service->start();
        service->start();  // changes nothing
        // After two starts the factory has been asked once, the updater started once and one line
        // logged.
        EXPECT_EQ(made.count, 1);
        EXPECT_EQ(made.updater->starts(), 1);
        EXPECT_EQ(service->automaticallyChecksForUpdates(), expected);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{std::string("[INFO][Update] HeadlessUpdater started auto=") +
                                                         (expected ? "true" : "false")}));
    }
}

TEST(AppUpdateService, EntryPointsReachTheUpdater) {
    Made made;
    auto service = serviceWith({"key", std::nullopt, false}, std::nullopt, made);
    service->start();
    service->checkForUpdates();
    // The setting is absent, so checks begin switched on; reading false below shows that the
    // change took hold.
    service->setAutomaticallyChecksForUpdates(false);
    EXPECT_EQ(made.updater->userChecks(), 1);
    EXPECT_EQ(service->automaticallyChecksForUpdates(), false);
    service->stop();
    EXPECT_EQ(made.updater->stops(), 1);
}

// The address can be read without start(). A trailing slash on the server is not doubled, the beta
// flag puts is_beta=1 before mas=0, and without a server the result is an empty string, even for
// beta.
TEST(AppUpdateService, FeedAddressByChannel) {
    Made made;
    EXPECT_EQ(serviceWith({"k", "https://u.test.invalid/", false}, std::nullopt, made)->feedURLString(),
              "https://u.test.invalid/api/product/qiro/appcast?mas=0");
    EXPECT_EQ(serviceWith({"k", "https://u.test.invalid", true}, std::nullopt, made)->feedURLString(),
              "https://u.test.invalid/api/product/qiro/appcast?is_beta=1&mas=0");
    EXPECT_EQ(serviceWith({"k", std::nullopt, true}, std::nullopt, made)->feedURLString(), "");
}

}  // namespace
}  // namespace qiro
