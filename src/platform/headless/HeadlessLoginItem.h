#pragma once
// A login item in memory; tests script a refusal.
#include "core/Error.h"
#include "platform/LoginItem.h"

#include <mutex>
#include <optional>

namespace qiro {

class HeadlessLoginItem final : public LoginItem {
public:
    bool isEnabled() const override {
        std::lock_guard lock(mutex_);
        return enabled_;
    }
    void registerItem() override { change(true); }
    void unregisterItem() override { change(false); }
    // The next changes fail with this error (nothing: they succeed).
    void setFailure(std::optional<Error> failure) {
        std::lock_guard lock(mutex_);
        failure_ = std::move(failure);
    }

private:
    void change(bool enabled) {
        std::lock_guard lock(mutex_);
        if (failure_) throw ErrorException(*failure_);
        enabled_ = enabled;
    }
    mutable std::mutex mutex_;
    bool enabled_ = false;
    std::optional<Error> failure_;
};

}  // namespace qiro
