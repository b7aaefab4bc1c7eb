/*
 * Guards the passage of JSON between text and values, in both directions. Incoming text has its
 * brackets counted before the parser builds anything, and a refusal comes back as an empty
 * optional or false. A value bound for a page is first walked with an explicit stack, then
 * printed, then has its line separators escaped. The functions share no state; what matters is the
 * order inside each one, with the check ahead of the step that recurses or throws.
 */
#include "core/Json.h"

#include <cmath>
#include <vector>

namespace qiro {

bool textNestsDeeperThan(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text. In ["]\"["] the backslash shields the inner quote, so
        // the string runs on to the last quote and the depth peaks at 1.
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                // With limit 2, "[[[" answers at the third bracket and the rest is not read.
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // Malformed text may close more than it opened; the unsigned depth must not wrap
                // below zero.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

std::optional<Json> parseJson(std::string_view text, size_t maxDepth) {
    if (maxDepth != kAnyJsonDepth && textNestsDeeperThan(text, maxDepth)) return std::nullopt;
    // The false argument turns exceptions off, so a syntax error yields a discarded value, tested
    // next.
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<OrderedJson> parseOrderedJson(std::string_view text, size_t maxDepth) {
    if (maxDepth != kAnyJsonDepth && textNestsDeeperThan(text, maxDepth)) return std::nullopt;
    OrderedJson value = OrderedJson::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

bool isJsonObjectText(std::string_view text, size_t maxDepth) {
    if (maxDepth != kAnyJsonDepth && textNestsDeeperThan(text, maxDepth)) return false;
    // The parser skips a byte order mark and JSON white space before the value.
    std::string_view rest = text;
    if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
    const size_t first = rest.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos || rest[first] != '{') return false;
    // The first character settles only the kind of value: {"a": gets this far and is refused here.
    return Json::accept(text.begin(), text.end());
}

std::string toFileText(const Json& value) { return value.dump(2); }
std::string toFileText(const OrderedJson& value) { return value.dump(2); }

bool isValidUtf8(std::string_view s) {
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) { ++i; continue; }
        size_t len = 0;
        uint32_t cp = 0;
        // The lead byte gives the length and the top bits; each further byte adds six. E2 82 AC
        // starts with 2, then 130, then 8364, which is U+20AC.
        if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
        else return false;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms: C0 80 decodes to 0, which fits one byte.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

namespace {

// Visits every value under `root` without recursion, with its nesting level (the root's children are at level 1
// when the root is a container). `visit` returns false to stop; the walk then returns false.
template <typename Visit>
bool walk(const Json& root, Visit&& visit) {
    struct Frame {
        const Json* value;
        size_t depth;
    };
    // The frames point into `root`, so a visitor must not change the value during the walk.
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        if (!visit(*frame.value, frame.depth)) return false;
        if (frame.value->is_structured()) {
            for (const auto& child : *frame.value) stack.push_back({&child, frame.depth + 1});
        }
    }
    return true;
}

}  // namespace

// For [[]] and limit 1, the inner array sits at level 1 and would open level 2, so the visitor
// stops the walk and the negation gives true.
bool nestsDeeperThan(const Json& value, size_t limit) {
    // A container at level d opens level d + 1.
    return !walk(value, [limit](const Json& v, size_t depth) { return !(v.is_structured() && depth + 1 > limit); });
}

bool isPageSafe(const Json& value, size_t maxDepth) {
    return walk(value, [maxDepth](const Json& v, size_t depth) {
        switch (v.type()) {
            case Json::value_t::number_float: return std::isfinite(v.get<double>());
            case Json::value_t::string: return isValidUtf8(v.get_ref<const std::string&>());
            case Json::value_t::array: return depth + 1 <= maxDepth;
            case Json::value_t::object:
                if (depth + 1 > maxDepth) return false;
                // The walk visits only the values of an object, so its keys are checked here.
                for (auto it = v.begin(); it != v.end(); ++it) {
                    if (!isValidUtf8(it.key())) return false;
                }
                return true;
            default: return true;
        }
    });
}

static std::string escapeLineSeparators(std::string text) {
    // U+2028 is E2 80 A8, U+2029 is E2 80 A9; JSON allows them raw but older script engines do not.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Written as i + 2 < size because size - 2 would wrap for texts under two bytes.
        if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
            static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> toPageText(const Json& value, size_t maxDepth) {
    // Must come before dump(), which throws on invalid UTF-8.
    if (!isPageSafe(value, maxDepth)) return std::nullopt;
    return escapeLineSeparators(value.dump());
}

std::string toScriptString(std::string_view text) {
    Json s = std::string(text);
    // Non-ASCII characters stay raw here (the false argument), so the separators reach the
    // escaping step as the bytes it looks for.
    return escapeLineSeparators(s.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace qiro
