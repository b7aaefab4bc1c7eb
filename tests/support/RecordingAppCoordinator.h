#pragma once
// Stands in for the application coordinator: records every call in order.
#include "foundation/AppCoordinatorAccess.h"

#include <string>
#include <vector>

namespace qiro::test {

class RecordingAppCoordinator final : public AppCoordinatorAccess {
public:
    void showToolbar() override { record("showToolbar"); }
    void openEditor(const std::string& taskId) override { record("openEditor " + taskId); }
    void toggleToolbarSize() override { record("toggleToolbarSize"); }
    void showSettings() override {
        ++settingsShown;
        record("showSettings");
    }
    void showSettingsTab(std::optional<SettingsTab> tab) override {
        record(tab ? "showSettingsTab " + std::to_string(static_cast<int>(*tab)) : "showSettingsTab");
    }
    void showHistory() override { record("showHistory"); }
    void openPinToTop(const std::string& taskId) override { record("openPinToTop " + taskId); }
    void showStartWindow() override { record("showStartWindow"); }
    void openFiles(const std::vector<std::string>& paths) override {
        std::string line = "openFiles";
        for (const auto& p : paths) line += " " + p;
        record(line);
    }
    void handleReopen() override { record("handleReopen"); }
    void quit() override { record("quit"); }
    std::shared_ptr<ToolbarWindowHosting> toolbarWindow() override { return nullptr; }
    std::shared_ptr<OCRWindowController> ocrWindow() override { return nullptr; }

    int settingsShown = 0;
    std::vector<std::string> calls;

private:
    void record(std::string call) { calls.push_back(std::move(call)); }
};

}  // namespace qiro::test
