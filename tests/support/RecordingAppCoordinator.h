/*
 * Turns calls on the coordinator interface into lines of text that a test can compare, and
 * installs a coordinator as the shared one for the length of a scope. Each override that asks for
 * an action builds one string and passes it to a single append under a mutex. The readers take the
 * same mutex, so the code under test may call from another thread than the one checking.
 */
#pragma once
// Stands in for the application coordinator: records every request in order, as "<operation>" or
// "<operation>:<taskId>".
#include "foundation/AppCoordinatorAccess.h"

#include <mutex>
#include <optional>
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
    // A tab is written as its enum number, so the tab with value 2 gives "showSettingsTab:2";
    // without a tab the line has no colon.
    void showSettingsTab(std::optional<SettingsTab> tab) override {
        record(tab ? "showSettingsTab:" + std::to_string(static_cast<int>(*tab)) : "showSettingsTab");
    }
    void showStartWindow() override { record("showStartWindow"); }
    // Paths are joined unescaped: "/a" and "/b" give "openFiles:/a:/b", and an empty list gives
    // just "openFiles".
    void openFiles(const std::vector<std::string>& paths) override {
        std::string line = "openFiles";
        for (const auto& p : paths) line += ":" + p;
        record(line);
    }
    void handleReopen() override { record("handleReopen"); }
    void quit() override { record("quit"); }
    // Both window getters return null and leave no line in the record, so code under test has to
    // cope with having no window.
    std::shared_ptr<ToolbarWindowHosting> toolbarWindow() override { return nullptr; }
    std::shared_ptr<OCRWindowController> ocrWindow() override { return nullptr; }

    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Compares whole lines: count("openEditor") does not include "openEditor:7".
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
    // Clears the shared coordinator rather than putting an earlier one back, so scopes of this
    // kind are not meant to nest.
    ~ScopedCoordinator() { AppCoordinatorAccess::setShared(nullptr); }
    // Not copyable, because the end of a copy would clear the shared coordinator while the first
    // object still lived.
    ScopedCoordinator(const ScopedCoordinator&) = delete;
    ScopedCoordinator& operator=(const ScopedCoordinator&) = delete;

private:
    std::shared_ptr<AppCoordinatorAccess> coordinator_;
};

}  // namespace qiro::test
