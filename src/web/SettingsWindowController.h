#pragma once
#include "web/BaseWindowController.h"

#include <optional>
#include <string>

namespace qiro {

enum class SettingsTab { general, advanced, hotkey, about };

const char* settingsTabName(SettingsTab tab);
// Exactly "general", "advanced", "hotkey" or "about"; nothing otherwise.
std::optional<SettingsTab> settingsTabFromName(const std::string& name);

// The settings; carries a tab request to its page.
class SettingsWindowController final : public BaseWindowController {
public:
    explicit SettingsWindowController(std::shared_ptr<WebPlatform> platform);
    static PageWindowOptions options();

    // A tab asked for before the page is ready; a later request replaces an earlier one.
    std::optional<SettingsTab> pendingTab;

    // Stores the tab in the page's local storage under "settings_page_nav".
    void selectTab(SettingsTab tab);
    // Selects the tab and delivers "show_about" to the page directly (the coordinator does this for a ready page).
    void applyTab(SettingsTab tab);
    // The page is ready: the base handshake, then the pending tab.
    void markWebReady() override;
    void webDidBecomeReady() { markWebReady(); }
};

}  // namespace qiro
