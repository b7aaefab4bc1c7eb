/*
 * Takes URLs apart and converts percent escapes, working on bytes without normalising paths.
 * splitUrl cuts the text into its raw parts; authorityHost then reduces an authority to a
 * lower-case host, the form isLoopbackHost compares against. percentEncode leaves the choice of
 * literal bytes to a predicate, for which the two character tests here are suited. Malformed input
 * yields an empty optional rather than a partial result.
 */
#include "core/UrlText.h"

#include "core/Ascii.h"

namespace qiro {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isUnreserved(unsigned char c) {
    return isAsciiLetter(c) || isAsciiDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

}  // namespace

std::optional<UrlParts> splitUrl(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (size_t i = 0; i < colon; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Digits and "+-." are allowed only after the first character, so "1a:" is refused.
        const bool ok = isAsciiLetter(c) || (i > 0 && (isAsciiDigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = asciiLowercase(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // The fragment is cut off before the query is looked for, since a "?" after "#" belongs to the
    // fragment: "a:b#c?d" has no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        parts.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const auto slash = rest.find('/');
        parts.authority = std::string(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    parts.path = std::string(rest);
    return parts;
}

// "%41" becomes 4 * 16 + 1 = 65, "A". A "+" stays a plus, and the decoded bytes are not checked as
// UTF-8 and may include NUL.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must exist: "%4" has i + 2 equal to the size and is refused.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string percentEncode(std::string_view text, const std::function<bool(unsigned char)>& allowed) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // char may be signed; without the cast, a byte above 127 could give a negative index into
        // `digits`.
        const auto c = static_cast<unsigned char>(ch);
        if (allowed(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

bool isUrlPathCharacter(unsigned char c) {
    if (isUnreserved(c)) return true;
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
        case '=': case ':': case '@': case '/':
            return true;
        default:
            return false;
    }
}

bool isQueryValueCharacter(unsigned char c) { return isUnreserved(c); }

std::optional<std::string> authorityHost(std::string_view authority) {
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    // Brackets keep an IPv6 literal's colons apart from the port separator: "[::1]:8080" gives
    // host "::1" and port "8080". Only a port may follow the closing bracket.
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const auto rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        // A colon with nothing after it is refused here, because an empty `port` below means that
        // no port was given.
        if (port.empty()) return std::nullopt;
    }
    if (host.empty() || port.size() > 5) return std::nullopt;
    for (const char c : port) {
        if (!isAsciiDigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return asciiLowercase(host);
}

bool isLoopbackHost(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // Exactly four decimal fields of at most three digits, each below 256, the first 127.
    int fields = 0;
    size_t i = 0;
    // `<=` allows one more pass after a trailing dot, where the empty field is refused: "127.0.0."
    // fails with j == i.
    while (i <= host.size()) {
        size_t j = i;
        int value = 0;
        while (j < host.size() && isAsciiDigit(static_cast<unsigned char>(host[j])) && j - i < 3) {
            value = value * 10 + (host[j] - '0');
            ++j;
        }
        if (j == i || value > 255 || (fields == 0 && value != 127)) return false;
        ++fields;
        if (j == host.size()) break;
        // A fourth digit or other stray character fails here, as does anything after the fourth
        // field, so "127.0.0.1.example" is not taken for loopback.
        if (host[j] != '.' || fields == 4) return false;
        i = j + 1;
    }
    // Too few fields end the loop early: "127.1" stops at 2.
    return fields == 4;
}

}  // namespace qiro
