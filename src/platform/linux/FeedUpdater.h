#pragma once
// The software updater of this build: fetches the update feed over https, takes the greatest version its items
// list and compares it with the running build. It downloads and installs nothing; the delegate hears each outcome.
// While the automatic flag is on it checks 60 s after start and then every 24 h; checks run on the task pool.
#include "core/Dispatch.h"
#include "platform/HttpTransport.h"
#include "platform/SoftwareUpdater.h"

#include <memory>
#include <mutex>

namespace qiro {

class FeedUpdater final : public SoftwareUpdater, public std::enable_shared_from_this<FeedUpdater> {
public:
    static constexpr Duration kFirstCheck = std::chrono::seconds(60);
    static constexpr Duration kCheckInterval = std::chrono::hours(24);
    static constexpr Duration kFeedTimeout = std::chrono::seconds(15);

    // Made through make_shared (its timer holds it weakly).
    FeedUpdater(std::shared_ptr<HttpTransport> transport, MainLoop& loop, Executor& pool, std::string currentVersion,
                std::weak_ptr<SoftwareUpdaterDelegate> delegate);
    ~FeedUpdater() override;

    std::string name() const override { return "FeedUpdater"; }
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    void start() override;
    void checkForUpdates() override;
    void stop() override;
    bool waitForChecks(std::chrono::milliseconds limit) override;

    // One check, on the calling thread: what the delegate is told.
    UpdateCheckOutcome check(const std::shared_ptr<const std::atomic<bool>>& cancel) const;

private:
    void scheduleLocked();
    void runCheck(const std::shared_ptr<const std::atomic<bool>>& cancel) const;

    std::shared_ptr<HttpTransport> transport_;
    MainLoop& loop_;
    std::string currentVersion_;
    std::weak_ptr<SoftwareUpdaterDelegate> delegate_;
    DispatchGroup checks_;
    GroupedExecutor target_;
    mutable std::mutex mutex_;
    bool automatic_ = false;
    bool started_ = false;
    bool stopped_ = false;
    std::unique_ptr<RepeatingTimer> timer_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qiro
