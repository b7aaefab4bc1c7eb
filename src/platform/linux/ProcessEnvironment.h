#pragma once
#include "platform/Environment.h"
#include "platform/UserFolders.h"

namespace qiro {

// The real process environment.
class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> get(const std::string& name) const override;
    std::string homeDirectory() const override;
    std::string temporaryDirectory() const override;
};

// XDG folders of the user: $XDG_DATA_HOME (else ~/.local/share) and the XDG Downloads folder.
class XdgUserFolders final : public UserFolders {
public:
    explicit XdgUserFolders(const Environment& env) : env_(env) {}
    std::optional<std::filesystem::path> applicationSupport() const override;
    std::optional<std::filesystem::path> downloads() const override;
    std::optional<std::filesystem::path> desktop() const override;
    std::optional<std::filesystem::path> pictures() const override;
    std::filesystem::path home() const override;

private:
    // The folder user-dirs.dirs names under `key` (XDG_DOWNLOAD_DIR, ...), else `fallback` in the home folder.
    std::optional<std::filesystem::path> userDir(const std::string& key, const char* fallback) const;

    const Environment& env_;
};

}  // namespace qiro
