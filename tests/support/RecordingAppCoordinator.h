#pragma once
// Stands in for the application coordinator: records every request in order, as "<operation>" or
// "<operation>:<taskId>".
#include "foundation/AppCoordinatorAccess.h"

#include <mutex>
#include <string>
#include <vector>

namespace qiro::test {

class RecordingAppCoordinator final : public AppCoordinatorAccess {
public:
    void showSettings() override { record("showSettings"); }
    void showToolbar() override { record("showToolbar"); }
    void toggleToolbarSize() override { record("toggleToolbarSize"); }
    void showHistory() override { record("showHistory"); }
    void openEditor(const std::string& taskId) override { record("openEditor:" + taskId); }
    void openPinToTop(const std::string& taskId) override { record("openPinToTop:" + taskId); }
    void terminate() override { record("terminate"); }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int count(const std::string& request) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& r : requests_) n += r == request ? 1 : 0;
        return n;
    }

private:
    void record(std::string request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// Makes `coordinator` the current one for the life of the object.
class ScopedCoordinator {
public:
    explicit ScopedCoordinator(std::shared_ptr<AppCoordinatorAccess> coordinator) : coordinator_(std::move(coordinator)) {
        AppCoordinatorAccess::setShared(coordinator_);
    }
    ~ScopedCoordinator() { AppCoordinatorAccess::setShared(nullptr); }
    ScopedCoordinator(const ScopedCoordinator&) = delete;
    ScopedCoordinator& operator=(const ScopedCoordinator&) = delete;

private:
    std::shared_ptr<AppCoordinatorAccess> coordinator_;
};

}  // namespace qiro::test
