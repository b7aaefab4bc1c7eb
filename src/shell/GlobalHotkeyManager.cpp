/*
 * Registers the configured hot keys and turns their presses into events or captures. A press can
 * arrive from the system handler, from the local key monitor or, while a menu is open, from a
 * timer that polls the keyboard; all three work on the entries that reloadFromSettings builds.
 * Since one physical press may show up on several of these paths, a debounce time per name and two
 * tables of expiring suppressions are shared between them. The menu path records its suppressions
 * before it acts, and the other paths check them later. Callbacks hold the manager weakly, so they
 * do nothing once it is gone.
 */
#include "shell/GlobalHotkeyManager.h"

#include "foundation/Logger.h"
#include "foundation/SettingsService.h"
#include "platform/Keyboard.h"
#include "platform/LocalKeyMonitor.h"
#include "platform/MenuTracking.h"
#include "shell/Accelerator.h"
#include "shell/ShellCapturePort.h"

#include <algorithm>
#include <stdexcept>

namespace qiro {
namespace {

// Passed as the last argument of each event emitted here.
const Json kNativeConfigs = Json{{"win_id", "__native__"}};

// The capture keys the poll handles, and the menu item each one's key equivalent would trigger.
struct MenuKind {
    const char* name;
    const char* menuEvent;
    const char* menuArg;  // null: no arguments
};
// This table decides which entries the poll looks at. The event and argument must equal what is
// later passed to consumeMenuEquivalentSuppression, or the menu item would act a second time. A
// name added here also needs a branch in handleMenuTrackingHotKey.
constexpr MenuKind kMenuKinds[] = {{"capture_screen", "to_capture_screen", nullptr},
                                   {"capture_area", "to_capture_area", nullptr},
                                   {"capture_ocr", "to_capture_ocr", nullptr},
                                   {"capture_all_in_one", "do_capture", "all_in_one"},
                                   {"capture_window", "to_capture_window", nullptr}};

const MenuKind* menuKind(const std::string& name) {
    for (const MenuKind& k : kMenuKinds) {
        if (name == k.name) return &k;
    }
    return nullptr;
}

Json menuArgs(const MenuKind& k) { return k.menuArg ? Json::array({k.menuArg}) : Json::array(); }

bool isKeyDown(const std::optional<InputEvent>& e) { return e && e->type == InputEventType::keyDown; }

}  // namespace

const char* GlobalHotkeyManager::rawValue(RegistrationMode mode) {
    switch (mode) {
        case RegistrationMode::carbonExclusive: return "carbon_exclusive";
        case RegistrationMode::carbonNonExclusive: return "carbon_non_exclusive";
        case RegistrationMode::localOnly: return "local_only";
    }
    // Reached only by a value outside the enumerators.
    return "local_only";
}

std::optional<GlobalHotkeyManager::RegistrationMode> GlobalHotkeyManager::registrationModeFromRawValue(
    std::string_view raw) {
    for (RegistrationMode m :
         {RegistrationMode::carbonExclusive, RegistrationMode::carbonNonExclusive, RegistrationMode::localOnly}) {
        // Matching through rawValue keeps the spellings in one place, so both directions agree.
        if (raw == rawValue(m)) return m;
    }
    return std::nullopt;
}

Json GlobalHotkeyManager::RegistrationFailure::asDictionary() const {
    Json out{{"name", name}, {"key", key}, {"reason", reason}, {"local_fallback", localFallback}};
    // The optional fields are left out rather than written as null. A parse failure, for one, has
    // no status because the system was never asked.
    if (status) out["status"] = *status;
    if (ownerHint) out["owner_hint"] = *ownerHint;
    return out;
}

const std::vector<std::string>& GlobalHotkeyManager::allowedNames() {
    static const std::vector<std::string> names = {
        "capture_all_in_one",  "capture_screen", "capture_window",        "capture_area", "capture_ocr",
        "open_from_clipboard", "open_from_file", "reopen_closed_capture", "show_toolbar", "open_history"};
    return names;
}

std::shared_ptr<GlobalHotkeyManager> GlobalHotkeyManager::make(Collaborators c) {
    // capturesTaken is not checked because dispatch accepts an empty one.
    if (!c.registrar || !c.keyMonitor || !c.menuTracking || !c.keyboard || !c.capture || !c.settings || !c.events ||
        !c.loop) {
        throw std::invalid_argument("GlobalHotkeyManager needs every collaborator");
    }
    std::shared_ptr<GlobalHotkeyManager> manager(new GlobalHotkeyManager(std::move(c)));
    // Must be set before install, which copies self_ into its callbacks; with an empty weak
    // pointer they would all do nothing.
    manager->self_ = manager;
    manager->install();
    return manager;
}

GlobalHotkeyManager::GlobalHotkeyManager(Collaborators c) : c_(std::move(c)) {}

GlobalHotkeyManager::~GlobalHotkeyManager() {
    // The loop may outlive the manager, so the repeating timer has to be cancelled here. The other
    // callbacks fail to lock their weak pointer and return.
    if (pollTimer_) c_.loop->cancel(*pollTimer_);
}

Duration GlobalHotkeyManager::now() const { return c_.loop->now(); }

void GlobalHotkeyManager::install() {
    std::weak_ptr<GlobalHotkeyManager> weak = self_;
    // The press handler: the system gets the read's status back; a press is handled on a later turn.
    const int32_t status = c_.registrar->installHandler([weak, loop = c_.loop](const HotKeyEvent& event) -> int32_t {
        switch (event.kind) {
            case HotKeyEvent::Kind::null: return 0;
            case HotKeyEvent::Kind::unreadable: return event.readStatus;
            case HotKeyEvent::Kind::pressed: break;
        }
        const uint32_t id = event.id.id;
        loop->async([weak, id] {
            if (auto self = weak.lock()) self->handleCarbonHotKey(id);
        });
        return 0;
    });
    // A failure is only logged, and setup goes on so that the local monitor and the menu poll
    // still work.
    if (status != 0) logWarn("Hotkey", "install carbon handler failed status=" + std::to_string(status));

    // While recording, keys are reported as not handled, so the accelerator being typed triggers
    // no binding.
    c_.keyMonitor->install([weak](const InputEvent& event) {
        auto self = weak.lock();
        if (!self || self->isRecording_) return false;
        return self->handleLocalKeyDown(event);
    });

    c_.menuTracking->observe(
        [weak](const MenuTrackingNotice& notice) {
            if (auto self = weak.lock()) self->menuDidBeginTracking(notice);
        },
        [weak](const MenuTrackingNotice& notice) {
            if (auto self = weak.lock()) self->menuDidEndTracking(notice);
        });
}

// The recording test comes first, so a press ignored for that reason does not use up a
// suppression. An id queued before a reload finds no entry, because reloading hands out new ids.
void GlobalHotkeyManager::handleCarbonHotKey(uint32_t id) {
    if (isRecording_) return;
    if (isCarbonHotKeySuppressed(id)) return;
    for (const Entry& e : entries_) {
        if (e.id == id) {
            // Works on a copy because dispatch emits events, and a listener that reloads the
            // settings would destroy the entry being referred to.
            const Entry entry = e;
            dispatch(entry);
            return;
        }
    }
}

// The old registrations go first, so a key that stays in the setting does not collide with its own
// earlier registration. Bindings with an unknown name or an empty key are skipped silently and are
// not counted as failures.
Json GlobalHotkeyManager::reloadFromSettings() {
    unregisterAll();
    Json failures = Json::array();
    const auto& allowed = allowedNames();
    for (const HotkeyBinding& b : hotkeyBindingsFrom(c_.settings->get("hotkeys"))) {
        if (b.key.empty() || std::find(allowed.begin(), allowed.end(), b.name) == allowed.end()) continue;
        const bool allInOne = b.name == "capture_all_in_one";
        // For nine of the ten names the event is the name itself; capture_all_in_one instead
        // raises "do_capture" with the argument "all_in_one".
        const std::string event = allInOne ? "do_capture" : b.name;
        const Json args = allInOne ? Json::array({"all_in_one"}) : Json::array();
        if (auto failure = registerBinding(b.name, b.key, event, args)) failures.push_back(failure->asDictionary());
    }
    currentFailures_ = failures;
    return failures;
}

// Returns nothing on success. A key that cannot be parsed leaves no entry at all, while one the
// system refuses still gets a localOnly entry, so the monitor and the menu poll can match it.
std::optional<GlobalHotkeyManager::RegistrationFailure> GlobalHotkeyManager::registerBinding(const std::string& name,
                                                                                             const std::string& key,
                                                                                             const std::string& event,
                                                                                             const Json& eventArgs) {
    const auto parsed = parseAccelerator(key);
    if (!parsed) {
        logWarn("Hotkey", "parse failed name=" + toScriptString(name) + " key=" + toScriptString(key));
        return RegistrationFailure{name, key, std::nullopt, "parse_failed", std::nullopt, false};
    }
    // The counter is not reset by unregisterAll, so late presses and suppressions of an earlier
    // registration cannot hit a new entry.
    const uint32_t id = nextHotKeyId_++;
    const auto registration = c_.registrar->registerHotKey(parsed->keyCode, parsed->modifiers, {"Qiro", id}, true);
    if (registration.status == HotkeyStatus::ok && registration.handle) {
        entries_.push_back({id, name, registration.handle, RegistrationMode::carbonExclusive, event, eventArgs,
                            parsed->keyCode, parsed->modifiers});
        return std::nullopt;
    }
    // An ok status without a handle counts as a rejection, since there would be nothing to
    // unregister later.
    const int32_t status = registration.status == HotkeyStatus::ok ? HotkeyStatus::systemRejected : registration.status;
    logWarn("Hotkey", "register failed name=" + toScriptString(name) + " key=" + toScriptString(key) +
                          " status=" + std::to_string(status) + ", local fallback only");
    entries_.push_back(
        {id, name, std::nullopt, RegistrationMode::localOnly, event, eventArgs, parsed->keyCode, parsed->modifiers});
    // Other statuses keep "unknown"; -9878, for example, becomes "already_registered".
    std::string reason = "unknown";
    if (status == HotkeyStatus::invalidHotkey) reason = "invalid_hotkey";
    if (status == HotkeyStatus::alreadyRegistered) reason = "already_registered";
    if (status == HotkeyStatus::systemRejected) reason = "system_rejected";
    std::optional<std::string> ownerHint;
    const bool systemScreenshotKey =
        parsed->keyCode == KeyCode::digit3 || parsed->keyCode == KeyCode::digit4 || parsed->keyCode == KeyCode::digit5;
    // The mask must be exactly command and shift, 0x0100 | 0x0200 = 0x0300. Adding control to the
    // same digit gives no hint.
    if (parsed->modifiers == (HotkeyModifier::command | HotkeyModifier::shift) && systemScreenshotKey) {
        ownerHint = "macos_screenshot";
    }
    return RegistrationFailure{name, key, status, reason, ownerHint, true};
}

// The list is emptied before the registrar is called, so entries() shows no half-removed state.
// Entries with localOnly mode have no handle and need no call.
void GlobalHotkeyManager::unregisterAll() {
    std::vector<Entry> removed;
    removed.swap(entries_);
    menuTrackingPressedHotKeyIds_.clear();
    for (const Entry& e : removed) {
        if (e.ref) c_.registrar->unregisterHotKey(*e.ref);
    }
}

bool GlobalHotkeyManager::handleLocalKeyDown(const InputEvent& event) {
    if (event.type != InputEventType::keyDown) return false;
    const Entry* match = entryMatching(event);
    if (!match) return false;
    // A repeat of a held key is reported as handled but dispatches nothing, so holding the key
    // acts once.
    if (!event.isAutoRepeat) {
        const Entry entry = *match;
        dispatch(entry);
    }
    return true;
}

// Modifiers must match exactly, so a binding for command and 2 ignores command, shift and 2. When
// two entries share a combination, the earlier one in the setting wins.
const GlobalHotkeyManager::Entry* GlobalHotkeyManager::entryMatching(const InputEvent& event) const {
    const uint32_t mods = carbonModifiers(event.modifierFlags);
    for (const Entry& e : entries_) {
        if (e.keyCode == event.keyCode && e.modifiers == mods) return &e;
    }
    return nullptr;
}

// Records the time only when it lets a press through. After one at 1.00 s, a press at 1.15 s is
// dropped without extending the wait, and one at 1.20 s passes because the comparison is strict.
bool GlobalHotkeyManager::shouldDispatch(const std::string& name) {
    const Duration t = now();
    if (auto it = lastDispatchAtByName_.find(name); it != lastDispatchAtByName_.end() && t - it->second < kDebounce) {
        return false;
    }
    lastDispatchAtByName_[name] = t;
    return true;
}

void GlobalHotkeyManager::dispatch(const Entry& entry) {
    if (!shouldDispatch(entry.name)) return;
    if (entry.name.starts_with("capture_") && c_.capturesTaken && !c_.capturesTaken()) {
        logInfo("Hotkey", "pressed name=" + entry.name + ": nothing takes captures until a data folder is chosen");
    }
    c_.events->emit("hotkey", Json::array({entry.name}), kNativeConfigs);
    // Follows the general "hotkey" event, so listeners learn the name before the action starts.
    c_.events->emit(entry.event, entry.eventArgs, kNativeConfigs);
}

// Leaves out the binding's own event because the menu path calls the capture port directly;
// sending both could start the capture twice. It shares the debounce with dispatch, and false
// means the caller must not act.
bool GlobalHotkeyManager::emitHotkeyOnly(const Entry& entry) {
    if (!shouldDispatch(entry.name)) return false;
    c_.events->emit("hotkey", Json::array({entry.name}), kNativeConfigs);
    return true;
}

// --- menus ---

void GlobalHotkeyManager::menuDidBeginTracking(const MenuTrackingNotice& notice) {
    if (notice.object != MenuTrackingNotice::Object::menu) return;
    auto menu = notice.menu.lock();
    if (!menu) return;
    // Removing the menu before adding it again keeps it in the list once, so a single end notice
    // is enough to take it out. Expired menus are dropped on the way.
    std::erase_if(trackingMenus_, [&](const std::weak_ptr<Menu>& w) {
        auto m = w.lock();
        return !m || m == menu;
    });
    trackingMenus_.push_back(menu);
    startMenuPolling();
}

void GlobalHotkeyManager::menuDidEndTracking(const MenuTrackingNotice& notice) {
    std::shared_ptr<Menu> menu;
    if (notice.object == MenuTrackingNotice::Object::menu) menu = notice.menu.lock();
    // A notice that names no living menu still prunes expired ones. Polling goes on while another
    // menu, such as a parent, is tracking.
    std::erase_if(trackingMenus_, [&](const std::weak_ptr<Menu>& w) {
        auto m = w.lock();
        return !m || (menu && m == menu);
    });
    if (trackingMenus_.empty()) stopMenuPolling();
}

void GlobalHotkeyManager::startMenuPolling() {
    // Nested menus share one timer; a second would be left running once pollTimer_ was
    // overwritten.
    if (pollTimer_) return;
    std::weak_ptr<GlobalHotkeyManager> weak = self_;
    pollTimer_ = c_.loop->schedule(kPollInterval, kPollInterval, nullptr, [weak] {
        if (auto self = weak.lock()) self->pollMenuTrackingKeys();
    });
}

void GlobalHotkeyManager::stopMenuPolling() {
    if (pollTimer_) c_.loop->cancel(*pollTimer_);
    pollTimer_.reset();
    // A key still marked as held would otherwise be ignored when the next menu opens, since no
    // poll runs in between to see its release.
    menuTrackingPressedHotKeyIds_.clear();
    std::erase_if(trackingMenus_, [](const std::weak_ptr<Menu>& w) { return w.expired(); });
}

// Acts on the change from up to down: the id stays in the pressed set while the key is held and is
// removed on the first tick that finds it up.
void GlobalHotkeyManager::pollMenuTrackingKeys() {
    if (isRecording_) return;
    const uint32_t mods = carbonModifiers(c_.keyboard->modifierFlags());
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Entry entry = entries_[i];
        if (!menuKind(entry.name)) continue;
        // The key-state interface takes 16-bit key codes.
        if (!c_.keyboard->isKeyDown(entry.keyCode & 0xFFFFu)) {
            menuTrackingPressedHotKeyIds_.erase(entry.id);
            continue;
        }
        if (mods != entry.modifiers) continue;
        // Because only the key's release clears the mark, letting go of shift and pressing it
        // again while the key stays down does not trigger a second time.
        if (menuTrackingPressedHotKeyIds_.count(entry.id)) continue;
        menuTrackingPressedHotKeyIds_.insert(entry.id);
        handleMenuTrackingHotKey(entry);
        // Handling may also have changed the entries or stopped the poll, so the loop must not go
        // on.
        return;  // one press per tick
    }
}

