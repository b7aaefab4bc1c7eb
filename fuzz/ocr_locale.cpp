// Feeds arbitrary bytes as a page's locale to the recognition language helpers over ICU's locale names. Nothing may
// crash; the normalised locale holds no "_"; the default is one of the supported identifiers ("en-US" when there
// are none); the entries keep the identifiers in order and every label is non-empty, valid UTF-8 that serialises.
#include "core/Json.h"
#include "ocr/OCRLanguages.h"
#include "platform/linux/IcuLocaleNames.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const qiro::IcuLocaleNames names;
    static const std::vector<std::vector<std::string>> lists = {
        {},
        {"de-DE"},
        {"fr-FR", "de-DE"},
        {"en-US", "zh-Hans", "zh-Hant", "ja-JP", "ko-KR", "de-DE", "fr-FR", "it-IT", "es-ES", "pt-BR", "ru-RU", "uk-UA",
         "th-TH", "vi-VN", "nl-NL", "tr-TR", "ar-SA", "chi-sim-vert"},
    };
    const std::string locale(reinterpret_cast<const char*>(data), size);

    const std::string normalized = qiro::normalizeOCRLocale(names, locale);
    if (normalized.find('_') != std::string::npos) __builtin_trap();

    for (const auto& supported : lists) {
        const std::string chosen = qiro::defaultOCRLanguage(names, locale, supported);
        if (supported.empty() ? chosen != "en-US"
                              : std::find(supported.begin(), supported.end(), chosen) == supported.end()) {
            __builtin_trap();
        }
        const qiro::Json entries = qiro::ocrLanguageEntries(names, locale, supported);
        if (!entries.is_array() || entries.size() != supported.size()) __builtin_trap();
        for (size_t i = 0; i < supported.size(); ++i) {
            if (entries[i]["value"] != supported[i] || !entries[i]["label"].is_string()) __builtin_trap();
            const auto& label = entries[i]["label"].get_ref<const std::string&>();
            if (label.empty() || !qiro::isValidUtf8(label)) __builtin_trap();
        }
        if (!qiro::toPageText(entries)) __builtin_trap();
    }
    return 0;
}
