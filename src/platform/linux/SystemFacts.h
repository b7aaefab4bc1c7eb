#pragma once
// What the update check says about this machine: its name, the system's human-readable version and the user's
// locale, read from the usual Linux places.
#include "platform/Environment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// The value of `key` in a shell-style KEY=value file (/etc/os-release, /etc/machine-info): unquoted, or in single
// or double quotes (backslash escapes inside double quotes). Nothing when the key is absent.
std::optional<std::string> shellAssignmentValue(std::string_view text, std::string_view key);

// PRETTY_HOSTNAME of the machine-info text, else the host name, each trimmed; "Mac" when both are empty.
std::string machineNameFrom(const std::optional<std::string>& machineInfoText,
                            const std::optional<std::string>& hostName);
// The same, read from /etc/machine-info and gethostname.
std::string linuxMachineName(const std::filesystem::path& machineInfo = "/etc/machine-info");

// PRETTY_NAME of /etc/os-release (else /usr/lib/os-release); "Linux" when neither has one.
std::string linuxSystemVersion(const std::filesystem::path& osRelease = "/etc/os-release",
                               const std::filesystem::path& fallback = "/usr/lib/os-release");

// The first non-empty of LC_ALL, LC_MESSAGES and LANG without its codeset and modifier ("de_DE.UTF-8@euro" gives
// "de_DE"); "en_US" for C, POSIX or none.
std::string localeIdentifierFrom(const Environment& env);

}  // namespace qiro
