/*
 * Asks the update server for the newest version and returns it as text. A check builds its request
 * from the client info and the build's facts, sends it through the transport on the calling
 * thread, and parses the JSON answer. Failures come back as values: sending gives a version of the
 * error, checking logs it and gives nothing. The helpers at the top clean text on its way into
 * addresses, headers and the log.
 */
#include "update/HollwickAPIClient.h"

#include "core/Ascii.h"
#include "core/Base64.h"
#include "core/Json.h"
#include "core/UrlText.h"
#include "foundation/Logger.h"

#include <algorithm>
#include <array>

namespace qiro {

namespace {

constexpr const char* kCategory = "API";

std::string_view trimmed(std::string_view text) {
    // A fixed list of ASCII blanks, so the result does not depend on the locale and bytes of
    // multi-byte characters are never taken for blanks.
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Header values never carry control characters (a line break would start a header of its own).
std::string headerValue(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // Unwanted characters are dropped and not replaced, so "a\r\nb" becomes "ab". Going
        // through unsigned char keeps bytes from 0x80 up, which would compare as negative where
        // char is signed.
        if (u >= 0x20 && u != 0x7f) out.push_back(c);
    }
    return out;
}

// The most of a server's text one log line shows.
constexpr size_t kLoggedTextLimit = 256;

// A server's text in a log line: its first kLoggedTextLimit bytes, as they are when they are plain printable ASCII,
// else as an escaped literal; a longer text is marked with its size.
std::string loggable(std::string_view text) {
    const std::string_view shown = text.substr(0, kLoggedTextLimit);
    const bool plain = std::all_of(shown.begin(), shown.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        // The range leaves out the space (0x20): "1.2.3" is logged bare, while "1.2 beta" becomes
        // an escaped literal, so the end of the value stays visible in the line.
        return u >= 0x21 && u <= 0x7e;
    });
    std::string out = plain ? std::string(shown) : toScriptString(shown);
    // A text of 300 bytes shows its first 256 and then "... (300 bytes)".
    if (shown.size() < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

}  // namespace

bool ClientParamAlphabets::isValid() const {
    const auto isPermutation = [](const std::string& alphabet) {
        // 62 is 26 capitals, 26 small letters and 10 digits. With the length right, no foreign
        // character and no repeat, each of them must occur exactly once.
        if (alphabet.size() != 62) return false;
        std::array<bool, 256> seen{};
        for (const char c : alphabet) {
            const auto u = static_cast<unsigned char>(c);
            if ((!isAsciiLetter(u) && !isAsciiDigit(u)) || seen[u]) return false;
            seen[u] = true;
        }
        return true;
    };
    // Both sides must pass: that makes the substitution one-to-one, so two different texts never
    // encode to the same one.
    return isPermutation(from) && isPermutation(to);
}

std::string encodeClientParam(std::string_view text, const ClientParamAlphabets& alphabets) {
    std::array<char, 256> map{};
    // The table starts as the identity, so characters outside the alphabets, such as Base64's "+",
    // "/" and "=", pass unchanged. With invalid alphabets the whole text does.
    for (size_t i = 0; i < 256; ++i) map[i] = static_cast<char>(i);
    if (alphabets.isValid()) {
        for (size_t i = 0; i < alphabets.from.size(); ++i) {
            // Equal positions pair up: if from begins "AB" and to begins "QZ", "AB" becomes "QZ".
            // The validity test above also guarantees that both strings have this index.
            map[static_cast<unsigned char>(alphabets.from[i])] = alphabets.to[i];
        }
    }
    std::string out(text);
    for (char& c : out) c = map[static_cast<unsigned char>(c)];
    return out;
}

std::string clientInfoParam(const std::string& clientId, const std::string& machineName,
                            const ClientParamAlphabets& alphabets) {
    std::string json;
    try {
        // Json sorts its keys, so "mid" comes before "mn"; text that is not UTF-8 makes dump throw.
        json = Json{{"mid", clientId}, {"mn", machineName}}.dump();
    } catch (const std::exception&) {
        // The failure stays local: the request is still sent, with an empty "c" value.
        return {};
    }
    // Base64 comes first because the alphabets cover only letters and digits, while the JSON holds
    // quotes, braces and possibly non-ASCII text.
    return encodeClientParam(base64Encode(json), alphabets);
}

std::optional<std::string> parseCheckUpdateResponse(std::string_view body) {
    const auto json = parseJson(body);
    if (!json || !json->is_object() || json->empty()) return std::nullopt;
    // Only an explicit false refuses the answer; one without "success" is read on, so
    // {"data":{"version":"1.2"}} gives "1.2".
    if (const auto success = json->find("success"); success != json->end() && *success == false) return std::nullopt;
    const auto data = json->find("data");
    if (data == json->end() || !data->is_object()) return std::nullopt;
    const auto version = data->find("version");
    // A version written as a number is refused, not converted.
    if (version == data->end() || !version->is_string()) return std::nullopt;
    return version->get<std::string>();
}

HollwickAPIClient::HollwickAPIClient(std::optional<std::string> baseURL, std::shared_ptr<HttpTransport> transport,
                                     Duration timeout, ClientInfoProvider clientInfoProvider, HollwickClientFacts facts,
                                     ClientParamAlphabets alphabets)
    : baseURL_(std::move(baseURL)),
      transport_(std::move(transport)),
      timeout_(timeout),
      clientInfoProvider_(std::move(clientInfoProvider)),
      facts_(std::move(facts)),
      alphabets_(std::move(alphabets)) {}

std::optional<std::string> HollwickAPIClient::resolveBaseURL(const std::optional<std::string>& environmentValue,
                                                             const std::optional<std::string>& builtIn) {
    // Every refusal in this method falls back to the built-in address, which is returned as it is,
    // without these tests, and may be nothing.
    if (!environmentValue || !isValidUtf8(*environmentValue)) return builtIn;
    const std::string value(trimmed(*environmentValue));
    const auto parts = splitUrl(value);
    if (!parts || !parts->authority) return builtIn;
    const auto host = authorityHost(*parts->authority);
    if (!host) return builtIn;
    // Plain http only to this machine: the request carries the client id.
    if (parts->scheme == "https" || (parts->scheme == "http" && isLoopbackHost(*host))) return value;
    return builtIn;
}

std::string HollwickAPIClient::makeURL(std::string_view endpointPath, const QueryItems& items) const {
    const auto parts = splitUrl(baseURL_.value_or(""));
    std::string url = parts && parts->authority ? parts->scheme + "://" + *parts->authority : std::string();
    std::string_view basePath = parts ? std::string_view(parts->path) : std::string_view();
    while (!basePath.empty() && basePath.front() == '/') basePath.remove_prefix(1);
    while (!basePath.empty() && basePath.back() == '/') basePath.remove_suffix(1);
    if (!basePath.empty()) url += "/" + std::string(basePath);
    // Slashes around the base path are already gone, so one is added only when the endpoint brings
    // none.
    if (endpointPath.empty() || endpointPath.front() != '/') url += "/";
    url += endpointPath;
    for (size_t i = 0; i < items.size(); ++i) {
        url += i == 0 ? "?" : "&";
        // Name and value are encoded separately, before the raw "=" and "&" join them. An item
        // with an empty value still appears, as "name=".
        url += percentEncode(items[i].first, isQueryValueCharacter) + "=" +
               percentEncode(items[i].second, isQueryValueCharacter);
    }
    return url;
}

std::string HollwickAPIClient::userAgentString() const {
    const std::string bundle = facts_.bundleIdentifier.empty() ? kDefaultBundleIdentifier : facts_.bundleIdentifier;
    return "Qiro/" + versionText() + " (" + bundle + "; " + kClientSystemName + " " + facts_.systemVersion +
           "; Developer)";
}

void HollwickAPIClient::applyClientHeaders(HttpRequest& request, const std::string& clientId) const {
    // Each value goes through headerValue, since the client id and the system version come from
    // outside this class.
    request.headers.emplace_back("hw-client", headerValue("qiro/desktop/" + versionText()));
    request.headers.emplace_back("hw-client-id", headerValue(clientId));
    request.headers.emplace_back("User-Agent", headerValue(userAgentString()));
}

HttpRequest HollwickAPIClient::checkUpdateRequest(const HollwickClientInfo& info) const {
    HttpRequest request;
    request.url = makeURL(kCheckUpdatePath, {
                                                {"app", "qiro"},
                                                {"v", versionText()},
                                                {"platform", kClientPlatformName},
                                                {"mas", "0"},
                                                {"lang", facts_.localeIdentifier},
                                                {"is_dev", "false"},
                                                {"is_beta", facts_.isBetaChannel ? "true" : ""},
                                                {"c", clientInfoParam(info.clientId, info.machineName, alphabets_)},
                                            });
    request.timeout = timeout_;
    applyClientHeaders(request, info.clientId);
    return request;
}

std::variant<std::string, Error> HollwickAPIClient::send(const HttpRequest& request) const {
    // Tested before the transport is touched, because without a base makeURL yields an address
    // with no scheme or host.
    if (!baseURL_) {
        return Error(kHollwickAPIErrorDomain, static_cast<int>(HollwickAPIErrorCode::noServer), "no server configured");
    }
    HttpResult result = transport_->get(request);
    if (auto* error = std::get_if<Error>(&result)) return std::move(*error);
    auto& response = std::get<HttpAnswer>(result);
    // Only 200 to 299 counts as success; a redirect status such as 302 that reaches this point is
    // an error too, and its body is dropped.
    if (response.status < 200 || response.status > 299) {
        return Error(kHollwickAPIErrorDomain, static_cast<int>(HollwickAPIErrorCode::badStatus),
                     "bad status " + std::to_string(response.status));
    }
    return std::move(response.body);
}

std::optional<std::string> HollwickAPIClient::checkUpdate(const std::string& reason,
                                                          std::shared_ptr<const std::atomic<bool>> cancel) const {
    if (!baseURL_) {
        // A build never given a server said so once at start; each check is no news.
        logDebug(kCategory, "check-update skipped reason=" + reason + ": no server configured");
        return std::nullopt;
    }
    // Only with a server: the client id file is made when there is someone to tell it to.
    HttpRequest request = checkUpdateRequest(clientInfoProvider_());
    // The flag is shared with the caller and not copied by value, so a later
    // AppTelemetryService::stop is visible to a request already handed over.
    request.cancel = std::move(cancel);
    const std::variant<std::string, Error> outcome = send(request);
    if (const auto* error = std::get_if<Error>(&outcome)) {
        logWarn(kCategory, "check-update failed reason=" + reason + ": " + error->description);
        return std::nullopt;
    }
    // An answer that arrives but holds no usable version is not logged as a failure: the line says
    // "nil" and the caller gets nothing, just as after an error.
    auto version = parseCheckUpdateResponse(std::get<std::string>(outcome));
    logInfo(kCategory, "check-update reason=" + reason + " version=" + (version ? loggable(*version) : "nil"));
    return version;
}

}  // namespace qiro