void GlobalHotkeyManager::handleMenuTrackingHotKey(const Entry& entry) {
    // Both suppressions are set before anything else, even for a press the debounce then drops,
    // because the system's late press and the menu item may still follow.
    suppressCarbonHotKey(entry.id);
    suppressMenuEquivalent(entry.name, entry.keyCode, entry.modifiers);
    auto capture = c_.capture;
    MainLoop* loop = c_.loop;
    if (entry.name == "capture_screen") {
        if (!emitHotkeyOnly(entry)) return;
        // The capture is requested while the menus are still open; closing them first would take
        // them off the screen.
        capture->captureDuringMenuTracking();
        closeTrackingMenus();
    } else if (entry.name == "capture_area" || entry.name == "capture_all_in_one") {
        if (!emitHotkeyOnly(entry)) return;
        // The snapshot is taken before the menus close and handed to the capture, which starts on
        // a later turn. The lambda owns its copy and the port, so it does not depend on the
        // manager still existing.
        auto snapshot = takePreFreezeSnapshot();
        closeTrackingMenus();
        const CaptureType type = entry.name == "capture_area" ? CaptureType::area : CaptureType::allInOne;
        loop->async([capture, type, snapshot] { capture->runCapture(type, false, snapshot); });
    } else if (entry.name == "capture_ocr") {
        if (!emitHotkeyOnly(entry)) return;
        closeTrackingMenus();
        loop->async([capture] { capture->runOCRCapture(false); });
    } else if (entry.name == "capture_window") {
        closeTrackingMenus();
        std::weak_ptr<GlobalHotkeyManager> weak = self_;
        // This kind goes through the normal dispatch, so the debounce is applied there and
        // emitHotkeyOnly must not be called first, or its fresh time would block this dispatch.
        loop->async([weak, entry] {
            if (auto self = weak.lock()) self->dispatch(entry);
        });
    }
}

