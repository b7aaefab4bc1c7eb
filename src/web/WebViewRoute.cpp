/*
 * Turns a front-end route into text: a log form, a window id and the page URL. pageUrl()
 * percent-encodes only the file path; query and route are added as they stand, so the finished
 * text is checked and refused rather than repaired.
 */
#include "web/WebViewRoute.h"

#include "core/Time.h"
#include "core/UrlText.h"
#include "core/Uuid.h"

namespace qiro {

std::string WebViewRoute::description() const {
    auto opt = [](const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : std::string("nil"); };
    return "WebViewRoute(hash: \"" + hash + "\", query: " + opt(query) + ", hashSuffix: " + opt(hashSuffix) + ")";
}

std::string makeWinId() {
    return std::to_string(epochMillisNow()) + "_" + std::to_string(randomBelow(100000000));
}

namespace {

// Characters that never appear unencoded in a URL.
bool isValidUrlText(const std::string& text) {
    // Read as unsigned, each byte of non-ASCII UTF-8 text is 0x80 or above and fails the upper
    // bound.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) return false;
        switch (c) {
            case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> pageUrl(const std::filesystem::path& indexFile, const WebViewRoute& route) {
    std::string url = "qiro-file://" + percentEncode(indexFile.string(), isUrlPathCharacter);
    if (route.query && !route.query->empty()) url += "?" + *route.query;
    std::string h = route.hash;
    if (route.hashSuffix && !route.hashSuffix->empty()) h += *route.hashSuffix;
    if (!h.empty()) {
        // The separator is added below, so a leading "#" goes first: "#/editor" with suffix
        // "?idx=0" ends as "#/editor?idx=0", the same as for "/editor".
        if (h.front() == '#') h.erase(0, 1);
        url += "#" + h;
    }
    if (!isValidUrlText(url)) return std::nullopt;
    return url;
}

std::filesystem::path webIndexFile(const std::filesystem::path& resourceDir) {
    return resourceDir / "web" / "index.html";
}

}  // namespace qiro
