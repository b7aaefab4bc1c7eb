#pragma once
// Launch at login through an XDG autostart entry: "qiro.desktop" in $XDG_CONFIG_HOME/autostart (else
// ~/.config/autostart). The item is on while our entry exists and is not marked Hidden=true.
#include "platform/Environment.h"
#include "platform/LoginItem.h"

#include <filesystem>
#include <string>

namespace qiro {

class XdgAutostartLoginItem final : public LoginItem {
public:
    static constexpr const char* kEntryName = "qiro.desktop";

    // `executable` is the program the entry starts (an absolute path).
    XdgAutostartLoginItem(std::filesystem::path autostartDir, std::filesystem::path executable);

    // $XDG_CONFIG_HOME/autostart when that variable holds an absolute path, else <home>/.config/autostart.
    static std::filesystem::path autostartDirectory(const Environment& env);
    // The running program's real path (symbolic links resolved); empty when it cannot be read.
    static std::filesystem::path currentExecutable();
    // The Exec value that runs `program` with no arguments: the path quoted and escaped for a desktop entry.
    static std::string execValue(const std::string& program);

    bool isEnabled() const override;
    // Writes the entry atomically (creating the folder); throws ErrorException on failure.
    void registerItem() override;
    // Removes the entry (absent is fine); throws ErrorException on failure.
    void unregisterItem() override;

    std::filesystem::path entryPath() const { return dir_ / kEntryName; }

private:
    std::filesystem::path dir_;
    std::filesystem::path executable_;
};

}  // namespace qiro