void GlobalHotkeyManager::suppressCarbonHotKey(uint32_t id) {
    const Duration t = now();
    // Expired records are cleared on each use, which keeps the table small without a timer. A
    // press handled at 10 s is swallowed until just before 15 s.
    std::erase_if(suppressedCarbonHotKeyIds_, [t](const auto& kv) { return kv.second <= t; });
    suppressedCarbonHotKeyIds_[id] = t + kSuppression;
}

void GlobalHotkeyManager::suppressMenuEquivalent(const std::string& kind, uint32_t keyCode, uint32_t modifiers) {
    const Duration t = now();
    std::erase_if(suppressedMenuEquivalentKeys_, [t](const auto& kv) { return kv.second.deadline <= t; });
    const MenuKind* k = menuKind(kind);
    if (!k) return;
    // Keyed by the action, for example "do_capture", U+001F, "all_in_one". The key code and
    // modifiers are kept so that a mouse click on the same item is not mistaken for the press.
    suppressedMenuEquivalentKeys_[menuSuppressionKey(k->menuEvent, menuArgs(*k))] = {t + kSuppression, keyCode,
                                                                                     modifiers};
}

// Nothing is returned without screen access or after an error; the caller then still starts the
// capture, just without a snapshot.
std::optional<PreFreezeSnapshot> GlobalHotkeyManager::takePreFreezeSnapshot() {
    if (!c_.capture->screenCaptureAccessGranted()) return std::nullopt;
    auto outcome = c_.capture->capturePreFreezeSnapshot();
    if (auto* error = std::get_if<Error>(&outcome)) {
        logWarn("Hotkey", "menu tracking prefreeze failed: " + error->description);
        return std::nullopt;
    }
    return std::get<PreFreezeSnapshot>(outcome);
}

