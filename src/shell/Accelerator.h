#pragma once
// Text accelerators such as "Ctrl+Shift+2" (the "hotkeys" setting) and their two readings: the hot-key reading
// (logical key code and hot-key modifier mask) and the menu reading (a key-equivalent character and menu modifier
// flags). Both split the text at "+" grapheme clusters, trim space separators and tabs around each piece and
// compare pieces against the modifier words case-insensitively (root locale, whatever the process locale is).
#include "core/Json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// The modifier mask of registered hot keys.
namespace HotkeyModifier {
inline constexpr uint32_t command = 0x0100;
inline constexpr uint32_t shift = 0x0200;
inline constexpr uint32_t option = 0x0800;
inline constexpr uint32_t control = 0x1000;
}  // namespace HotkeyModifier

// One element of the "hotkeys" setting.
struct HotkeyBinding {
    std::string name;
    std::string key;  // empty: no hot key
    bool operator==(const HotkeyBinding&) const = default;
};

// The setting's elements: an array of objects, else empty; an element without a text name is dropped, a missing
// or non-text key counts as empty.
std::vector<HotkeyBinding> hotkeyBindingsFrom(const std::optional<Json>& setting);

struct HotkeyCombination {
    uint32_t keyCode = 0;
    uint32_t modifiers = 0;
    bool operator==(const HotkeyCombination&) const = default;
};

struct MenuKeyEquivalent {
    std::string keyEquivalent;  // one grapheme cluster, UTF-8
    uint32_t modifierMask = 0;  // ModifierKey flags
    bool operator==(const MenuKeyEquivalent&) const = default;
};

// The hot-key reading: the last key token decides; nothing when there is none or it names no key.
std::optional<HotkeyCombination> parseAccelerator(std::string_view key);
// One key name: a single letter (upper-cased, A to Z), a single character whose numeric value is a whole number
// 0 to 9, or one of the words plus, equal, minus, comma, period, slash.
std::optional<uint32_t> keyCodeForKeyName(std::string_view name);
// The menu reading: the last accepted key token (a word above, or any single character, lower-cased).
std::optional<MenuKeyEquivalent> parseHotkeyString(std::string_view key);
// Menu modifier flags to the hot-key mask; caps lock, keypad, function and device bits are ignored.
uint32_t carbonModifiers(uint32_t eventFlags);

}  // namespace qiro
