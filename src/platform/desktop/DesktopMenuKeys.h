#pragma once
// How the host's menu items read in GTK: titles as literal labels, key equivalents as GTK accelerators. Menu key
// equivalents take Control for the command modifier (Super stays for global hot keys), so command and control both
// become Control; option is Alt (Mod1).
#include "platform/Menu.h"

#include <optional>
#include <string>

namespace qiro {

struct MenuAccelerator {
    unsigned keyval = 0;     // a GDK key value
    unsigned modifiers = 0;  // GdkModifierType bits
    bool operator==(const MenuAccelerator&) const = default;
};

// The title with GTK's mnemonic marker ("_") doubled, so it shows as written.
std::string literalMenuLabel(const std::string& title);
// The accelerator of an item's key equivalent (one character; letters lower-cased), or nothing.
std::optional<MenuAccelerator> menuAccelerator(const MenuItem& item);

}  // namespace qiro
