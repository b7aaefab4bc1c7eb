#pragma once
// The software-update machinery: checks the update feed automatically while its flag is on, and on the user's
// request. The feed address is asked of its delegate at each check, and each check's outcome is told to it.
#include "core/Error.h"

#include <chrono>
#include <optional>
#include <string>

namespace qiro {

struct UpdateCheckOutcome {
    std::optional<std::string> feedVersion;  // the greatest version the feed lists
    std::string currentVersion;              // the running build
    bool updateAvailable = false;            // feedVersion is newer than currentVersion
    std::optional<Error> error;              // the check failed: the other fields are empty
};

class SoftwareUpdaterDelegate {
public:
    virtual ~SoftwareUpdaterDelegate() = default;
    // The feed's address; empty when no update server is configured. Any thread.
    virtual std::string feedURLString() const = 0;
    // Called once per finished check, on any thread.
    virtual void updaterDidFinishCheck(const UpdateCheckOutcome& outcome) = 0;
};

class SoftwareUpdater {
public:
    virtual ~SoftwareUpdater() = default;
    // The name the started line gives ("<name> started auto=...").
    virtual std::string name() const = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    // Takes effect at once once started: on schedules the automatic checks, off cancels them. Main thread.
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    // Starts the automatic checks while the flag is on. Main thread; a second call does nothing.
    virtual void start() = 0;
    // A check on the user's behalf, now. Main thread.
    virtual void checkForUpdates() = 0;
    // Cancels the schedule and aborts a check in flight. Main thread.
    virtual void stop() = 0;
    // Waits in real time for checks in flight; true when none is left within `limit`.
    virtual bool waitForChecks(std::chrono::milliseconds limit) = 0;
};

}  // namespace qiro
