#pragma once
// The address of a page inside the web front-end, the window id every page gets, and the page URL.
#include <filesystem>
#include <optional>
#include <string>

namespace qiro {

struct WebViewRoute {
    // The front-end route, for example "#/editor"; the leading "#" is optional.
    std::string hash;
    // Placed before the fragment, without the leading "?"; nothing or empty adds no "?".
    std::optional<std::string> query;
    // Appended to the route inside the fragment (for example "?display_id=2&idx=0").
    std::optional<std::string> hashSuffix;

    // "WebViewRoute(hash: ..., query: ..., hashSuffix: ...)", for log lines.
    std::string description() const;
    bool operator==(const WebViewRoute&) const = default;
};

// Milliseconds since 1970, "_", a uniformly random number in 0...99999999.
std::string makeWinId();

// "qiro-file://" + the index file's percent-encoded absolute path, then "?" + query, then "#" + the route.
// Nothing when the result is not a valid URL (a query or route holding spaces, controls or non-ASCII bytes).
std::optional<std::string> pageUrl(const std::filesystem::path& indexFile, const WebViewRoute& route);

// The front-end's index file below the application's resource folder ("web/index.html").
std::filesystem::path webIndexFile(const std::filesystem::path& resourceDir);

}  // namespace qiro
