#pragma once
// Canonical locale identifiers and display names from ICU.
#include "platform/LocaleNames.h"

namespace qiro {

class IcuLocaleNames final : public LocaleNames {
public:
    std::string canonicalIdentifier(const std::string& identifier) const override;
    // Nothing when ICU only echoes the identifier back.
    std::optional<std::string> displayName(const std::string& identifier,
                                           const std::string& displayLocale) const override;
};

}  // namespace qiro
