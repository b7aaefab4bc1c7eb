#pragma once
// The client of the maker's API server: the update check, a GET of "/api/product/check-update" that names the
// running build, locale and installation and answers with the newest version.
#include "core/SharedInstance.h"
#include "platform/HttpTransport.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro {

struct HollwickClientInfo {
    std::string clientId;
    std::string machineName;
};

// What the requests say about the build and the system.
struct HollwickClientFacts {
    std::string appVersion;
    std::string buildNumber;
    bool isBetaChannel = false;
    std::string bundleIdentifier;  // empty: "com.hollwick.qiro"
    std::string systemVersion;     // the operating system's human-readable version
    std::string localeIdentifier;  // "en_US" form
};

// The substitution applied to the base64 text of the client parameter: the character at position i of `from` becomes
// the one at position i of `to`. Both are orderings of the 62 ASCII letters and digits.
struct ClientParamAlphabets {
    std::string from;
    std::string to;

    // True when both are orderings of the 62 ASCII letters and digits.
    bool isValid() const;
    // The pair that undoes this one.
    ClientParamAlphabets inverse() const { return {to, from}; }
};

// Texts the requests carry as they are.
inline constexpr const char* kClientPlatformName = "darwin";
inline constexpr const char* kClientSystemName = "Linux";
inline constexpr const char* kDefaultBundleIdentifier = "com.hollwick.qiro";
inline constexpr const char* kCheckUpdatePath = "/api/product/check-update";

// Error domain of the client's own failures.
inline constexpr const char* kHollwickAPIErrorDomain = "HollwickAPIError";
enum class HollwickAPIErrorCode { badStatus = -1, noServer = -2 };

class HollwickAPIClient : public SharedInstance<HollwickAPIClient> {
public:
    using ClientInfoProvider = std::function<HollwickClientInfo()>;
    using QueryItems = std::vector<std::pair<std::string, std::string>>;

    // `baseURL` nothing: no server is configured and every check fails at once without sending anything.
    HollwickAPIClient(std::optional<std::string> baseURL, std::shared_ptr<HttpTransport> transport, Duration timeout,
                      ClientInfoProvider clientInfoProvider, HollwickClientFacts facts, ClientParamAlphabets alphabets);

    // The base address: the variable's value trimmed of white space when it is an https URL with a host, or an http
    // URL of a loopback host; otherwise `builtIn`. Pure.
    static std::optional<std::string> resolveBaseURL(const std::optional<std::string>& environmentValue,
                                                     const std::optional<std::string>& builtIn);

    // The update check, run on the caller's worker thread: the newest version, or nothing when the request fails
    // or the answer carries none; logs the outcome with `reason`. Setting `cancel` aborts a request in flight.
    std::optional<std::string> checkUpdate(const std::string& reason,
                                           std::shared_ptr<const std::atomic<bool>> cancel = nullptr) const;

    const std::optional<std::string>& baseURL() const { return baseURL_; }

    // Inner steps, public for the tests.
    HttpRequest checkUpdateRequest(const HollwickClientInfo& info) const;
    std::string makeURL(std::string_view endpointPath, const QueryItems& items) const;
    void applyClientHeaders(HttpRequest& request, const std::string& clientId) const;
    std::string userAgentString() const;
    // The body, or the error: the transport's, a status outside 200 to 299, or no server configured.
    std::variant<std::string, Error> send(const HttpRequest& request) const;

private:
    std::string versionText() const { return facts_.appVersion + "." + facts_.buildNumber; }

    std::optional<std::string> baseURL_;
    std::shared_ptr<HttpTransport> transport_;
    Duration timeout_;
    ClientInfoProvider clientInfoProvider_;
    HollwickClientFacts facts_;
    ClientParamAlphabets alphabets_;
};

// {"mid": clientId, "mn": machineName} as compact JSON with "mid" first, base64, then substituted.
std::string clientInfoParam(const std::string& clientId, const std::string& machineName,
                            const ClientParamAlphabets& alphabets);
// Substitutes the letters and digits of `text`; every other character passes unchanged.
std::string encodeClientParam(std::string_view text, const ClientParamAlphabets& alphabets);
// data.version of a JSON object answer, unless "success" is false or the object is empty.
std::optional<std::string> parseCheckUpdateResponse(std::string_view body);

}  // namespace qiro
