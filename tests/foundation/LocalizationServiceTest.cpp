/*
 * Holds the translation table to a fixed set of languages and keys, and drives the service that
 * looks texts up in it. The service tests hand a locale in through a reader callback, then follow
 * it from construction through reload and setLocale to the text that t returns. Expected texts are
 * taken from the table itself, so a reworded translation breaks only the tests that spell a text
 * out. The shared-instance test replaces the process-wide service and puts the former one back.
 */
#include "foundation/LocalizationService.h"

#include "foundation/SettingsService.h"
#include "support/RecordingEventSink.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace qiro {
namespace {

// The order counts: the table test compares this list as a vector with the order in which the
// table is iterated, where "zh" comes before "zh_tw".
const std::vector<std::string> kLanguages = {"de", "en", "es", "fr", "it", "ja", "ko", "nl",
                                             "pt", "ru", "th", "tr", "vi", "zh", "zh_tw"};

// Each language must have these keys, no more and no fewer. A new text needs its key here and a
// higher count than 84 in the table test. A key listed twice shows there too, because the set
// drops the duplicate.
const std::vector<std::string> kKeys = {
    "app_name", "about", "settings", "hide", "hide_others", "unhide", "quit", "file", "edit", "view", "window",
    "help", "capture_all_in_one", "capture_screen", "capture_window", "capture_area", "capture_ocr",
    "open_from_clipboard", "open_from_file", "reopen_closed_capture", "show_toolbar", "history", "screen", "area",
    "ocr_button", "clipboard", "open", "use_small_toolbar", "keep_cursor_in_screenshots", "theme_auto",
    "theme_light", "theme_dark", "no_records", "open_image_failed", "ocr_language", "ocr_language_help", "ocr_auto",
    "ocr_loading", "ocr_failed", "ocr_image_unavailable", "ocr_engine_unavailable", "ocr_empty", "ocr_result", "ocr_result_help",
    "ocr_retry", "ocr_auto_copy", "ocr_copy_all", "ocr_copy_failed", "ocr_capture_failed", "ocr_pin", "ocr_unpin",
    "copied", "undo", "redo", "cut", "copy", "paste", "delete", "select_all", "reload", "toggle_developer_tools",
    "zoom_in", "zoom_out", "zoom_to_one_to_one", "zoom_to_fit", "toggle_full_screen", "close", "minimize", "zoom",
    "check_update", "feedback", "homepage", "builtin_presets_demo", "builtin_presets_none",
    "data_dir_access_error_title", "data_dir_access_error_detail", "data_dir_access_read", "data_dir_access_write",
    "data_dir_access_delete", "data_dir_access_move", "cancel", "screen_capture_permission_title",
    "screen_capture_permission_detail", "screen_capture_permission_open_settings"};

// Collects markers such as {0} with their repeats but without their order: "{1} of {0}" and "{0}:
// {1}" give equal multisets, "{0} {0}" and "{0}" do not. A translation may therefore reorder its
// arguments, but not drop or double one.
std::multiset<std::string> placeholders(const std::string& text) {
    static const std::regex pattern(R"(\{[0-9]+\})");
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        found.insert(it->str());
    }
    return found;
}

// Hits do not overlap, as the search resumes behind the last one: "aa" occurs once in "aaa". The
// part must not be empty, or the position would stop advancing and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// An unknown language or key throws from at(), which fails the calling test instead of yielding an
// empty text.
const std::string& text(const std::string& language, const std::string& key) {
    return localizedStringsTable().at(language).at(key);
}

// A service whose setting "locale" is whatever the test puts in `setting`.
struct LocaleSetting {
    std::optional<Json> setting;
    // The reader captures `this`, so the struct must outlive the service it returns. A later
    // change to `setting` is what the next read sees.
    LocalizationService make() {
        return LocalizationService([this] { return setting; });
    }
};

