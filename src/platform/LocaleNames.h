#pragma once
// The platform's locale service as text recognition needs it: canonical identifiers and display names.
#include <optional>
#include <string>

namespace qiro {

class LocaleNames {
public:
    virtual ~LocaleNames() = default;
    // The canonical form of a locale identifier ("zh_tw" -> "zh_TW"); the text itself when it cannot be read.
    virtual std::string canonicalIdentifier(const std::string& identifier) const = 0;
    // The name of `identifier` in the language of `displayLocale` ("de-DE" in "en" -> "German (Germany)");
    // nothing when the service knows no name for it.
    virtual std::optional<std::string> displayName(const std::string& identifier,
                                                   const std::string& displayLocale) const = 0;
};

}  // namespace qiro
