/*
 * Turns text keys into interface texts for one current language. The embedded JSON tables are
 * parsed once into a static map, and setLocale points dict_ at one language's entry in it, so t
 * only does lookups. The locale reader supplies the code at construction and on reload.
 */
#include "foundation/LocalizationService.h"

#include "foundation/LocalizationData.h"
#include "foundation/Logger.h"

#include <utility>

namespace qiro {

namespace {

// An empty table with static lifetime, so dict_ has something valid to point at even when English
// was not loaded.
const LocalizedStrings& emptyStrings() {
    static const LocalizedStrings empty;
    return empty;
}

const LocalizedStrings* findLanguage(std::string_view language) {
    const auto& table = localizedStringsTable();
    auto found = table.find(language);
    return found == table.end() ? nullptr : &found->second;
}

}  // namespace

const LocalizedStringsTable& localizedStringsTable() {
    static const LocalizedStringsTable table = [] {
        LocalizedStringsTable built;
        for (std::size_t i = 0; i < localization_data::kEmbeddedTableCount; ++i) {
            const auto& embedded = localization_data::kEmbeddedTables[i];
            auto parsed = parseJson(embedded.json);
            // Skipping comes before built[...] creates an entry, so findLanguage finds nothing for
            // a broken table and setLocale turns to English.
            if (!parsed || !parsed->is_object()) {
                logError("Localization", std::string("unreadable string table: ") + embedded.code);
                continue;
            }
            LocalizedStrings& strings = built[embedded.code];
            for (const auto& [key, value] : parsed->items()) {
                if (value.is_string()) strings.emplace(key, value.get<std::string>());
            }
        }
        return built;
    }();
    return table;
}

LocalizationService::LocalizationService(LocaleReader readLocale)
    : readLocale_(std::move(readLocale)), dict_(&emptyStrings()) {
    setLocale(readLocaleCode());
}

std::string LocalizationService::tableLanguage(std::string_view code) {
    if (code == "zh-CN" || code == "zh-Hans") return "zh";
    if (code == "zh-TW" || code == "zh-Hant") return "zh_tw";
    return std::string(code);
}

void LocalizationService::setLocale(const std::string& code) {
    locale_ = code;
    // For "zh-Hant" this looks up "zh_tw" while locale_ keeps "zh-Hant", the form reload compares
    // with.
    const LocalizedStrings* strings = findLanguage(tableLanguage(code));
    if (!strings) strings = findLanguage("en");
    dict_ = strings ? strings : &emptyStrings();
}

void LocalizationService::reload() {
    std::string code = readLocaleCode();
    if (code != locale_) setLocale(code);
}

std::string LocalizationService::t(std::string_view key) const {
    // An empty translation counts as missing and moves on to English; an empty English text is
    // returned as it is.
    if (auto found = dict_->find(key); found != dict_->end() && !found->second.empty()) return found->second;
    if (const LocalizedStrings* english = findLanguage("en")) {
        if (auto found = english->find(key); found != english->end()) return found->second;
    }
    return std::string(key);
}

std::string LocalizationService::readLocaleCode() const {
    std::optional<Json> value = readLocale_ ? readLocale_() : std::nullopt;
    if (value && value->is_string()) return value->get<std::string>();
    return "en";
}

}  // namespace qiro
