/*
 * Turns a menu tree into text lines, depth first, so a test can compare a whole menu with a list
 * of strings; the one-argument describeMenu starts the recursion that the other carries out.
 */
#pragma once
// One line per item: "title|key|modifiers|image|on/off", "---" for a separator; submenus indented below their item.
#include "platform/Menu.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qiro::test {

inline std::string modifierText(uint32_t mask) {
    std::string out;
    if (mask & ModifierKey::control) out += "ctrl ";
    if (mask & ModifierKey::option) out += "opt ";
    if (mask & ModifierKey::shift) out += "shift ";
    if (mask & ModifierKey::command) out += "cmd ";
    // Drops the trailing space; pop_back on an empty string would be undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

inline void describeMenu(const Menu& menu, std::vector<std::string>& out, const std::string& indent = "") {
    for (const auto& item : menu.items()) {
        if (item->isSeparator()) {
            out.push_back(indent + "---");
            continue;
        }
        // The action invoke adds nothing, while any other, even an empty one, adds a bar and its
        // name.
        out.push_back(indent + item->title() + "|" + item->keyEquivalent() + "|" + modifierText(item->modifierMask()) +
                      "|" + item->imageName() + "|" + (item->isEnabled() ? "on" : "off") +
                      (item->action() == "invoke" ? "" : "|" + item->action()));
        if (item->submenu()) describeMenu(*item->submenu(), out, indent + "  ");
    }
}

inline std::vector<std::string> describeMenu(const Menu& menu) {
    std::vector<std::string> out;
    describeMenu(menu, out);
    return out;
}

}  // namespace qiro::test
