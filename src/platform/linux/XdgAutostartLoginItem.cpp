/*
 * Turns launching at login on and off through a desktop entry in the XDG autostart folder. The
 * entry file is the only state: registering writes it whole, unregistering deletes it, and the
 * enabled check reads it afresh each time, so edits made by other programs are noticed.
 */
#include "platform/linux/XdgAutostartLoginItem.h"

#include "core/Error.h"
#include "core/FileIO.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <unistd.h>

namespace qiro {

namespace {

std::string trim(std::string s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

}  // namespace

XdgAutostartLoginItem::XdgAutostartLoginItem(std::filesystem::path autostartDir, std::filesystem::path executable)
    : dir_(std::move(autostartDir)), executable_(std::move(executable)) {}

// With XDG_CONFIG_HOME set to "/home/u/cfg" the result is "/home/u/cfg/autostart"; unset, empty or
// relative, it falls back to ".config/autostart" under the home directory.
std::filesystem::path XdgAutostartLoginItem::autostartDirectory(const Environment& env) {
    // XDG asks that a relative value be ignored.
    if (auto v = env.get("XDG_CONFIG_HOME"); v && !v->empty() && (*v)[0] == '/') {
        return std::filesystem::path(*v) / "autostart";
    }
    return std::filesystem::path(env.homeDirectory()) / ".config" / "autostart";
}

// Given a null buffer, realpath allocates the result, which must be released with free. Failure
// gives an empty path, which registerItem refuses.
std::filesystem::path XdgAutostartLoginItem::currentExecutable() {
    char* resolved = ::realpath("/proc/self/exe", nullptr);
    if (!resolved) return {};
    std::filesystem::path path(resolved);
    std::free(resolved);
    return path;
}

// The two passes must run in this order, because the second also doubles the backslashes added by
// the first. A `$` becomes `\$` and then `\\$`; a single backslash ends up as four.
std::string XdgAutostartLoginItem::execValue(const std::string& program) {
    // Exec quoting: inside double quotes, '"', '`', '$' and '\' take a backslash; '%' is written "%%" (field
    // codes). The value is then a string value, whose own escapes double every backslash and spell out
    // control characters.
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// A missing entry means disabled. A present one counts as enabled unless its [Desktop Entry] group
// has Hidden set to exactly "true"; the same key in another group is ignored.
bool XdgAutostartLoginItem::isEnabled() const {
    auto text = readWholeFile(entryPath());
    if (!text) return false;
    std::istringstream in(*text);
    std::string line;
    bool inEntryGroup = false;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        if (trim(line.substr(0, eq)) == "Hidden" && trim(line.substr(eq + 1)) == "true") return false;
    }
    return true;
}

// Replaces the whole entry, so a Hidden=true left by an earlier edit disappears and the item is
// enabled again. A folder that already exists is not an error.
void XdgAutostartLoginItem::registerItem() {
    if (executable_.empty() || !executable_.is_absolute()) {
        throwError("LaunchAtLogin", -1, "the program's path is unknown");
    }
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) throw ErrorException(Error::fromErrno(ec.value(), "cannot create " + dir_.string()));
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=Qiro\n"
                              "Exec=" + execValue(executable_.string()) + "\n"
                              "Terminal=false\n";
    writeFileAtomically(entryPath(), entry);
}

void XdgAutostartLoginItem::unregisterItem() {
    // An entry that is already gone counts as success, so unregistering twice is harmless.
    if (::unlink(entryPath().c_str()) != 0 && errno != ENOENT) {
        throw ErrorException(Error::fromErrno(errno, "cannot remove " + entryPath().string()));
    }
}

}  // namespace qiro
