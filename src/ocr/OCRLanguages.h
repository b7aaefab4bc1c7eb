#pragma once
// Locale text of pages and the interface, as recognition needs it: normalisation, the default language among the
// recognizer's, and the capability labels.
#include "core/Json.h"

#include <string>
#include <string_view>
#include <vector>

namespace qiro {

class LocaleNames;

// "_" to "-", canonical form of the locale service, "_" to "-" again.
std::string normalizeOCRLocale(const LocaleNames& names, std::string_view locale);

// Whether the first "-"-separated pieces (lower-cased, empty pieces left out) are equal; two missing first pieces
// are equal, one missing is not.
bool languageBaseMatch(std::string_view a, std::string_view b);

// The language to preselect for a locale among the supported identifiers: Chinese by script or region, then an
// exact match ignoring case, a base match, "en-US", the first one; "en-US" for an empty list.
std::string defaultOCRLanguage(const LocaleNames& names, std::string_view locale,
                               const std::vector<std::string>& supported);

// [{"value", "label"}] in the given order, each labelled in the normalised locale (the identifier when the locale
// service has no name).
Json ocrLanguageEntries(const LocaleNames& names, std::string_view locale, const std::vector<std::string>& supported);

}  // namespace qiro
