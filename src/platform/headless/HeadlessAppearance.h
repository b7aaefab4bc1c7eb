#pragma once
#include "platform/Appearance.h"

#include <mutex>

namespace qiro {

// The system's scheme is set by the test; a forced appearance overrides it, as the application's own would.
class HeadlessAppearance final : public Appearance {
public:
    explicit HeadlessAppearance(std::optional<ColorScheme> system = ColorScheme::light) : system_(system) {}
    std::optional<ColorScheme> effectiveScheme() const override {
        std::lock_guard lock(mutex_);
        return forced_ ? forced_ : system_;
    }
    void setAppearance(std::optional<ColorScheme> scheme) override {
        std::lock_guard lock(mutex_);
        forced_ = scheme;
    }
    void setSystemScheme(std::optional<ColorScheme> scheme) {
        std::lock_guard lock(mutex_);
        system_ = scheme;
    }
    std::optional<ColorScheme> forcedScheme() const {
        std::lock_guard lock(mutex_);
        return forced_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<ColorScheme> system_;
    std::optional<ColorScheme> forced_;
};

}  // namespace qiro
