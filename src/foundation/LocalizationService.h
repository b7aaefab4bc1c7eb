#pragma once
// Texts of the native interface (menus, toolbar, OCR window, alerts, built-in preset folders) in the language chosen
// by the setting "locale". The table is built into the program; used on the main thread only.
#include "core/Json.h"
#include "core/SharedInstance.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Key to text of one language.
using LocalizedStrings = std::map<std::string, std::string, std::less<>>;
// Language code ("de", "en", ..., "zh", "zh_tw") to its texts; built once on first use.
using LocalizedStringsTable = std::map<std::string, LocalizedStrings, std::less<>>;
const LocalizedStringsTable& localizedStringsTable();

class LocalizationService : public SharedInstance<LocalizationService> {
public:
    // Returns the current value of the setting "locale", or nothing when it cannot be read.
    using LocaleReader = std::function<std::optional<Json>()>;

    // Reads the setting once and switches to it (a value that is not a text counts as "en").
    explicit LocalizationService(LocaleReader readLocale);

    // The text of a key in the current language, else the English text, else the key itself.
    std::string t(std::string_view key) const;
    void setLocale(const std::string& code);
    // Re-reads the setting "locale" and switches only when it differs from the current code.
    void reload();

    // The code as last taken from the setting, unmapped ("zh-Hant" stays "zh-Hant").
    const std::string& locale() const { return locale_; }

    // "zh-CN" and "zh-Hans" to "zh", "zh-TW" and "zh-Hant" to "zh_tw", any other code to itself (case-sensitive).
    static std::string tableLanguage(std::string_view code);

private:
    std::string readLocaleCode() const;

    LocaleReader readLocale_;
    std::string locale_ = "en";
    const LocalizedStrings* dict_;
};

}  // namespace qiro
