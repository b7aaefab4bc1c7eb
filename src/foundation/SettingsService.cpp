/*
 * Keeps preferences as stored values over a static table of defaults. Reads run through syncResult
 * and writes through barrierSyncResult on the store's queue, and events are sent after the write
 * has returned. Defaults are not written to the store; get and getAll add them at read time. The
 * typed getters build on get, so a stored value of the wrong type gives the caller's fallback, not
 * the built-in default.
 */
#include "foundation/SettingsService.h"

#include "foundation/PathService.h"

#include <cmath>
#include <vector>

namespace qiro {

namespace {

// The five flags are positional and all bool, so a swapped pair at a call would compile unnoticed;
// keep the order of the parameters and the keys in step.
Json buttonActions(bool copy, bool save, bool openDir, bool closeWindow, bool compress) {
    return Json{{"copy_to_clipboard", copy},
                {"save_to_disk", save},
                {"open_dir", openDir},
                {"close_window", closeWindow},
                {"compress_or_convert", compress}};
}

}  // namespace

SettingsService::SettingsService(const std::filesystem::path& userDataDir, std::shared_ptr<EventSink> events)
    : db_(std::make_unique<JsonDictDb>(userDataDir / PathService::kSettingsStoreDir)), events_(std::move(events)) {}

// Built once on first use and shared by reference. An empty "key" still makes an entry, so actions
// without a shortcut are listed as well. The array order is the order in which mergeHotkeys
// appends missing entries.
const Json& SettingsService::defaultHotkeys() {
    static const Json table = [] {
        const std::pair<const char*, const char*> entries[] = {
            {"capture_all_in_one", "Ctrl+Shift+1"},
            {"capture_screen", "Ctrl+Shift+2"},
            {"capture_window", "Ctrl+Shift+3"},
            {"capture_area", "Ctrl+Shift+4"},
            {"capture_ocr", ""},
            {"open_from_clipboard", ""},
            {"open_from_file", ""},
            {"reopen_closed_capture", ""},
            {"show_toolbar", ""},
            {"open_history", ""},
            {"copy", "Shift+CommandOrControl+C"},
            {"save", "CommandOrControl+S"},
            {"pin_to_top", "CommandOrControl+T"},
            {"crop_shadow", ""},
        };
        Json list = Json::array();
        for (const auto& [name, key] : entries) list.push_back(Json{{"name", name}, {"key", key}});
        return list;
    }();
    return table;
}

const Json& SettingsService::defaults() {
    static const Json table = [] {
        Json d = Json::object();
        d["locale"] = "zh";
        d["theme"] = "system";
        d["accent_color"] = "blue";
        // Empty means no choice was made; PathService::baseDataDir then uses the default folder.
        d["base_data_dir"] = "";
        d["export_location"] = "";
        d["close_current_editor_when_capture_from_editor_menu"] = true;
        d["hide_dock_icon"] = false;
        d["use_small_toolbar"] = false;
        d["auto_delete_history_before_days"] = 30;
        d["history_only_copied_or_saved"] = false;
        d["show_toolbar_on_startup"] = true;
        d["save_to_clipboard_after_capture"] = false;
        d["open_editor_after_capture"] = true;
        d["auto_update"] = true;
        d["keep_cursor_in_screenshots"] = false;
        d["play_sound_when_capture"] = true;
        d["editor_auto_add_border"] = false;
        d["editor_auto_border_color"] = "#999999";
        d["auto_hide_docker_icon"] = false;
        d["default_mark_color"] = "#ff45b5";
        d["show_logo"] = true;
        d["auto_crop_shadow"] = false;
        d["hotkeys"] = defaultHotkeys();
        d["copy_button_actions"] = buttonActions(true, false, false, false, false);
        // By position: copy, save, open the folder and close the window are on, compress or
        // convert is off.
        d["save_button_actions"] = buttonActions(true, true, true, true, false);
        d["compress_options"] = Json{{"level", 5}, {"format", "png"}};
        d["arrow_default_sub_type"] = "thin_arrow";
        d["line_default_sub_type"] = "";
        d["rectangle_default_sub_type"] = "";
        d["ellipse_default_sub_type"] = "";
        d["annotation_default_sub_type"] = "classic";
        d["annotation_handwritten_font"] = "";
        return d;
    }();
    return table;
}

std::optional<Json> SettingsService::get(const std::string& key) const {
    auto stored = db_->queue().syncResult([&] { return db_->get(dictName, key); });
    // This tests whether a value is present, not what it holds: a stored null or false is returned
    // and hides the default.
    if (stored) return stored;
    const Json& d = defaults();
    if (auto it = d.find(key); it != d.end()) return *it;
    return std::nullopt;
}

bool SettingsService::set(const std::string& key, const Json& value) {
    const bool written = db_->queue().barrierSyncResult([&] { return db_->set(dictName, key, value); });
    // Sent outside the barrier block, so a listener that reads a setting in response does not do
    // so from within the write.
    if (events_) events_->broadcastSettingsUpdated({key});
    return written;
}

bool SettingsService::update(const Json& patch) {
    const bool written = db_->queue().barrierSyncResult([&] { return db_->merge(dictName, patch); });
    std::vector<std::string> keys;
    // For a patch that is not an object there are no keys to collect, and the event goes out with
    // an empty list.
    if (patch.is_object()) {
        for (auto it = patch.begin(); it != patch.end(); ++it) keys.push_back(it.key());
    }
    if (events_) events_->broadcastSettingsUpdated(keys);
    return written;
}

Json SettingsService::getAll() const {
    // A copy, because defaults() returns the shared table and the overlay must not alter it.
    // Stored keys that have no default are added as well.
    Json all = defaults();
    Json stored = db_->queue().syncResult([&] { return db_->readAll(dictName); });
    for (auto it = stored.begin(); it != stored.end(); ++it) all[it.key()] = it.value();

    std::optional<Json> hotkeys;
    if (const Json& h = all["hotkeys"]; h.is_array()) {
        bool allObjects = true;
        // One entry that is not an object rejects the whole stored list; hotkeys then stays empty
        // and mergeHotkeys returns the plain defaults.
        for (const auto& e : h) allObjects = allObjects && e.is_object();
        if (allObjects) hotkeys = h;
    }
    all["hotkeys"] = mergeHotkeys(hotkeys);
    return all;
}

std::string SettingsService::getString(const std::string& key, const std::string& fallback) const {
    auto v = get(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool SettingsService::getBool(const std::string& key, bool fallback) const {
    auto v = get(key);
    if (!v) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_integer()) {
        const auto n = v->get<int64_t>();
        // Only 0 and 1 pass: a stored 2 gives the fallback, and so does 1.0, which is a float and
        // not an integer.
        if (n == 0 || n == 1) return n == 1;
    }
    return fallback;
}

int64_t SettingsService::getInt(const std::string& key, int64_t fallback) const {
    auto v = get(key);
    if (!v) return fallback;
    // This must come before the is_number_integer test, which is also true for unsigned numbers. A
    // value above INT64_MAX would turn negative in the conversion, so it gives the fallback.
    if (v->is_number_unsigned()) {
        const auto n = v->get<uint64_t>();
        return n <= static_cast<uint64_t>(INT64_MAX) ? static_cast<int64_t>(n) : fallback;
    }
    if (v->is_number_integer()) return v->get<int64_t>();
    // 30.0 is read as 30, while 30.5 gives the fallback.
    if (v->is_number_float()) {
        const double d = v->get<double>();
        // Exactly representable integers only (2^63 itself is out of range).
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<int64_t>(d);
    }
    return fallback;
}

// Entries are matched by name alone, so a hot key the user emptied stays empty. A stored list
// holding just "copy" comes back with that entry first, followed by the other 13 defaults.
Json SettingsService::mergeHotkeys(const std::optional<Json>& list) {
    if (!list || !list->is_array() || list->empty()) return defaultHotkeys();
    const std::set<std::string> names = hotkeyNames(*list);
    // The stored entries are kept untouched, including duplicates and entries without a usable
    // name.
    Json merged = *list;
    for (const auto& entry : defaultHotkeys()) {
        if (!names.count(entry["name"].get<std::string>())) merged.push_back(entry);
    }
    return merged;
}

std::set<std::string> SettingsService::hotkeyNames(const Json& list) {
    std::set<std::string> names;
    if (!list.is_array()) return names;
    // An entry without a text name adds nothing to the set, so it cannot keep a default from being
    // appended.
    for (const auto& entry : list) {
        if (!entry.is_object()) continue;
        if (auto it = entry.find("name"); it != entry.end() && it->is_string()) names.insert(it->get<std::string>());
    }
    return names;
}

}  // namespace qiro
