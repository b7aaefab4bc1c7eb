/*
 * Repeats an update check on a timer whose work runs through a grouped executor, which is what
 * lets a caller wait for the checks in flight. The mutex guards the timer and its cancel flag,
 * which are set and cleared together.
 */
#include "update/AppTelemetryService.h"

#include "update/HollwickAPIClient.h"

namespace qiro {

AppTelemetryService::AppTelemetryService(MainLoop& loop, Executor& pool,
                                         std::shared_ptr<const HollwickAPIClient> client, Duration first,
                                         Duration interval)
    : loop_(loop), client_(std::move(client)), first_(first), interval_(interval), target_(checks_, pool) {}

AppTelemetryService::~AppTelemetryService() { stop(); }

void AppTelemetryService::start() {
    std::lock_guard lock(mutex_);
    if (dauTimer_) return;
    // Each start gets its own flag, so a check left from a stopped run stays cancelled after a
    // restart.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    dauTimer_ =
        std::make_unique<RepeatingTimer>(loop_, target_, first_, interval_, [client = client_, cancel = cancel_] {
            // A check still queued when the timer is stopped ends here, before a request is made.
            if (cancel->load()) return;
            (void)client->checkUpdate("dau", cancel);
        });
    dauTimer_->start();
}

void AppTelemetryService::stop() {
    std::lock_guard lock(mutex_);
    if (!dauTimer_) return;
    dauTimer_->cancel();
    dauTimer_.reset();
    cancel_->store(true);
    cancel_.reset();
}

bool AppTelemetryService::isRunning() const {
    std::lock_guard lock(mutex_);
    return dauTimer_ != nullptr;
}

bool AppTelemetryService::waitForChecks(std::chrono::milliseconds limit) { return checks_.wait(limit); }

}  // namespace qiro
