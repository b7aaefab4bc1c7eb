/*
 * Answers permission queries from atomic flags that a test may flip while other threads ask, and
 * tallies the calls.
 */
#pragma once
#include "platform/ScreenCaptureAccess.h"

#include <atomic>

namespace qiro {

// Access decided by the test; counts requests and settings-pane openings.
class HeadlessScreenCaptureAccess final : public ScreenCaptureAccess {
public:
    std::atomic<bool> granted{true};
    std::atomic<bool> grantOnRequest{false};
    std::atomic<bool> paneOpens{true};
    std::atomic<int> requests{0};
    std::atomic<int> paneOpenings{0};

    bool preflight() const override { return granted; }
    bool request() override {
        ++requests;
        // The grant sticks: after one request with grantOnRequest set, preflight() stays true even
        // if grantOnRequest is cleared.
        if (grantOnRequest) granted = true;
        return granted;
    }
    bool openSettingsPane() override {
        ++paneOpenings;
        return paneOpens;
    }
};

}  // namespace qiro
