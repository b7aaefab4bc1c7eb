#pragma once
// The application's status item: its icon, a menu rebuilt each time it opens (titles in the current language,
// key equivalents from the "hotkeys" setting, two items enabled only when they can act) and image files dropped
// on it. Capture and open items raise broadcast events; an item chosen by a key press the hot-key manager has
// already handled does nothing. Main thread.
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "shell/Accelerator.h"

#include <memory>
#include <string>
#include <vector>

namespace qiro {

class GlobalHotkeyManager;
class ImageCatalog;
class InputState;
class LocalizationService;
class Menu;
class SettingsService;
class ShellCapturePort;
class StatusBar;
class StatusItem;

class StatusBarController : public SharedInstance<StatusBarController> {
public:
    struct Collaborators {
        std::shared_ptr<StatusBar> statusBar;
        std::shared_ptr<const ImageCatalog> images;
        std::shared_ptr<const SettingsService> settings;
        std::shared_ptr<const LocalizationService> strings;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<GlobalHotkeyManager> hotkeys;
        std::shared_ptr<ShellCapturePort> capture;
        std::shared_ptr<const InputState> input;
    };

    // Throws std::invalid_argument when a collaborator is missing.
    static std::shared_ptr<StatusBarController> make(Collaborators c);

    // Creates the item once, then always gives it a freshly built menu.
    void install();
    void buildMenu(Menu& menu);
    // The first binding of that name's key, or empty.
    static std::string hotkeyAccelerator(const std::string& name, const std::vector<HotkeyBinding>& bindings);
    // An item's action: nothing when its key press was already handled, else the event to every page.
    void performMenuAction(const std::string& event, const Json& args, const std::string& bindingName);
    // Dropped paths with an image extension (png, jpg, jpeg, gif, bmp, webp; any case), in order.
    static std::vector<std::string> imageFiles(const std::vector<std::string>& paths);

    const std::shared_ptr<StatusItem>& item() const { return item_; }

private:
    explicit StatusBarController(Collaborators c) : c_(std::move(c)) {}

    Collaborators c_;
    std::weak_ptr<StatusBarController> self_;
    std::shared_ptr<StatusItem> item_;
};

}  // namespace qiro
