/*
 * Opens the settings page in its own window and steers it to a tab. The tab travels through the
 * page's local storage, followed by an event that carries no tab itself. A request held until the
 * page is ready is applied once, after the base handshake.
 */
#include "web/SettingsWindowController.h"

namespace qiro {

const char* settingsTabName(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::general: return "general";
        case SettingsTab::advanced: return "advanced";
        case SettingsTab::hotkey: return "hotkey";
        case SettingsTab::about: return "about";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "general";
}

std::optional<SettingsTab> settingsTabFromName(const std::string& name) {
    // Names come from settingsTabName, but a new tab must also join this list to be found.
    for (auto tab : {SettingsTab::general, SettingsTab::advanced, SettingsTab::hotkey, SettingsTab::about}) {
        if (name == settingsTabName(tab)) return tab;
    }
    return std::nullopt;
}

PageWindowOptions SettingsWindowController::options() {
    PageWindowOptions o;
    o.route.hash = "#/settings";
    o.contentSize = {480, 610};
    o.chrome.style = WindowStyle::titled | WindowStyle::closable | WindowStyle::miniaturizable |
                     WindowStyle::resizable | WindowStyle::fullSizeContentView;
    o.chrome.minSize = Size{400, 400};
    o.placeOnMouseScreen = true;
    return o;
}

SettingsWindowController::SettingsWindowController(std::shared_ptr<WebPlatform> platform)
    : BaseWindowController(options(), std::move(platform)) {}

void SettingsWindowController::selectTab(SettingsTab tab) {
    const auto& webView = webViewController()->webView();
    if (!webView) return;
    // The name goes into the script unescaped, which works because settingsTabName returns only
    // fixed words without quotes.
    webView->evaluateScript(std::string("try { localStorage.setItem('settings_page_nav', '") + settingsTabName(tab) +
                            "'); } catch(e) {}");
}

void SettingsWindowController::applyTab(SettingsTab tab) {
    selectTab(tab);
    if (const auto& webView = webViewController()->webView()) {
        webView->evaluateScript(
            "try {\n  if (window.__qiro_native_inbound__) {\n    window.__qiro_native_inbound__({ event: 'show_about', "
            "args: [], configs: {} });\n  }\n} catch (e) {}");
    }
}

void SettingsWindowController::markWebReady() {
    BaseWindowController::markWebReady();
    if (pendingTab) {
        const SettingsTab tab = *pendingTab;
        // Cleared before applying, so a repeated ready signal does not switch the tab again.
        pendingTab.reset();
        applyTab(tab);
    }
}

}  // namespace qiro
