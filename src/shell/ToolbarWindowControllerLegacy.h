#pragma once
// The page-based toolbar: the web front-end's toolbar page ("#/") in a small borderless, floating, transparent
// page window at the bottom centre of the main screen, remembered under the native toolbar's frame key. It shows
// once its page is ready; closing only hides it. Main thread.
#include "web/BaseWindowController.h"
#include "web/ToolbarWindowHosting.h"

#include <memory>

namespace qiro {

class SettingsService;

class ToolbarWindowControllerLegacy final : public BaseWindowController, public ToolbarWindowHosting {
public:
    static PageWindowOptions options();
    // Use BaseWindowController::make<ToolbarWindowControllerLegacy>(settings, platform).
    ToolbarWindowControllerLegacy(std::shared_ptr<const SettingsService> settings,
                                  std::shared_ptr<WebPlatform> platform);

    std::shared_ptr<Window> window() const override { return BaseWindowController::window(); }
    // Hosting: shown once the page is ready. As the base's show step: key and front, without placement.
    void show(bool activate) override;
    void applySize() override;
    bool windowShouldClose(Window& window) override;

private:
    std::shared_ptr<const SettingsService> settings_;
};

}  // namespace qiro
