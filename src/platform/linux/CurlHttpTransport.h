#pragma once
// HTTP GET over libcurl: http and https only, at most 5 redirects and those to https only, TLS peer and host
// verified, no signals, proxies from the environment except for loopback hosts, the body capped at
// kHttpBodyLimit, and the cancel flag looked at while the request waits.
#include "platform/HttpTransport.h"

namespace qiro {

class CurlHttpTransport final : public HttpTransport {
public:
    // libcurl's global set-up; the process calls it once before it starts any thread. The constructor calls it too
    // (only the first call does anything).
    static void initializeGlobally();

    CurlHttpTransport();
    HttpResult get(const HttpRequest& request) override;
};

}  // namespace qiro
