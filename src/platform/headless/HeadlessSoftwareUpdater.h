/*
 * Stands in for an updater by counting start, check and stop calls in atomics, so they can be read
 * from another thread. The automatic setting is only stored; start() does not consult it.
 */
#pragma once
// An updater that records what it is asked and checks nothing.
#include "platform/SoftwareUpdater.h"

#include <atomic>

namespace qiro {

class HeadlessSoftwareUpdater final : public SoftwareUpdater {
public:
    std::string name() const override { return "HeadlessUpdater"; }
    bool automaticallyChecksForUpdates() const override { return automatic_; }
    void setAutomaticallyChecksForUpdates(bool on) override { automatic_ = on; }
    void start() override { ++starts_; }
    void checkForUpdates() override { ++userChecks_; }
    void stop() override { ++stops_; }
    // No check ever runs here, so there is nothing to wait for and the timeout is ignored.
    bool waitForChecks(std::chrono::milliseconds) override { return true; }

    int starts() const { return starts_; }
    int userChecks() const { return userChecks_; }
    int stops() const { return stops_; }

private:
    std::atomic<bool> automatic_{false};
    std::atomic<int> starts_{0}, userChecks_{0}, stops_{0};
};

}  // namespace qiro
