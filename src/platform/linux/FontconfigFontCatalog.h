#pragma once
// The installed font families as fontconfig lists them; names are collated with GLib (case-folded, then the
// locale's collation).
#include "platform/FontCatalog.h"

#include <string>

struct _FcConfig;  // fontconfig's configuration (FcConfig)

namespace qiro {

class FontconfigFontCatalog final : public FontCatalog {
public:
    // `language` is the user's language tag ("de", "pt-BR", "zh_CN.UTF-8"); a family's display name is its name for
    // that language (FC_FAMILYLANG) when fontconfig has one, else the family's first name.
    explicit FontconfigFontCatalog(std::string language);
    ~FontconfigFontCatalog() override;
    FontconfigFontCatalog(const FontconfigFontCatalog&) = delete;
    FontconfigFontCatalog& operator=(const FontconfigFontCatalog&) = delete;

    std::vector<FontFamily> families() const override;
    bool orderedBefore(const std::string& a, const std::string& b) const override;

    // The language part of a locale name, lower-case: "de_DE.UTF-8" and "de-DE" give "de"; "C" and "" give "".
    static std::string languageOf(const std::string& locale);

private:
    std::string language_;
    // A configuration of our own rather than fontconfig's process-wide one, released with the catalog.
    ::_FcConfig* config_ = nullptr;
};

}  // namespace qiro