void GlobalHotkeyManager::closeTrackingMenus() {
    std::vector<std::shared_ptr<Menu>> menus;
    for (const auto& w : trackingMenus_) {
        if (auto m = w.lock()) menus.push_back(std::move(m));
    }
    // The shared state is cleared before any menu is cancelled, because cancelling can bring end
    // notices that edit trackingMenus_. The local list keeps the menus alive meanwhile.
    stopMenuPolling();
    trackingMenus_.clear();
    for (const auto& m : menus) c_.menuTracking->cancelTracking(m);
}

// Not a plain query: a hit removes the record, so one handled press swallows one late press and
// the next one works again.
bool GlobalHotkeyManager::isCarbonHotKeySuppressed(uint32_t id) {
    const Duration t = now();
    std::erase_if(suppressedCarbonHotKeyIds_, [t](const auto& kv) { return kv.second <= t; });
    auto it = suppressedCarbonHotKeyIds_.find(id);
    if (it == suppressedCarbonHotKeyIds_.end()) return false;
    suppressedCarbonHotKeyIds_.erase(it);
    // The refreshed time makes the debounce drop any other path's dispatch of the name for 0.2 s.
    for (const Entry& e : entries_) {
        if (e.id == id) {
            lastDispatchAtByName_[e.name] = t;
            break;
        }
    }
    return true;
}

