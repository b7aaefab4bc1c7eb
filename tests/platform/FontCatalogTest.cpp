/*
 * Checks the font catalog against the fonts installed on the machine, then its ordering of names
 * and its reading of the language from a locale name. The last two need no particular font.
 */
#include "platform/linux/FontconfigFontCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qiro {
namespace {

TEST(FontconfigFontCatalog, ListsInstalledFamiliesOnce) {
    const FontconfigFontCatalog catalog("en_US.UTF-8");
    const auto families = catalog.families();
    const auto dejaVu =
        std::find_if(families.begin(), families.end(), [](const FontFamily& f) { return f.name == "DejaVu Sans"; });
    // A fatal check, because the next line reads through the iterator and the end position must
    // not be dereferenced.
    ASSERT_NE(dejaVu, families.end()) << "the build machine has the DejaVu fonts (scripts/setup.sh)";
    EXPECT_EQ(dejaVu->displayName, "DejaVu Sans");
    EXPECT_EQ(
        std::count_if(families.begin(), families.end(), [](const FontFamily& f) { return f.name == "DejaVu Sans"; }),
        1);
}

TEST(FontconfigFontCatalog, CollatesWithoutRegardToCase) {
    const FontconfigFontCatalog catalog("C");
    EXPECT_TRUE(catalog.orderedBefore("Abb", "abc"));
    // In plain byte order "A" (65) comes before "a" (97), so this pair would come out the other
    // way round.
    EXPECT_TRUE(catalog.orderedBefore("abc", "Abd"));
    // Names that differ only in case come before each other in neither direction, so a sort treats
    // them as equal.
    EXPECT_FALSE(catalog.orderedBefore("ABC", "abc"));
    EXPECT_FALSE(catalog.orderedBefore("abc", "ABC"));
    EXPECT_FALSE(catalog.orderedBefore("\xff\xfe", "a")) << "invalid UTF-8 compares by its bytes";
}

TEST(FontconfigFontCatalog, LanguageOfALocaleName) {
    // Both "_" and "-" end the language part, and capitals are lowered. "C", "POSIX" and an empty
    // name carry no language.
    for (const auto& [locale, lang] : std::vector<std::pair<std::string, std::string>>{{"de_DE.UTF-8", "de"},
                                                                                       {"pt-BR", "pt"},
                                                                                       {"zh_CN", "zh"},
                                                                                       {"C", ""},
                                                                                       {"POSIX", ""},
                                                                                       {"", ""},
                                                                                       {"EN", "en"}}) {
        EXPECT_EQ(FontconfigFontCatalog::languageOf(locale), lang) << locale;
    }
}

}  // namespace
}  // namespace qiro
