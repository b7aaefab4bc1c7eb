#pragma once
// Reading an update feed (RSS): the greatest version its items list, and the comparison of dotted version numbers.
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// The greatest version among the feed's items: an item's version is the `version` attribute of its enclosure or
// the text of a `version` element, under any namespace prefix; values that are not dotted numbers are ignored.
// Nothing when no item names one. Throws ErrorException (domain "UpdateFeed") when the text is longer than 1 MiB,
// is not well-formed XML, or has a document type declaration (so no entity is ever defined or expanded).
std::optional<std::string> greatestFeedVersion(std::string_view xml);

// One or more fields of decimal digits separated by single dots, at most 64 characters.
bool isDottedVersion(std::string_view text);

// Field by field as numbers, a missing field counting as 0 ("1.2" equals "1.2.0"): negative, zero or positive.
// Both must be dotted versions.
int compareDottedVersions(std::string_view a, std::string_view b);

}  // namespace qiro
