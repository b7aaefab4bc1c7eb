/*
 * Finds a machine name, a system version and a locale from small text files, the host name and
 * environment variables. Reading is kept apart from deciding: linuxMachineName gathers the inputs
 * and machineNameFrom chooses among them without touching the system. Machine name and version
 * both go through the same size-capped reader and shell-style assignment parser. A missing or
 * blank source passes on to the next one, and a fixed string ends each chain, so the results are
 * not empty.
 */
#include "platform/linux/SystemFacts.h"

#include "core/FileIO.h"

#include <unistd.h>

#include <climits>

namespace qiro {

namespace {

// The files read here are small; anything larger is not one of them.
constexpr size_t kFactFileLimit = 64 * 1024;

std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::string> readSmallFile(const std::filesystem::path& file) {
    std::error_code ec;
    // The type is tested first, so a pipe or device is not opened, which could block. A failed
    // file_size returns the largest value and is refused too.
    if (!std::filesystem::is_regular_file(file, ec) || std::filesystem::file_size(file, ec) > kFactFileLimit || ec) {
        return std::nullopt;
    }
    return readWholeFile(file);
}

std::string unquoted(std::string_view text) {
    // The trimmed copy needs a name of its own because `raw` points into it.
    const std::string owned = trimmed(text);
    const std::string_view raw = owned;
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // Nothing is unescaped between single quotes.
    if (raw.size() >= 2 && raw.front() == '\'' && raw.back() == '\'') return std::string(raw.substr(1, raw.size() - 2));
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
        std::string out;
        const auto inner = raw.substr(1, raw.size() - 2);
        for (size_t i = 0; i < inner.size(); ++i) {
            // A backslash yields the character after it, so a\"b gives a"b; one at the very end
            // stands for itself.
            if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
            out.push_back(inner[i]);
        }
        return out;
    }
    return std::string(raw);
}

}  // namespace

std::optional<std::string> shellAssignmentValue(std::string_view text, std::string_view key) {
    std::optional<std::string> value;
    size_t at = 0;
    while (at < text.size()) {
        // The last line may lack a newline: `end` is then the text size, and `at` moves past it
        // and ends the loop.
        const auto end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos || line[start] == '#') continue;
        line.remove_prefix(start);
        // The '=' must follow the key directly, so NAME matches neither NAMES=x nor PRETTY_NAME=x.
        if (line.substr(0, key.size()) == key && line.size() > key.size() && line[key.size()] == '=') {
            value = unquoted(line.substr(key.size() + 1));  // the last assignment wins, as in a shell
        }
    }
    return value;
}

std::string machineNameFrom(const std::optional<std::string>& machineInfoText,
                            const std::optional<std::string>& hostName) {
    if (machineInfoText) {
        if (auto pretty = shellAssignmentValue(*machineInfoText, "PRETTY_HOSTNAME")) {
            if (auto name = trimmed(*pretty); !name.empty()) return name;
        }
    }
    if (hostName) {
        if (auto name = trimmed(*hostName); !name.empty()) return name;
    }
    return "Mac";
}

std::string linuxMachineName(const std::filesystem::path& machineInfo) {
    // The zeroed buffer and the byte held back keep the name terminated even if gethostname cuts
    // it short.
    char host[HOST_NAME_MAX + 1] = {};
    std::optional<std::string> hostName;
    if (::gethostname(host, sizeof(host) - 1) == 0) hostName = std::string(host);
    return machineNameFrom(readSmallFile(machineInfo), hostName);
}

std::string linuxSystemVersion(const std::filesystem::path& osRelease, const std::filesystem::path& fallback) {
    // A first file that is readable but has no usable PRETTY_NAME also leads on to the fallback.
    for (const auto& file : {osRelease, fallback}) {
        if (const auto text = readSmallFile(file)) {
            if (auto pretty = shellAssignmentValue(*text, "PRETTY_NAME")) {
                if (auto name = trimmed(*pretty); !name.empty()) return name;
            }
        }
    }
    return "Linux";
}

std::string localeIdentifierFrom(const Environment& env) {
    // The first non-empty variable decides alone: LC_ALL=C with LANG=de_DE gives en_US.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const auto value = env.get(name);
        if (!value || value->empty()) continue;
        // Drops encoding and modifier: "de_DE.UTF-8" becomes "de_DE", and "C.UTF-8" becomes "C",
        // which the next test maps to en_US.
        std::string locale = value->substr(0, value->find_first_of(".@"));
        if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US";
        return locale;
    }
    return "en_US";
}

}  // namespace qiro
