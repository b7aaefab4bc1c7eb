#pragma once
// HTTP GET for the update checks: one blocking request per call, made on a worker thread, bounded by a total
// timeout and a cancel flag the caller may set from any thread.
#include "core/Error.h"
#include "core/Executor.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace qiro {

// The largest body a request accepts; a longer one fails the request.
inline constexpr size_t kHttpBodyLimit = size_t{1} << 20;

struct HttpRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    Duration timeout = seconds(15);                            // the whole request, connection included
    std::shared_ptr<const std::atomic<bool>> cancel;           // null: not cancellable
};

struct HttpAnswer {
    int status = 0;
    std::string body;
};

using HttpResult = std::variant<HttpAnswer, Error>;

// Codes of the domain "HTTP".
enum class HttpErrorCode {
    badAddress = -1,        // not an http or https URL
    timedOut = -2,          // the total timeout passed
    cancelled = -3,         // the cancel flag was set
    bodyTooLarge = -4,      // more than kHttpBodyLimit bytes
    redirectRefused = -5,   // a redirect to anything but https, or more than 5 of them
    connectionFailed = -6,  // resolve, connect, TLS or transfer failure
};

inline Error httpError(HttpErrorCode code, std::string description) {
    return Error("HTTP", static_cast<int>(code), std::move(description), nullptr, "HTTPError");
}

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // Performs the GET; the answer of any status, or the error. Never throws. Blocks the calling thread.
    virtual HttpResult get(const HttpRequest& request) = 0;
};

}  // namespace qiro
