#pragma once
// The font families installed for the user (main thread).
#include <string>
#include <vector>

namespace qiro {

struct FontFamily {
    std::string name;         // the family's own name
    std::string displayName;  // its name in the user's language, else `name`
};

class FontCatalog {
public:
    virtual ~FontCatalog() = default;
    // Every installed family once, in no particular order.
    virtual std::vector<FontFamily> families() const = 0;
    // The user's collation of family names, without regard to case: true when `a` sorts before `b`.
    virtual bool orderedBefore(const std::string& a, const std::string& b) const = 0;
};

}  // namespace qiro
