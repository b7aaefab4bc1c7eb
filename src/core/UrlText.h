#pragma once
// Minimal URL text handling for the pages' addresses: splitting, percent-decoding and percent-encoding.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// The parts of an absolute URL "scheme:[//authority]path[?query][#fragment]", path still percent-encoded.
struct UrlParts {
    std::string scheme;  // lower-cased
    std::optional<std::string> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

// Nothing when the text has no valid scheme ("ALPHA *( ALPHA / DIGIT / + / - / . )" followed by ':').
std::optional<UrlParts> splitUrl(std::string_view text);

// Decodes %XX escapes; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

// Percent-encodes (upper-case hex) every byte for which `allowed` answers false.
std::string percentEncode(std::string_view text, const std::function<bool(unsigned char)>& allowed);

// The characters a URL path may hold unencoded, "?" and "#" excluded: unreserved, sub-delims, ":", "@", "/".
bool isUrlPathCharacter(unsigned char c);

// The characters a query value may hold unencoded (unreserved only), so "&", "=", "#" and "+" are escaped.
bool isQueryValueCharacter(unsigned char c);

// The host of an authority "host[:port]", lower-cased, an IPv6 literal without its brackets. Nothing when the
// authority carries user information, the host is empty, or the port is not 1 to 5 digits.
std::optional<std::string> authorityHost(std::string_view authority);

// 127.0.0.0/8 in dotted-decimal form, "::1" and "localhost" (as authorityHost gives them).
bool isLoopbackHost(std::string_view host);

}  // namespace qiro
