#pragma once
// Per-user folders: the data home that holds the base folder, and the user's standard folders.
#include <filesystem>
#include <optional>

namespace qiro {

class UserFolders {
public:
    virtual ~UserFolders() = default;
    // Stands in for the Application Support folder: $XDG_DATA_HOME, else ~/.local/share. Nothing when unknown.
    virtual std::optional<std::filesystem::path> applicationSupport() const = 0;
    // The user's Downloads folder (XDG user dirs, else ~/Downloads). Nothing when unknown.
    virtual std::optional<std::filesystem::path> downloads() const = 0;
    // The user's Desktop and Pictures folders (XDG user dirs, else ~/Desktop, ~/Pictures). Nothing when unknown.
    virtual std::optional<std::filesystem::path> desktop() const = 0;
    virtual std::optional<std::filesystem::path> pictures() const = 0;
    // The user's home folder.
    virtual std::filesystem::path home() const = 0;
};

}  // namespace qiro
