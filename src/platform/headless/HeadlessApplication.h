#pragma once
#include "platform/Application.h"

namespace qiro {

// Counts activations.
class HeadlessApplication final : public Application {
public:
    void activate(bool ignoringOtherApps) override {
        ++activations;
        lastIgnoringOtherApps = ignoringOtherApps;
    }
    int activations = 0;
    bool lastIgnoringOtherApps = false;
};

}  // namespace qiro