TEST(LocalizationTable, EveryLanguageHasEveryKeyWithTheEnglishPlaceholders) {
    const auto& table = localizedStringsTable();
    std::vector<std::string> languages;
    for (const auto& [code, strings] : table) languages.push_back(code);
    EXPECT_EQ(languages, kLanguages);

    std::set<std::string> expectedKeys(kKeys.begin(), kKeys.end());
    ASSERT_EQ(expectedKeys.size(), 84u);
    for (const auto& [code, strings] : table) {
        SCOPED_TRACE(code);
        std::set<std::string> keys;
        for (const auto& [key, value] : strings) keys.insert(key);
        EXPECT_EQ(keys, expectedKeys);

        std::size_t sameAsEnglish = 0;
        for (const auto& key : kKeys) {
            SCOPED_TRACE(key);
            // The key comparison above does not stop the test, so a missing key throws here or on
            // the next line and ends it.
            const std::string& english = text("en", key);
            const std::string& translated = strings.at(key);
            EXPECT_FALSE(translated.empty());
            EXPECT_EQ(placeholders(translated), placeholders(english));
            // Line breaks are the two characters backslash and n, turned into breaks by the caller.
            EXPECT_EQ(occurrences(translated, "\\n"), occurrences(english, "\\n"));
            // A real line break would slip past the count above, which looks only for the
            // two-character form.
            EXPECT_EQ(translated.find('\n'), std::string::npos);
            // The product name and the copy key's letter stay as they are in every language.
            for (const char* fixed : {"Qiro", "+C"}) {
                // English has "+C" once in `ocr_result_help`; a translation that names another
                // letter there has it zero times and fails.
                EXPECT_EQ(occurrences(translated, fixed), occurrences(english, fixed)) << fixed;
            }
            if (translated == english) ++sameAsEnglish;
        }
        // Catches a language left untranslated; a few short words ("OCR", "Zoom") legitimately stay.
        if (code != "en") {
            // At most nine of the 84 texts may equal the English ones.
            EXPECT_LT(sameAsEnglish, 10u);
        }
    }
}

// Texts are about this desktop: none names another system, its key symbols or its parts.
TEST(LocalizationTable, NoTextNamesAnotherSystem) {
    // The word-boundary marks keep short names from matching inside longer words, so "Machine"
    // passes and "Mac" alone does not. The symbols and longer phrases match anywhere in a text.
    static const std::regex foreign(
        "macOS|Mac OS|OS X|\\bMac\\b|\u2318|\u2325|\u2303|\\bDock\\b|\\bFinder\\b|System Settings|System Preferences|"
        "Launchpad|Spotlight|Command key|Option key");
    for (const auto& [code, strings] : localizedStringsTable()) {
        for (const auto& [key, value] : strings) {
            EXPECT_FALSE(std::regex_search(value, foreign)) << code << " " << key << ": " << value;
        }
    }
}

TEST(LocalizationTable, EnglishTextsKeepTheirExactForm) {
    EXPECT_EQ(text("en", "app_name"), "Qiro");
    EXPECT_EQ(text("en", "ocr_loading"), "Recognizing text\u2026");
    EXPECT_EQ(text("en", "data_dir_access_error_detail"),
              "Qiro cannot access the current data directory. It may have been deleted, replaced by a file with the "
              "same name, or lost read/write permission. Please choose the data directory again in Settings."
              "\\n\\nOperation: {0}\\nPath: {1}\\nError: {2}");
    EXPECT_EQ(text("en", "screen_capture_permission_open_settings"), "Open Settings");
    EXPECT_EQ(text("en", "ocr_result_help"), "Edit the text, or select part of it and press Ctrl+C to copy.");
}

TEST(LocalizationService, MapsLocaleCodesToTableLanguages) {
    struct Case {
        const char* code;
        const char* language;  // the table the texts come from
    };
    const Case cases[] = {
        {"zh", "zh"},       {"zh-CN", "zh"},    {"zh-Hans", "zh"},  {"zh-TW", "zh_tw"}, {"zh-Hant", "zh_tw"},
        {"zh_tw", "zh_tw"}, {"de", "de"},       {"ja", "ja"},       {"en", "en"},
        // Exact, case-sensitive matching: anything else has no table and falls back to English.
        {"zh-hant", "en"},  {"ZH-CN", "en"},    {"EN", "en"},       {"pt-BR", "en"},    {"zh-HK", "en"},
        {"", "en"},
    };
    LocaleSetting setting;
    LocalizationService service = setting.make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        service.setLocale(c.code);
        // The locale stays the code as given, even when no table fits it: after "zh-HK", locale()
        // says "zh-HK" while the texts are English.
        EXPECT_EQ(service.locale(), c.code);
        for (const char* key : {"about", "data_dir_access_error_detail", "screen_capture_permission_detail"}) {
            EXPECT_EQ(service.t(key), text(c.language, key));
        }
    }
    EXPECT_EQ(LocalizationService::tableLanguage("zh-Hant"), "zh_tw");
    EXPECT_EQ(LocalizationService::tableLanguage("zh-Hans"), "zh");
    // An unknown code passes through the mapping unchanged, so the English fallback happens
    // outside this function. "pt-BR" is not shortened to "pt", although that table exists.
    EXPECT_EQ(LocalizationService::tableLanguage("pt-BR"), "pt-BR");
}

