/*
 * Feeds literal text to three parsers: shell-style assignments, a machine name with its fallbacks,
 * and a locale identifier. The first two take their text as arguments, while the locale one reads
 * a HeadlessEnvironment filled for each case.
 */
#include "platform/linux/SystemFacts.h"

#include "platform/headless/HeadlessEnvironment.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

TEST(SystemFacts, ShellAssignments) {
    const std::string osRelease =
        "NAME=\"Debian GNU/Linux\"\n# PRETTY_NAME=commented\nPRETTY_NAME=\"Debian GNU/Linux 12 "
        "(bookworm)\"\nID=debian\nQUOTED='single \"q\"'\nESC=\"a \\\"b\\\" c\"\n";
    EXPECT_EQ(shellAssignmentValue(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(shellAssignmentValue(osRelease, "ID"), "debian");
    EXPECT_EQ(shellAssignmentValue(osRelease, "QUOTED"), "single \"q\"");
    EXPECT_EQ(shellAssignmentValue(osRelease, "ESC"), "a \"b\" c");
    // NAM is only a prefix of the key NAME, so a match must cover the whole key.
    EXPECT_EQ(shellAssignmentValue(osRelease, "NAM"), std::nullopt);
    EXPECT_EQ(shellAssignmentValue(osRelease, "VERSION"), std::nullopt);
}

TEST(SystemFacts, MachineName) {
    EXPECT_EQ(machineNameFrom("PRETTY_HOSTNAME=\"Dana's Laptop\"\n", "dana-lt"), "Dana's Laptop");
    // A pretty name of spaces counts as absent, and the fallback host name loses its outer space
    // and newline.
    EXPECT_EQ(machineNameFrom("PRETTY_HOSTNAME=\"  \"\nCHASSIS=laptop\n", " dana-lt\n"), "dana-lt");
    EXPECT_EQ(machineNameFrom(std::nullopt, "dana-lt"), "dana-lt");
    EXPECT_EQ(machineNameFrom(std::nullopt, ""), "Mac");
    EXPECT_EQ(machineNameFrom(std::nullopt, std::nullopt), "Mac");
}

TEST(SystemFacts, LocaleIdentifier) {
    struct Case {
        std::map<std::string, std::string> vars;
        const char* expected;
    };
    // LC_ALL outranks LC_MESSAGES, which outranks LANG, and an empty value is passed over.
    // Encoding and modifier are cut off: fr_FR.ISO-8859-1@euro gives fr_FR.
    const Case cases[] = {
        {{}, "en_US"},
        {{{"LANG", "C"}}, "en_US"},
        {{{"LANG", "POSIX"}}, "en_US"},
        {{{"LANG", "C.UTF-8"}}, "en_US"},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
        {{{"LANG", "sr_RS@latin"}}, "sr_RS"},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.ISO-8859-1@euro"}}, "fr_FR"},
        {{{"LANG", "de_DE"}, {"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "ja_JP.eucJP"}}, "ja_JP"},
        {{{"LANG", "de_DE"}, {"LC_ALL", ""}}, "de_DE"},
    };
    for (const auto& c : cases) {
        // A new environment per case matters: a leftover LC_MESSAGES=fr_FR would outrank
        // LANG=de_DE in the last one.
        HeadlessEnvironment env;
        for (const auto& [name, value] : c.vars) env.set(name, value);
        EXPECT_EQ(localeIdentifierFrom(env), c.expected);
    }
}

}  // namespace
}  // namespace qiro
