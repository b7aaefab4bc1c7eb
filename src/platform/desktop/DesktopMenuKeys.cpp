/*
 * Translates a menu item's title and key equivalent into the label and accelerator that GTK menus
 * expect.
 */
#include "platform/desktop/DesktopMenuKeys.h"

#include <gtk/gtk.h>

namespace qiro {

std::string literalMenuLabel(const std::string& title) {
    std::string out;
    for (char c : title) {
        // GTK takes one underscore as a mnemonic mark and two as a literal one: save_as becomes
        // save__as.
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

std::optional<MenuAccelerator> menuAccelerator(const MenuItem& item) {
    const std::string& key = item.keyEquivalent();
    if (key.empty() || !g_utf8_validate(key.c_str(), static_cast<gssize>(key.size()), nullptr)) return std::nullopt;
    const gunichar c = g_utf8_get_char(key.c_str());
    // One character only: a cluster of several code points names no single key.
    if (g_utf8_next_char(key.c_str()) != key.c_str() + key.size()) return std::nullopt;
    // Shift travels in the mask alone: S with command and shift becomes the key value of s with
    // Control and Shift.
    const guint keyval = gdk_keyval_to_lower(gdk_unicode_to_keyval(c));
    if (keyval == 0) return std::nullopt;
    const uint32_t mask = item.modifierMask();
    unsigned modifiers = 0;
    if (mask & (ModifierKey::command | ModifierKey::control)) modifiers |= GDK_CONTROL_MASK;
    if (mask & ModifierKey::option) modifiers |= GDK_MOD1_MASK;
    if (mask & ModifierKey::shift) modifiers |= GDK_SHIFT_MASK;
    return MenuAccelerator{keyval, modifiers};
}

}  // namespace qiro