// The constructor reads the setting at once, without a reload. A missing value, a number, null and
// an array all give the locale "en"; the "de" inside the array is not picked out.
TEST(LocalizationService, CreationTakesTheSettingAndTreatsNonTextAsEnglish) {
    struct Case {
        std::optional<Json> setting;
        const char* locale;
        const char* language;
    };
    const Case cases[] = {
        {Json("zh"), "zh", "zh"},         {Json("zh-Hant"), "zh-Hant", "zh_tw"}, {Json("fr"), "fr", "fr"},
        {std::nullopt, "en", "en"},       {Json(7), "en", "en"},                 {Json(nullptr), "en", "en"},
        {Json::array({"de"}), "en", "en"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        LocaleSetting setting{c.setting};
        LocalizationService service = setting.make();
        EXPECT_EQ(service.locale(), c.locale);
        EXPECT_EQ(service.t("settings"), text(c.language, "settings"));
    }
}

// A caller can tell a missing text by comparing the result with the key. This holds for a direct,
// a mapped and an unmapped locale alike, and the last check shows that a known key does not come
// back as itself.
TEST(LocalizationService, UnknownKeyIsReturnedUnchanged) {
    for (const char* code : {"en", "zh", "zh-Hant", "pt-BR"}) {
        SCOPED_TRACE(code);
        LocaleSetting setting{Json(code)};
        LocalizationService service = setting.make();
        EXPECT_EQ(service.t("builtin_presets_no_such_folder"), "builtin_presets_no_such_folder");
        EXPECT_EQ(service.t(""), "");
        EXPECT_NE(service.t("builtin_presets_demo"), "builtin_presets_demo");
    }
}

TEST(LocalizationService, ReloadSwitchesOnlyWhenTheSettingChanged) {
    LocaleSetting setting{Json("zh-Hant")};
    LocalizationService service = setting.make();
    EXPECT_EQ(service.t("about"), text("zh_tw", "about"));

    // The same setting again changes nothing.
    service.reload();
    EXPECT_EQ(service.locale(), "zh-Hant");
    EXPECT_EQ(service.t("about"), text("zh_tw", "about"));

    // A changed setting is not seen until reload.
    setting.setting = Json("de");
    EXPECT_EQ(service.t("about"), text("zh_tw", "about"));
    service.reload();
    EXPECT_EQ(service.locale(), "de");
    EXPECT_EQ(service.t("about"), text("de", "about"));

    // A direct switch holds until a reload finds the setting different from it.
    service.setLocale("ja");
    EXPECT_EQ(service.t("about"), text("ja", "about"));
    // The setting is still "de", the value read last time. Reload must compare it with the current
    // locale "ja"; a comparison with the last value read would miss the difference.
    service.reload();
    EXPECT_EQ(service.locale(), "de");

    // A setting that is no longer a text counts as English.
    setting.setting = Json(false);
    service.reload();
    EXPECT_EQ(service.locale(), "en");
    EXPECT_EQ(service.t("about"), "About");
    setting.setting.reset();
    service.reload();
    EXPECT_EQ(service.locale(), "en");
}

TEST(LocalizationService, ReadsTheLocaleSettingWithItsDefault) {
    test::TempDir dir;
    auto settings = std::make_shared<SettingsService>(dir.path(), std::make_shared<RecordingEventSink>());
    // The reader holds a share of the settings object and so keeps it alive. It is only a way to
    // ask for the value, so the change below takes effect with the reload.
    LocalizationService service([settings] { return settings->get("locale"); });
    // No settings file: the default "zh" applies.
    EXPECT_EQ(service.locale(), "zh");
    EXPECT_EQ(service.t("about"), text("zh", "about"));

    settings->set("locale", Json("zh-Hant"));
    service.reload();
    EXPECT_EQ(service.locale(), "zh-Hant");
    EXPECT_EQ(service.t("about"), text("zh_tw", "about"));
}

TEST(LocalizationService, SharedInstanceIsTheInstalledOne) {
    // setShared returns the service installed before. It is kept and put back at the end, since
    // the readers installed in between refer to the local `value`, which is gone once the test
    // returns.
    auto previous = LocalizationService::setShared(nullptr);
    EXPECT_THROW(LocalizationService::shared(), std::logic_error) << "nothing installed: no service is made up";

    Json value("ko");
    LocalizationService::setShared(
        std::make_shared<LocalizationService>([&value] { return std::optional<Json>(value); }));
    EXPECT_EQ(LocalizationService::shared().t("about"), text("ko", "about"));
    EXPECT_EQ(&LocalizationService::shared(), &LocalizationService::shared());

    // Installing another instance replaces it; its reader is read at once.
    value = Json("it");
    LocalizationService::setShared(
        std::make_shared<LocalizationService>([&value] { return std::optional<Json>(value); }));
    EXPECT_EQ(LocalizationService::shared().locale(), "it");

    // An empty function is accepted as a reader and counts like a missing setting.
    LocalizationService::setShared(std::make_shared<LocalizationService>(LocalizationService::LocaleReader()));
    EXPECT_EQ(LocalizationService::shared().locale(), "en");
    LocalizationService::setShared(previous);
}

}  // namespace
}  // namespace qiro
