/*
 * Keeps one status item and fills its menu from a fixed table plus the Settings and Quit entries.
 * install() creates the item and its first menu, and the callback given to setMenu() later refills
 * that menu through buildMenu(), which reads settings, strings and clipboard state afresh. A
 * chosen table item goes through performMenuAction(), where the hot-key manager can veto it before
 * the event is emitted. Callbacks that need the controller hold it weakly and do nothing once it
 * is gone.
 */
#include "shell/StatusBarController.h"

#include "core/Ascii.h"
#include "foundation/AppCoordinatorAccess.h"
#include "foundation/LocalizationService.h"
#include "foundation/SettingsService.h"
#include "platform/ImageCatalog.h"
#include "platform/Menu.h"
#include "platform/StatusItem.h"
#include "platform/Window.h"
#include "shell/GlobalHotkeyManager.h"
#include "shell/ShellCapturePort.h"

#include <filesystem>
#include <stdexcept>

namespace qiro {
namespace {

// One table row. The title key, hot-key binding and event are separate because they can differ:
// the history row is titled "history" but is bound to and emits "open_history", and
// "capture_screen" emits "to_capture_screen".
struct EventItem {
    const char* titleKey;
    const char* binding;
    const char* image;
    const char* event;
    const char* arg;  // null: no arguments
    bool separatorAfter;
};
constexpr EventItem kEventItems[] = {
    {"capture_all_in_one", "capture_all_in_one", "captureTemplate", "do_capture", "all_in_one", false},
    {"capture_screen", "capture_screen", "device-ipad-horizontalTemplate", "to_capture_screen", nullptr, false},
    {"capture_window", "capture_window", "app-windowTemplate", "to_capture_window", nullptr, false},
    {"capture_area", "capture_area", "screenshotTemplate", "to_capture_area", nullptr, true},
    {"open_from_clipboard", "open_from_clipboard", "clipboardTemplate", "open_from_clipboard", nullptr, false},
    {"open_from_file", "open_from_file", "photo-editTemplate", "open_from_file", nullptr, true},
    {"reopen_closed_capture", "reopen_closed_capture", "arrow-back-upTemplate", "reopen_closed_capture", nullptr,
     false},
    {"history", "open_history", "historyTemplate", "open_history", nullptr, true},
    {"show_toolbar", "show_toolbar", "toolbarTemplate", "show_toolbar", nullptr, true},
};

}  // namespace

std::shared_ptr<StatusBarController> StatusBarController::make(Collaborators c) {
    if (!c.statusBar || !c.images || !c.settings || !c.strings || !c.events || !c.hotkeys || !c.capture || !c.input) {
        throw std::invalid_argument("StatusBarController needs every collaborator");
    }
    // The constructor is private, which rules out std::make_shared here. self_ has to be set
    // before install() or buildMenu() runs, because their callbacks are made from it.
    std::shared_ptr<StatusBarController> controller(new StatusBarController(std::move(c)));
    controller->self_ = controller;
    return controller;
}

void StatusBarController::install() {
    std::weak_ptr<StatusBarController> weak = self_;
    // The icon and drop handlers are set only when the item is created; a repeated call just
    // replaces the menu. If no item could be created, item_ stays null and a later call tries
    // again.
    if (!item_) {
        item_ = c_.statusBar->makeStatusItem();
        if (item_) {
            // Falls back from the application's own image to a system symbol and finally to a
            // plain text title, so the item can always be seen.
            if (c_.images->hasImage("TrayTemplate")) {
                item_->setIcon(StatusItemIcon{"TrayTemplate", false, 0, ""});
            } else if (c_.images->hasSymbol("camera.viewfinder")) {
                item_->setIcon(StatusItemIcon{"camera.viewfinder", true, 14, "Qiro"});
            } else {
                item_->setIcon(std::nullopt);
                item_->setTitle("Q");
            }
            // The first handler decides whether a drop is acceptable, the second performs it. One
            // image is enough: for "a.png" with "notes.txt" the drop is accepted and only "a.png"
            // is opened.
            item_->setFileDropHandlers([](const std::vector<std::string>& paths) { return !imageFiles(paths).empty(); },
                                       [](const std::vector<std::string>& paths) {
                                           const auto files = imageFiles(paths);
                                           if (files.empty()) return false;
                                           AppCoordinatorAccess::shared().openFiles(files);
                                           return true;
                                       });
        }
    }
    if (!item_) return;
    auto menu = std::make_shared<Menu>();
    // With automatic enabling the menu would decide the enabled states itself and override the
    // setEnabled() calls in buildMenu().
    menu->setAutoenablesItems(false);
    buildMenu(*menu);
    // The controller owns the item and the item keeps this callback, so a strong capture would
    // form a cycle and neither would be freed.
    item_->setMenu(menu, [weak](Menu& m) {
        if (auto self = weak.lock()) {
            // buildMenu() only appends, so without clearing first every refill would duplicate the
            // entries.
            m.removeAllItems();
            self->buildMenu(m);
        }
    });
}

std::string StatusBarController::hotkeyAccelerator(const std::string& name,
                                                   const std::vector<HotkeyBinding>& bindings) {
    for (const HotkeyBinding& b : bindings) {
        if (b.name == name) return b.key;
    }
    return "";
}

void StatusBarController::buildMenu(Menu& menu) {
    const auto bindings = hotkeyBindingsFrom(c_.settings->get("hotkeys"));
    const bool clipboardHasImage = c_.capture->clipboardHasImage();
    std::weak_ptr<StatusBarController> weak = self_;
    for (const EventItem& e : kEventItems) {
        // When no hot key can be parsed for the binding, the item gets an empty key and no
        // modifiers but can still be chosen with the mouse.
        const auto equivalent = parseHotkeyString(hotkeyAccelerator(e.binding, bindings));
        auto item =
            std::make_shared<ClosureMenuItem>(c_.strings->t(e.titleKey), equivalent ? equivalent->keyEquivalent : "",
                                              equivalent ? equivalent->modifierMask : ModifierKey::none);
        // The "do_capture" row yields ["all_in_one"]; rows with a null arg yield [].
        const Json args = e.arg ? Json::array({e.arg}) : Json::array();
        item->handler = [weak, event = std::string(e.event), args, binding = std::string(e.binding)] {
            if (auto self = weak.lock()) self->performMenuAction(event, args, binding);
        };
        if (c_.images->hasImage(e.image)) item->setImageName(e.image);
        // Wrapped in string_view to compare the characters; == on two const char* would compare
        // addresses.
        if (std::string_view(e.event) == "open_from_clipboard") item->setEnabled(clipboardHasImage);
        if (std::string_view(e.event) == "reopen_closed_capture") item->setEnabled(c_.capture->hasAnyCapture());
        menu.addItem(item);
        if (e.separatorAfter) menu.addItem(MenuItem::separator());
    }
    auto settings = std::make_shared<ClosureMenuItem>(c_.strings->t("settings"), ",", ModifierKey::command);
    settings->handler = [] { AppCoordinatorAccess::shared().showSettings(); };
    if (c_.images->hasImage("settingsTemplate")) settings->setImageName("settingsTemplate");
    menu.addItem(settings);
    menu.addItem(MenuItem::separator());
    auto quit = std::make_shared<ClosureMenuItem>(c_.strings->t("quit"), "q", ModifierKey::command);
    quit->handler = [] { AppCoordinatorAccess::shared().quit(); };
    if (c_.images->hasImage("logoutTemplate")) quit->setImageName("logoutTemplate");
    menu.addItem(quit);
}

void StatusBarController::performMenuAction(const std::string& event, const Json& args,
                                            const std::string& bindingName) {
    // Read once so that both hot-key calls below judge the same input event.
    const auto current = c_.input->currentEvent();
    // Must come first: when the manager reports this choice as already handled, nothing is emitted
    // and no new suppression is set up.
    if (c_.hotkeys->consumeMenuEquivalentSuppression(event, args, current)) return;
    // Done before emitting, so the manager already knows about the choice when observers of the
    // event run.
    c_.hotkeys->suppressPressOfChosenMenuItem(bindingName, current);
    c_.events->emit(event, args, Json{{"win_id", "__native__"}});
}

std::vector<std::string> StatusBarController::imageFiles(const std::vector<std::string>& paths) {
    static const char* const kExtensions[] = {".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp"};
    std::vector<std::string> out;
    for (const std::string& p : paths) {
        // Only the name is examined, not the content. "Photo.PNG" becomes ".png" and passes,
        // "a.tar.gz" gives ".gz" and is dropped, and a file named just ".png" has no extension at
        // all.
        const std::string ext = asciiLowercase(std::filesystem::path(p).extension().string());
        for (const char* allowed : kExtensions) {
            if (ext == allowed) {
                out.push_back(p);
                break;
            }
        }
    }
    return out;
}

}  // namespace qiro
