#pragma once
// JSON helpers: pretty sorted text for files, compact page-safe text for scripts sent to pages.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

using Json = nlohmann::json;              // objects sort their keys
using OrderedJson = nlohmann::ordered_json;  // objects keep insertion order

// Deepest nesting of arrays and objects the host takes in or gives out: documents read from disk, page messages,
// action results and values sent to pages. Copying, comparing and printing a value recurse once per level, so
// anything deeper is treated as broken. The stores have read and written files this deep: a lower limit would make
// such files unreadable.
inline constexpr size_t kMaxJsonDepth = 512;
// Deepest nesting of a page message and of what the host sends a page: a value of kMaxJsonDepth levels inside the
// message's object and its argument list ({"params": [value]}, {"args": [value]}, {"payload": {"data": value}}).
inline constexpr size_t kMaxMessageJsonDepth = kMaxJsonDepth + 2;
// No nesting limit: only for a reader that checks the depth itself, without recursion, before anything copies.
inline constexpr size_t kAnyJsonDepth = SIZE_MAX;

// Parses text; nothing on any syntax error, invalid UTF-8, or arrays and objects nested deeper than `maxDepth`
// (checked on the text before parsing, so any depth is safe to offer).
std::optional<Json> parseJson(std::string_view text, size_t maxDepth = kMaxJsonDepth);
std::optional<OrderedJson> parseOrderedJson(std::string_view text, size_t maxDepth = kMaxJsonDepth);
// True when parseJson(text, maxDepth) would give an object; checked without building the value.
bool isJsonObjectText(std::string_view text, size_t maxDepth = kMaxJsonDepth);
// True when arrays and objects in the JSON text nest more than `limit` levels deep. Counts the brackets outside
// strings in one pass: exact for valid JSON, and cheap for any text.
bool textNestsDeeperThan(std::string_view text, size_t limit);

// Pretty-printed (two-space indent), keys sorted at every level. Throws nlohmann's type_error on invalid UTF-8.
std::string toFileText(const Json& value);
std::string toFileText(const OrderedJson& value);

// True when arrays and objects nest more than `limit` levels deep ([] is one level, [[]] two, a scalar none).
// Walks the value without recursion, so any depth is safe to check; stops at the first path past the limit.
bool nestsDeeperThan(const Json& value, size_t limit);

// True when every number is finite, every string (keys included) is valid UTF-8 and nesting stays within
// `maxDepth`. Walks the value without recursion.
bool isPageSafe(const Json& value, size_t maxDepth = kMaxJsonDepth);
bool isValidUtf8(std::string_view text);

// Compact JSON with U+2028 and U+2029 written as \u2028 and \u2029, so the text is safe inside a script.
// Nothing when the value is not page-safe (above).
std::optional<std::string> toPageText(const Json& value, size_t maxDepth = kMaxJsonDepth);

// A JSON string literal of the text for a script (quotes included), with U+2028/U+2029 escaped.
// Invalid UTF-8 sequences are replaced by U+FFFD.
std::string toScriptString(std::string_view text);

}  // namespace qiro
