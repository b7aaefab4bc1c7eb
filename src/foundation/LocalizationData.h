#pragma once
// The built-in string tables as embedded JSON text, one object per language code. The definitions are generated at
// build time from resources/strings/*.json.
#include <cstddef>

namespace qiro::localization_data {

struct EmbeddedTable {
    const char* code;
    const char* json;
};

extern const EmbeddedTable kEmbeddedTables[];
extern const std::size_t kEmbeddedTableCount;

}  // namespace qiro::localization_data
