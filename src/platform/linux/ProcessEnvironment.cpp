/*
 * Looks up environment variables through the C library and derives the user's folders from them.
 * The folder methods read the environment through the object they were given, which they hold by
 * reference, so it must outlive them. Downloads, desktop and pictures share one lookup and differ
 * only in key and fallback name. Nothing is cached here, so a changed variable or user-dirs.dirs
 * shows at the next call.
 */
#include "platform/linux/ProcessEnvironment.h"

#include "core/FileIO.h"

#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace qiro {

std::optional<std::string> ProcessEnvironment::get(const std::string& name) const {
    const char* v = std::getenv(name.c_str());
    // An unset variable gives nothing, while one set to "" gives an empty string; callers that
    // treat both alike must test for it.
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string ProcessEnvironment::homeDirectory() const {
    // An empty HOME counts as unset, and the password database entry of the real user id is asked
    // next.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string ProcessEnvironment::temporaryDirectory() const {
    // A relative TMPDIR is passed over, since its meaning would change with the working directory.
    if (const char* t = std::getenv("TMPDIR"); t && *t == '/') return t;
    return "/tmp";
}

std::filesystem::path XdgUserFolders::home() const { return env_.homeDirectory(); }

std::optional<std::filesystem::path> XdgUserFolders::applicationSupport() const {
    // XDG asks that a relative value be ignored.
    if (auto v = env_.get("XDG_DATA_HOME"); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
    const auto h = env_.homeDirectory();
    if (h.empty()) return std::nullopt;
    return std::filesystem::path(h) / ".local" / "share";
}

std::optional<std::filesystem::path> XdgUserFolders::userDir(const std::string& key, const char* fallback) const {
    const std::filesystem::path homeDir = env_.homeDirectory();
    std::filesystem::path config = homeDir / ".config";
    if (auto v = env_.get("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') config = *v;
    // user-dirs.dirs lines look like XDG_DOWNLOAD_DIR="$HOME/Downloads"; a folder equal to home means unset.
    if (auto text = readWholeFile(config / "user-dirs.dirs")) {
        std::istringstream in(*text);
        std::string line;
        const std::string prefix = key + "=\"";
        while (std::getline(in, line)) {
            // The key must start the line, so commented and indented assignments are skipped.
            if (line.rfind(prefix, 0) != 0) continue;
            const auto end = line.find('"', prefix.size());
            if (end == std::string::npos) continue;
            std::string value = line.substr(prefix.size(), end - prefix.size());
            // "$HOME" is 5 characters: with home /home/u, "$HOME/Music" becomes "/home/u/Music".
            if (value.rfind("$HOME", 0) == 0) value = homeDir.string() + value.substr(5);
            // A value that fails here does not end the search; a later line with the same key can
            // still supply the folder.
            if (!value.empty() && value[0] == '/' && value != homeDir.string() && value != homeDir.string() + "/")
                return std::filesystem::path(value);
        }
    }
    if (homeDir.empty()) return std::nullopt;
    return homeDir / fallback;
}

std::optional<std::filesystem::path> XdgUserFolders::downloads() const { return userDir("XDG_DOWNLOAD_DIR", "Downloads"); }

std::optional<std::filesystem::path> XdgUserFolders::desktop() const { return userDir("XDG_DESKTOP_DIR", "Desktop"); }

std::optional<std::filesystem::path> XdgUserFolders::pictures() const {
    return userDir("XDG_PICTURES_DIR", "Pictures");
}

}  // namespace qiro
