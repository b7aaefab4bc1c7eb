/*
 * Owns the software updater and passes calls on to it. Starting checks the public key, has the
 * factory make an updater, configures and starts it, and only then stores it; the other calls work
 * on a copy of that pointer taken under the mutex. As the updater's delegate the service also
 * builds the feed address and logs outcomes.
 */
#include "update/AppUpdateService.h"

#include "foundation/Logger.h"

namespace qiro {

namespace {

constexpr const char* kCategory = "Update";

}  // namespace

AppUpdateService::AppUpdateService(Facts facts, SettingReader autoUpdateSetting, UpdaterFactory makeUpdater)
    : facts_(std::move(facts)),
      autoUpdateSetting_(std::move(autoUpdateSetting)),
      makeUpdater_(std::move(makeUpdater)) {}

std::shared_ptr<SoftwareUpdater> AppUpdateService::updater() const {
    // Only the copy happens under the lock: the caller uses the updater after it is released, and
    // the copy keeps the updater alive meanwhile.
    std::lock_guard lock(mutex_);
    return updaterController_;
}

bool AppUpdateService::hasUpdater() const { return updater() != nullptr; }

bool AppUpdateService::canEverCheck() const {
    const auto& key = facts_.publicKey;
    return key && !key->empty() && *key != kUpdatePublicKeyPlaceholder && facts_.updateServer;
}

void AppUpdateService::start() {
    if (hasUpdater()) return;
    const auto& key = facts_.publicKey;
    if (!key || key->empty() || *key == kUpdatePublicKeyPlaceholder) {
        // A build with an update server but no key is a release gone wrong; one without either was never meant
        // to update (said once at start).
        const std::string line = "public key not configured; updater start skipped; set the real key before release";
        if (facts_.updateServer) logWarn(kCategory, line);
        else logDebug(kCategory, line);
        return;
    }
    auto updater = makeUpdater_(weak_from_this());
    // With no updater from the factory nothing is stored, so a later start tries again.
    if (!updater) return;
    // Automatic checks are on unless the setting is the Bool false.
    const auto setting = autoUpdateSetting_();
    // A missing setting, the number 0 or the text "false" all give true; only a Boolean false
    // gives false.
    const bool automatic = !(setting && setting->is_boolean() && !setting->get<bool>());
    // Set before the start, so the updater starts with the user's choice already in place.
    updater->setAutomaticallyChecksForUpdates(automatic);
    updater->start();
    {
        // Until this assignment hasUpdater answers false and the forwarding calls do nothing.
        std::lock_guard lock(mutex_);
        updaterController_ = updater;
    }
    logInfo(kCategory,
            updater->name() + " started auto=" + (updater->automaticallyChecksForUpdates() ? "true" : "false"));
}

void AppUpdateService::checkForUpdates() {
    if (auto u = updater()) u->checkForUpdates();
}

void AppUpdateService::setAutomaticallyChecksForUpdates(bool on) {
    if (auto u = updater()) u->setAutomaticallyChecksForUpdates(on);
}

std::optional<bool> AppUpdateService::automaticallyChecksForUpdates() const {
    if (auto u = updater()) return u->automaticallyChecksForUpdates();
    return std::nullopt;
}

void AppUpdateService::stop() {
    if (auto u = updater()) u->stop();
}

bool AppUpdateService::waitForChecks(std::chrono::milliseconds limit) {
    auto u = updater();
    // Without an updater there is nothing to wait for, which counts as success.
    return !u || u->waitForChecks(limit);
}

std::string AppUpdateService::feedURLString() const {
    // The update server is fixed in the build; the variable that moves the API client does not move the feed.
    if (!facts_.updateServer || facts_.updateServer->empty()) return {};
    std::string server = *facts_.updateServer;
    while (!server.empty() && server.back() == '/') server.pop_back();
    return server +
           (facts_.isBetaChannel ? "/api/product/qiro/appcast?is_beta=1&mas=0" : "/api/product/qiro/appcast?mas=0");
}

void AppUpdateService::updaterDidFinishCheck(const UpdateCheckOutcome& outcome) {
    // The error is tested first, so a failed check is never logged as a version result.
    if (outcome.error) {
        logWarn(kCategory, "update check failed: " + outcome.error->description);
    } else if (outcome.updateAvailable) {
        logInfo(kCategory,
                "update available version=" + outcome.feedVersion.value_or("") + " current=" + outcome.currentVersion);
    } else {
        logInfo(kCategory,
                "no newer version feed=" + outcome.feedVersion.value_or("") + " current=" + outcome.currentVersion);
    }
}

}  // namespace qiro