std::string GlobalHotkeyManager::menuSuppressionKey(const std::string& event, const Json& args) {
    std::string key = event + '\x1f';
    if (args.is_array() && !args.empty()) {
        const Json& first = args.front();
        // Replacing invalid UTF-8 stops dump from throwing. Without arguments the key simply ends
        // in the separator, as "to_capture_area" does, and further arguments are ignored.
        key +=
            first.is_string() ? first.get<std::string>() : first.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
    return key;
}

bool GlobalHotkeyManager::consumeMenuEquivalentSuppression(const std::string& event, const Json& args,
                                                           const std::optional<InputEvent>& currentEvent) {
    const Duration t = now();
    std::erase_if(suppressedMenuEquivalentKeys_, [t](const auto& kv) { return kv.second.deadline <= t; });
    auto it = suppressedMenuEquivalentKeys_.find(menuSuppressionKey(event, args));
    if (it == suppressedMenuEquivalentKeys_.end()) return false;
    const MenuEquivalentSuppression& s = it->second;
    // A mouse choice or a different key returns false and leaves the record in place, so the real
    // key press can still be swallowed before the deadline.
    if (isKeyDown(currentEvent) && currentEvent->keyCode == s.keyCode &&
        carbonModifiers(currentEvent->modifierFlags) == s.modifiers) {
        suppressedMenuEquivalentKeys_.erase(it);
        return true;
    }
    return false;
}

void GlobalHotkeyManager::suppressPressOfChosenMenuItem(const std::string& bindingName,
                                                        const std::optional<InputEvent>& currentEvent) {
    // An item chosen with the mouse has no hot-key press to hold back.
    if (!isKeyDown(currentEvent)) return;
    const uint32_t mods = carbonModifiers(currentEvent->modifierFlags);
    for (const Entry& e : entries_) {
        if (e.name == bindingName && e.keyCode == currentEvent->keyCode && e.modifiers == mods) {
            suppressCarbonHotKey(e.id);
            // Marks the key as already held, so a running poll skips it until it is released.
            menuTrackingPressedHotKeyIds_.insert(e.id);
            return;
        }
    }
}

}  // namespace qiro
