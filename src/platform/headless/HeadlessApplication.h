#pragma once
#include "platform/Application.h"

namespace qiro {

// Counts activations and keeps the activation policy.
class HeadlessApplication final : public Application {
public:
    void activate(bool ignoringOtherApps) override {
        ++activations;
        lastIgnoringOtherApps = ignoringOtherApps;
    }
    void setActivationPolicy(ActivationPolicy policy) override { activationPolicy = policy; }
    int activations = 0;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool lastIgnoringOtherApps = false;
};

}  // namespace qiro
