#pragma once
// The usage ping: 15 s after start and then every 4 h it sends the update check with the reason "dau"; the answer
// only goes to the log. Each check runs on the task pool inside a group, so shutdown can wait for it.
#include "core/Dispatch.h"
#include "core/SharedInstance.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace qiro {

class HollwickAPIClient;

class AppTelemetryService : public SharedInstance<AppTelemetryService> {
public:
    static constexpr Duration kFirstPing = std::chrono::seconds(15);
    static constexpr Duration kPingInterval = std::chrono::seconds(14400);

    AppTelemetryService(MainLoop& loop, Executor& pool, std::shared_ptr<const HollwickAPIClient> client,
                        Duration first = kFirstPing, Duration interval = kPingInterval);
    ~AppTelemetryService();

    // Starts the timer unless it runs. Main thread.
    void start();
    // Cancels the timer and aborts a check in flight (it logs its failure). Main thread.
    void stop();
    bool isRunning() const;
    // Waits in real time for the checks in flight; true when none is left within `limit`.
    bool waitForChecks(std::chrono::milliseconds limit);

private:
    MainLoop& loop_;
    std::shared_ptr<const HollwickAPIClient> client_;
    Duration first_, interval_;
    DispatchGroup checks_;
    GroupedExecutor target_;
    mutable std::mutex mutex_;
    std::unique_ptr<RepeatingTimer> dauTimer_;
    std::shared_ptr<std::atomic<bool>> cancel_;  // of the running timer's checks
};

}  // namespace qiro
