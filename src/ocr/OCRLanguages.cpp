/*
 * Matches a page's locale against the recognizer's language list and labels that list for display.
 * Both list functions normalise the locale first, and comparisons lower-case ASCII letters.
 * Supported identifiers come back in the recognizer's own spelling, which matters because the
 * request builder compares them exactly.
 */
#include "ocr/OCRLanguages.h"

#include "core/Ascii.h"
#include "platform/LocaleNames.h"

#include <algorithm>

namespace qiro {

namespace {

std::string underscoresToDashes(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

// Setting a missing dash to the end of the text makes the next start size + 1, which ends the
// loop. "zh--TW" gives {"zh", "tw"}, and an empty text gives no pieces.
std::vector<std::string> lowerPieces(std::string_view text) {
    std::vector<std::string> pieces;
    std::string lowered = asciiLowercase(text);
    size_t start = 0;
    while (start <= lowered.size()) {
        size_t end = lowered.find('-', start);
        if (end == std::string::npos) end = lowered.size();
        if (end > start) pieces.push_back(lowered.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) { return asciiLowercase(a) == asciiLowercase(b); }

}  // namespace

std::string normalizeOCRLocale(const LocaleNames& names, std::string_view locale) {
    return underscoresToDashes(names.canonicalIdentifier(underscoresToDashes(std::string(locale))));
}

bool languageBaseMatch(std::string_view a, std::string_view b) {
    auto pa = lowerPieces(a);
    auto pb = lowerPieces(b);
    if (pa.empty() || pb.empty()) return pa.empty() && pb.empty();
    return pa.front() == pb.front();
}

std::string defaultOCRLanguage(const LocaleNames& names, std::string_view locale,
                               const std::vector<std::string>& supported) {
    const std::string normalized = normalizeOCRLocale(names, locale);
    const auto pieces = lowerPieces(normalized);
    std::string candidate = normalized;
    // A base match alone would take whichever Chinese entry is listed first, so the script is
    // settled here: "zh-TW" becomes "zh-Hant" and "zh-CN" becomes "zh-Hans".
    if (!pieces.empty() && pieces.front() == "zh") {
        const bool traditional = std::any_of(pieces.begin(), pieces.end(), [](const std::string& p) {
            return p == "hant" || p == "tw" || p == "hk" || p == "mo";
        });
        candidate = traditional ? "zh-Hant" : "zh-Hans";
    }
    if (supported.empty()) return "en-US";
    // Each pass covers the whole list before a weaker rule is tried. With {"en-US", "en-GB"},
    // "en-GB" finds its exact entry although "en-US" shares its base and comes first.
    for (const auto& id : supported)
        if (equalsIgnoringCase(id, candidate)) return id;
    for (const auto& id : supported)
        if (languageBaseMatch(candidate, id)) return id;
    for (const auto& id : supported)
        if (equalsIgnoringCase(id, "en-US")) return id;
    return supported.front();
}

Json ocrLanguageEntries(const LocaleNames& names, std::string_view locale, const std::vector<std::string>& supported) {
    const std::string normalized = normalizeOCRLocale(names, locale);
    Json entries = Json::array();
    for (const auto& id : supported) {
        auto label = names.displayName(id, normalized);
        entries.push_back(Json{{"value", id}, {"label", label ? *label : id}});
    }
    return entries;
}

}  // namespace qiro
