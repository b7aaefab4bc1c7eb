// Feeds arbitrary bytes to both readings of an accelerator. Nothing may crash; a hot-key reading names one of the
// logical letter, digit or punctuation keys with only the four modifier bits, and a menu reading gives one
// non-empty, valid UTF-8 key equivalent with only the four menu modifier flags.
#include "shell/Accelerator.h"
#include "core/Json.h"
#include "platform/Menu.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto hotkey = qiro::parseAccelerator(text)) {
        if (hotkey->keyCode > 47 || (hotkey->modifiers & ~0x1B00u) != 0) __builtin_trap();
    }
    if (auto menu = qiro::parseHotkeyString(text)) {
        if (menu->keyEquivalent.empty() || !qiro::isValidUtf8(menu->keyEquivalent)) __builtin_trap();
        const uint32_t allowed = qiro::ModifierKey::shift | qiro::ModifierKey::control | qiro::ModifierKey::option |
                                 qiro::ModifierKey::command;
        if ((menu->modifierMask & ~allowed) != 0) __builtin_trap();
    }
    return 0;
}
