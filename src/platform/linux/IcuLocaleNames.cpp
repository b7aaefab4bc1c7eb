/*
 * Canonicalizes locale identifiers and looks up their display names through ICU, using fixed
 * buffers. Both methods go through canonical(); on failure one returns the caller's text
 * unchanged, the other nothing.
 */
#include "platform/linux/IcuLocaleNames.h"

#include <algorithm>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

namespace qiro {

namespace {

// ICU's identifiers are short; longer text is not a locale.
constexpr size_t kMaxIdentifier = 100;

std::optional<std::string> canonical(const std::string& identifier) {
    // An embedded NUL would end c_str() early, and ICU would judge only the front of the text.
    if (identifier.size() > kMaxIdentifier || identifier.find('\0') != std::string::npos) return std::nullopt;
    char out[ULOC_FULLNAME_CAPACITY + 1] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_canonicalize(identifier.c_str(), out, ULOC_FULLNAME_CAPACITY, &status);
    // The unterminated case is a warning, which U_FAILURE does not catch.
    if (U_FAILURE(status) || status == U_STRING_NOT_TERMINATED_WARNING || length <= 0) return std::nullopt;
    return std::string(out, size_t(length));
}

}  // namespace

std::string IcuLocaleNames::canonicalIdentifier(const std::string& identifier) const {
    return canonical(identifier).value_or(identifier);
}

std::optional<std::string> IcuLocaleNames::displayName(const std::string& identifier,
                                                       const std::string& displayLocale) const {
    auto id = canonical(identifier);
    auto in = canonical(displayLocale.empty() ? std::string("en") : displayLocale);
    if (!id || !in) return std::nullopt;
    UChar name[256] = {};
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayName(id->c_str(), in->c_str(), name, 255, &status);
    if (U_FAILURE(status) || length <= 0) return std::nullopt;
    // Each UTF-16 unit needs at most 3 bytes, so 255 units take at most 765 and fit.
    char utf8[1024] = {};
    int32_t utf8Length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(utf8, sizeof utf8 - 1, &utf8Length, name, length, &status);
    if (U_FAILURE(status) || utf8Length <= 0) return std::nullopt;
    std::string text(utf8, size_t(utf8Length));
    std::string dashed = *id;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    // An echo may use either separator: for the id "qq_ZZ", both "qq_ZZ" and "qq-ZZ" count as no
    // name.
    if (text == identifier || text == *id || text == dashed) return std::nullopt;
    return text;
}

}  // namespace qiro
