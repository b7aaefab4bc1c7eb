#pragma once
#include "platform/MimeTypes.h"

#include <map>

namespace qiro {

// A fixed table chosen by the test; lookups are exact.
class StaticMimeTypes final : public MimeTypes {
public:
    std::map<std::string, std::string> table;
    std::optional<std::string> preferredMimeType(const std::string& extension) const override {
        auto it = table.find(extension);
        if (it == table.end()) return std::nullopt;
        return it->second;
    }
};

}  // namespace qiro
