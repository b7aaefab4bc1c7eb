#pragma once
// The thin wrapper around the software updater: at start-up it makes and starts one, unless the build carries no
// real public key; it sets the automatic checks from the "auto_update" setting; it answers the updater's question
// for the feed address and logs each check's outcome. The Check Update item and the update actions go through it
// and do nothing while no updater exists.
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "platform/SoftwareUpdater.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qiro {

// The public-key text a build carries until the real key is filled in.
inline constexpr const char* kUpdatePublicKeyPlaceholder = "REPLACE_WITH_UPDATE_PUBLIC_KEY";

class AppUpdateService : public SoftwareUpdaterDelegate,
                         public SharedInstance<AppUpdateService>,
                         public std::enable_shared_from_this<AppUpdateService> {
public:
    struct Facts {
        std::optional<std::string> publicKey;     // nothing, empty or the placeholder: no updater
        std::optional<std::string> updateServer;  // "https://host"; nothing: no server configured
        bool isBetaChannel = false;
    };
    using UpdaterFactory = std::function<std::shared_ptr<SoftwareUpdater>(std::weak_ptr<SoftwareUpdaterDelegate>)>;
    using SettingReader = std::function<std::optional<Json>()>;

    // Made through make_shared (the updater holds it weakly as its delegate).
    AppUpdateService(Facts facts, SettingReader autoUpdateSetting, UpdaterFactory makeUpdater);

    // Makes and starts the updater once. Main thread; never fails.
    void start();
    bool hasUpdater() const;
    // Whether this build can check at all (a real public key and an update server), before or after start.
    bool canEverCheck() const;

    // For the Check Update item and the "appCheckUpdate" action: a check on the user's behalf; nothing happens
    // without an updater. Main thread.
    void checkForUpdates();
    // For "appSetAutomaticUpdateEnabled": sets the updater's automatic-check flag (the setting is not written);
    // nothing happens without an updater. Main thread.
    void setAutomaticallyChecksForUpdates(bool on);
    // The updater's flag, or nothing without an updater.
    std::optional<bool> automaticallyChecksForUpdates() const;

    // Shutdown: cancels the updater's schedule and aborts a check in flight; then waits up to `limit` for it.
    void stop();
    bool waitForChecks(std::chrono::milliseconds limit);

    // SoftwareUpdaterDelegate
    std::string feedURLString() const override;
    void updaterDidFinishCheck(const UpdateCheckOutcome& outcome) override;

private:
    std::shared_ptr<SoftwareUpdater> updater() const;

    Facts facts_;
    SettingReader autoUpdateSetting_;
    UpdaterFactory makeUpdater_;
    mutable std::mutex mutex_;
    std::shared_ptr<SoftwareUpdater> updaterController_;
};

}  // namespace qiro
