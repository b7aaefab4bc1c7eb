/*
 * Lists font families through fontconfig and orders their names by GLib collation. The constructor
 * reduces the user's locale to a bare language code and loads the configuration, which families()
 * then queries for one display name per family. If loading failed, the catalog still works but
 * lists nothing.
 */
#include "platform/linux/FontconfigFontCatalog.h"

#include "core/Ascii.h"

#include <fontconfig/fontconfig.h>
#include <glib.h>

#include <map>
#include <memory>

namespace qiro {

namespace {

struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

// The case-folded collation key of a UTF-8 name (invalid UTF-8 is compared by its bytes).
std::string collationKey(const std::string& name) {
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return name;
    gchar* folded = g_utf8_casefold(name.data(), static_cast<gssize>(name.size()));
    // The key is built for bytewise comparison, so a plain string comparison of two keys gives the
    // collation order.
    gchar* key = g_utf8_collate_key(folded, -1);
    std::string out(key);
    g_free(key);
    g_free(folded);
    return out;
}

}  // namespace

FontconfigFontCatalog::FontconfigFontCatalog(std::string language)
    : language_(languageOf(language)), config_(FcInitLoadConfigAndFonts()) {}

FontconfigFontCatalog::~FontconfigFontCatalog() {
    if (config_ != nullptr) FcConfigDestroy(config_);
}

std::string FontconfigFontCatalog::languageOf(const std::string& locale) {
    // Without a separator this is npos and substr keeps the whole name; "pt_BR.UTF-8" is cut at 2,
    // giving "pt".
    const size_t end = locale.find_first_of("_-.@");
    std::string lang = asciiLowercase(locale.substr(0, end));
    // These locales name no language; the empty result makes families() skip the localized lookup.
    if (lang == "c" || lang == "posix") return "";
    return lang;
}

std::vector<FontFamily> FontconfigFontCatalog::families() const {
    std::unique_ptr<FcPattern, PatternDeleter> pattern(FcPatternCreate());
    std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FAMILY, FC_FAMILYLANG, nullptr));
    if (config_ == nullptr || !pattern || !objects) return {};
    std::unique_ptr<FcFontSet, FontSetDeleter> set(FcFontList(config_, pattern.get(), objects.get()));
    if (!set) return {};
    std::map<std::string, std::string> byName;
    for (int i = 0; i < set->nfont; ++i) {
        FcPattern* font = set->fonts[i];
        FcChar8* first = nullptr;
        if (FcPatternGetString(font, FC_FAMILY, 0, &first) != FcResultMatch || first == nullptr) continue;
        const std::string name(reinterpret_cast<const char*>(first));
        std::string display = name;
        if (!language_.empty()) {
            FcChar8* lang = nullptr;
            // Names and languages are parallel lists: with languages "en", "de" and language_
            // "de", the match at n = 1 selects family name 1.
            for (int n = 0; FcPatternGetString(font, FC_FAMILYLANG, n, &lang) == FcResultMatch; ++n) {
                if (languageOf(reinterpret_cast<const char*>(lang)) != language_) continue;
                FcChar8* localized = nullptr;
                if (FcPatternGetString(font, FC_FAMILY, n, &localized) == FcResultMatch && localized != nullptr) {
                    display = reinterpret_cast<const char*>(localized);
                }
                break;
            }
        }
        // Several fonts share a family, and emplace keeps the display name of the first one met.
        // The map sorts by bytes, not by collation.
        byName.emplace(name, display);
    }
    std::vector<FontFamily> out;
    out.reserve(byName.size());
    for (auto& [name, display] : byName) out.push_back({name, display});
    return out;
}

bool FontconfigFontCatalog::orderedBefore(const std::string& a, const std::string& b) const {
    return collationKey(a) < collationKey(b);
}

}  // namespace qiro
