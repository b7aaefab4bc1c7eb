/*
 * Holds two optional values behind a mutex, so a test can change them while code on another thread
 * reads them.
 */
#pragma once
#include "platform/WindowPreferences.h"

#include <mutex>

namespace qiro {

// Window preferences set by the test; nothing set by default.
class HeadlessWindowPreferences final : public WindowPreferences {
public:
    std::optional<std::string> actionOnDoubleClick() const override {
        std::lock_guard lock(mutex_);
        return action_;
    }
    std::optional<bool> miniaturizeOnDoubleClick() const override {
        std::lock_guard lock(mutex_);
        return miniaturize_;
    }
    // Replaces both values under one lock; passing nullopt for one clears it instead of leaving
    // the earlier value in place.
    void set(std::optional<std::string> action, std::optional<bool> miniaturize) {
        std::lock_guard lock(mutex_);
        action_ = std::move(action);
        miniaturize_ = miniaturize;
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> action_;
    std::optional<bool> miniaturize_;
};

}  // namespace qiro
