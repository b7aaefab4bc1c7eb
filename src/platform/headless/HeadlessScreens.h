/*
 * Serves a display list that a test can replace while other threads read it, handing out copies
 * under one mutex.
 */
#pragma once
#include "platform/Screen.h"

#include <mutex>

namespace qiro {

// Screens chosen by the test; the main screen is the one at `mainIndex`.
class HeadlessScreens final : public ScreenList {
public:
    HeadlessScreens() = default;
    explicit HeadlessScreens(std::vector<ScreenInfo> screens) : screens_(std::move(screens)) {}
    std::vector<ScreenInfo> screens() const override {
        std::lock_guard lock(mutex_);
        return screens_;
    }
    std::optional<ScreenInfo> mainScreen() const override {
        std::lock_guard lock(mutex_);
        // An empty list or an index past the end gives no main screen: two screens with mainIndex
        // 2 yield nullopt.
        if (mainIndex_ < screens_.size()) return screens_[mainIndex_];
        return std::nullopt;
    }
    // List and index change under one lock, so no reader pairs a new list with an old index.
    void setScreens(std::vector<ScreenInfo> screens, size_t mainIndex = 0) {
        std::lock_guard lock(mutex_);
        screens_ = std::move(screens);
        mainIndex_ = mainIndex;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ScreenInfo> screens_;
    size_t mainIndex_ = 0;
};

}  // namespace qiro
