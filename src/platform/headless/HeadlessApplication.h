/*
 * Records activation requests and policy changes in public fields for later inspection, without
 * touching a real application.
 */
#pragma once
#include "platform/Application.h"

#include <vector>

namespace qiro {

// Counts activations and keeps every activation policy set.
class HeadlessApplication final : public Application {
public:
    void activate(bool ignoringOtherApps) override {
        ++activations;
        lastIgnoringOtherApps = ignoringOtherApps;
    }
    void setActivationPolicy(ActivationPolicy policy) override {
        activationPolicy = policy;
        policies.push_back(policy);
    }
    int activations = 0;
    // This starting value is not added to policies, which stays empty until the first
    // setActivationPolicy call.
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool lastIgnoringOtherApps = false;
    std::vector<ActivationPolicy> policies;
};

}  // namespace qiro
