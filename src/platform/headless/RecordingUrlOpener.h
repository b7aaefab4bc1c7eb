#pragma once
#include "platform/UrlOpener.h"

#include <mutex>
#include <vector>

namespace qiro {

// Records every address handed to the system instead of opening it.
class RecordingUrlOpener final : public UrlOpener {
public:
    bool open(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_.push_back(url);
        return true;
    }
    std::vector<std::string> opened() const {
        std::lock_guard lock(mutex_);
        return opened_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
};

}  // namespace qiro
