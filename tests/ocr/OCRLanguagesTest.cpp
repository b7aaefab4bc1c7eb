/*
 * Checks how an interface locale is turned into one of the recognizer's languages, from spelling
 * clean-up through base matching to the final default. A fixed table of locale names stands in for
 * the platform, so the results do not depend on the machine.
 */
#include "ocr/OCRLanguages.h"
#include "platform/headless/FixedLocaleNames.h"

#include <gtest/gtest.h>

using namespace qiro;

TEST(OCRLanguages, DefaultLanguageRules) {
    FixedLocaleNames names;
    const std::vector<std::string> list{"en-US", "zh-Hans", "zh-Hant"};
    // With no match, en-US wins if listed, otherwise the first entry: "ja" over fr-FR and de-DE
    // gives fr-FR.
    struct Case {
        std::string locale;
        std::vector<std::string> supported;
        std::string expected;
    } cases[] = {
        {"zh_TW", list, "zh-Hant"},   {"zh_tw", list, "zh-Hant"},     {"zh-HK", list, "zh-Hant"},
        {"zh-Hant-MO", list, "zh-Hant"}, {"zh", list, "zh-Hans"},    {"zh-CN", list, "zh-Hans"},
        {"en", list, "en-US"},        {"de", list, "en-US"},          {"", list, "en-US"},
        {"EN-us", list, "en-US"},     {"de_AT", {"fr-FR", "de-DE"}, "de-DE"},
        {"ja", {"fr-FR", "de-DE"}, "fr-FR"},                          {"de", {}, "en-US"},
        {"--", {"ko-KR"}, "ko-KR"},
    };
    for (const auto& c : cases) EXPECT_EQ(defaultOCRLanguage(names, c.locale, c.supported), c.expected) << c.locale;
}

TEST(OCRLanguages, NormalisationUsesTheCanonicalForm) {
    FixedLocaleNames names;
    // The stored form has an underscore, so the expected zh-TW needs hyphens put in after the
    // lookup too.
    names.canonical["zh-tw"] = "zh_TW";
    EXPECT_EQ(normalizeOCRLocale(names, "zh_tw"), "zh-TW");
    EXPECT_EQ(normalizeOCRLocale(names, "pt_BR"), "pt-BR");
}

TEST(OCRLanguages, BaseMatch) {
    EXPECT_TRUE(languageBaseMatch("EN", "en-GB"));
    // Both sides have an empty base here.
    EXPECT_TRUE(languageBaseMatch("", "--"));
    EXPECT_FALSE(languageBaseMatch("", "en"));
    EXPECT_FALSE(languageBaseMatch("de-DE", "en-DE"));
}
