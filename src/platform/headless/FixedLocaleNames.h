/*
 * Answers locale name lookups from two public maps that are filled directly; no lock guards them,
 * so fill them before other threads look anything up.
 */
#pragma once
#include "platform/LocaleNames.h"

#include <map>
#include <utility>

namespace qiro {

// Names from a table keyed by (identifier, display locale); canonical identifiers unchanged unless scripted.
class FixedLocaleNames final : public LocaleNames {
public:
    std::string canonicalIdentifier(const std::string& identifier) const override {
        auto it = canonical.find(identifier);
        return it == canonical.end() ? identifier : it->second;
    }
    std::optional<std::string> displayName(const std::string& identifier,
                                           const std::string& displayLocale) const override {
        // Both strings must match exactly: a name stored for display locale "en" is not found when
        // "en-US" is asked for.
        auto it = names.find({identifier, displayLocale});
        if (it == names.end()) return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::string> canonical;
    std::map<std::pair<std::string, std::string>, std::string> names;
};

}  // namespace qiro
