#pragma once
#include "platform/Appearance.h"

#include <mutex>
#include <vector>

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
        change([&] { forced_ = scheme; });
    }
    void addChangeObserver(std::function<void()> observer) override {
        std::lock_guard lock(mutex_);
        observers_.push_back(std::move(observer));
    }
    // The system switches; observers hear of it when the effective scheme changed.
    void setSystemScheme(std::optional<ColorScheme> scheme) {
        change([&] { system_ = scheme; });
    }
    std::optional<ColorScheme> forcedScheme() const {
        std::lock_guard lock(mutex_);
        return forced_;
    }

private:
    template <class F>
    void change(F&& edit) {
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard lock(mutex_);
            const auto before = forced_ ? forced_ : system_;
            edit();
            if ((forced_ ? forced_ : system_) == before) return;
            observers = observers_;
        }
        for (const auto& o : observers) o();
    }

    mutable std::mutex mutex_;
    std::vector<std::function<void()>> observers_;
    std::optional<ColorScheme> system_;
    std::optional<ColorScheme> forced_;
};

}  // namespace qiro
