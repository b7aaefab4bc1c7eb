#pragma once
// Global hot keys from the "hotkeys" setting: registration with the system (a refused key is still watched by
// the local key monitor), a press raising "hotkey" [name] then the binding's own event, a 0.2 s debounce per
// name, and nothing at all while the settings page records an accelerator. While any menu tracks, the five
// capture keys are polled from the keyboard state every 0.04 s and handled here (the menu's own loop would hold
// the press back); the late press and the menu item of the same key are then swallowed for 5 s. Main thread.
#include "core/Dispatch.h"
#include "core/EventSink.h"
#include "core/Json.h"
#include "core/SharedInstance.h"
#include "platform/HotKeyRegistrar.h"
#include "platform/Window.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qiro {

class KeyboardState;
class LocalKeyMonitor;
class Menu;
class MenuTracking;
class SettingsService;
class ShellCapturePort;
struct MenuTrackingNotice;
struct PreFreezeSnapshot;

// Statuses of hot-key registration.
namespace HotkeyStatus {
inline constexpr int32_t ok = 0;
inline constexpr int32_t paramErr = -50;
inline constexpr int32_t systemRejected = -9868;
inline constexpr int32_t alreadyRegistered = -9878;
inline constexpr int32_t invalidHotkey = -9879;
}  // namespace HotkeyStatus

class GlobalHotkeyManager : public SharedInstance<GlobalHotkeyManager> {
public:
    enum class RegistrationMode { carbonExclusive, carbonNonExclusive, localOnly };
    // "carbon_exclusive", "carbon_non_exclusive", "local_only".
    static const char* rawValue(RegistrationMode mode);
    static std::optional<RegistrationMode> registrationModeFromRawValue(std::string_view raw);

    struct Entry {
        uint32_t id = 0;
        std::string name;
        std::optional<uint64_t> ref;
        RegistrationMode registrationMode = RegistrationMode::localOnly;
        std::string event;
        Json eventArgs = Json::array();
        uint32_t keyCode = 0;
        uint32_t modifiers = 0;
    };

    struct RegistrationFailure {
        std::string name;
        std::string key;
        std::optional<int32_t> status;
        std::string reason;
        std::optional<std::string> ownerHint;
        bool localFallback = false;
        Json asDictionary() const;
    };

    struct MenuEquivalentSuppression {
        Duration deadline{};
        uint32_t keyCode = 0;
        uint32_t modifiers = 0;
    };

    struct Collaborators {
        std::shared_ptr<HotKeyRegistrar> registrar;
        std::shared_ptr<LocalKeyMonitor> keyMonitor;
        std::shared_ptr<MenuTracking> menuTracking;
        std::shared_ptr<const KeyboardState> keyboard;
        std::shared_ptr<ShellCapturePort> capture;
        std::shared_ptr<const SettingsService> settings;
        std::shared_ptr<EventSink> events;
        MainLoop* loop = nullptr;
        // Whether anything takes a capture key's event now (the toolbar, which exists once a data folder is
        // chosen); a press that nothing takes is still emitted and says so in one info line. Empty: always.
        std::function<bool()> capturesTaken;
    };

    static constexpr Duration kDebounce = std::chrono::milliseconds(200);
    static constexpr Duration kPollInterval = std::chrono::milliseconds(40);
    static constexpr Duration kSuppression = std::chrono::seconds(5);

    // The ten names that are registered, in order.
    static const std::vector<std::string>& allowedNames();

    // Installs the press handler (once per process), the local key monitor and the menu observers. Throws
    // std::invalid_argument when a collaborator is missing.
    static std::shared_ptr<GlobalHotkeyManager> make(Collaborators c);
    ~GlobalHotkeyManager();

    // Drops every registration, then registers the setting's allowed, non-empty bindings; the failures' JSON.
    Json reloadFromSettings();
    void unregisterAll();

    bool isRecording() const { return isRecording_; }
    void setRecording(bool recording) { isRecording_ = recording; }
    const Json& currentFailures() const { return currentFailures_; }
    const std::vector<Entry>& entries() const { return entries_; }

    // Whether a Carbon press of the id is the late event of a press handled while a menu was open.
    bool isCarbonHotKeySuppressed(uint32_t id);
    // Whether the menu action (event, args) was triggered by a key press already handled while the menu was open.
    bool consumeMenuEquivalentSuppression(const std::string& event, const Json& args,
                                          const std::optional<InputEvent>& currentEvent);
    // event, U+001F, then args[0] (text as is; anything else as compact JSON) when there is one.
    static std::string menuSuppressionKey(const std::string& event, const Json& args);
    // A menu item whose hot key is `bindingName` was chosen with `currentEvent`: when that is a key-down of a
    // registered entry of that name, the entry's own press (held back by the menu) is swallowed for 5 s and the
    // poll leaves the key alone, so one press never acts twice.
    void suppressPressOfChosenMenuItem(const std::string& bindingName, const std::optional<InputEvent>& currentEvent);

    bool isPolling() const { return pollTimer_.has_value(); }

private:
    explicit GlobalHotkeyManager(Collaborators c);
    void install();
    int32_t carbonHotKeyEventHandler(const HotKeyEvent& event);
    void handleCarbonHotKey(uint32_t id);
    bool handleLocalKeyDown(const InputEvent& event);
    std::optional<RegistrationFailure> registerBinding(const std::string& name, const std::string& key,
                                                       const std::string& event, const Json& eventArgs);
    const Entry* entryMatching(const InputEvent& event) const;
    bool shouldDispatch(const std::string& name);
    void dispatch(const Entry& entry);
    bool emitHotkeyOnly(const Entry& entry);

    void menuDidBeginTracking(const MenuTrackingNotice& notice);
    void menuDidEndTracking(const MenuTrackingNotice& notice);
    void startMenuPolling();
    void stopMenuPolling();
    void pollMenuTrackingKeys();
    void handleMenuTrackingHotKey(const Entry& entry);
    void suppressCarbonHotKey(uint32_t id);
    void suppressMenuEquivalent(const std::string& kind, uint32_t keyCode, uint32_t modifiers);
    std::optional<PreFreezeSnapshot> takePreFreezeSnapshot();
    void closeTrackingMenus();
    Duration now() const;

    Collaborators c_;
    std::weak_ptr<GlobalHotkeyManager> self_;
    bool isRecording_ = false;
    std::vector<Entry> entries_;
    uint32_t nextHotKeyId_ = 1;
    std::map<std::string, Duration> lastDispatchAtByName_;
    Json currentFailures_ = Json::array();
    std::vector<std::weak_ptr<Menu>> trackingMenus_;
    std::optional<MainLoop::TimerId> pollTimer_;
    std::set<uint32_t> menuTrackingPressedHotKeyIds_;
    std::map<uint32_t, Duration> suppressedCarbonHotKeyIds_;
    std::map<std::string, MenuEquivalentSuppression> suppressedMenuEquivalentKeys_;
};

}  // namespace qiro
