#pragma once
// A request a web view hands to the handler of a custom URL scheme, and the handler it hands it to.
// Answers are given on the main loop: a response, then the body in one or more pieces of data, then finish; or one
// failure, which may also come after the response and some data when reading stops part way.
#include "core/Error.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct HttpResponse {
    std::string url;
    int statusCode = 200;
    std::string httpVersion = "HTTP/1.1";
    std::map<std::string, std::string> headers;
};

class UrlSchemeTask {
public:
    virtual ~UrlSchemeTask() = default;
    // The absolute URL text of the request, or nothing when the request carries none.
    virtual std::optional<std::string> requestUrl() const = 0;
    virtual void didReceiveResponse(const HttpResponse& response) = 0;
    // One piece of the body, in order; the view is valid only during the call (a task that keeps data copies it).
    virtual void didReceiveData(std::string_view data) = 0;
    virtual void didFinish() = 0;
    virtual void didFail(const Error& error) = 0;

    // How a reader that takes the body after it was handed over tells its pace: `pieceTaken` once for each piece of
    // didReceiveData the reader has taken whole, `readerLeft` once when it went away and will take nothing more.
    // Both are called on the main loop, possibly from inside the task's own calls, and may come after didFinish:
    // the handler keeps the request until the reader has taken every piece or left.
    struct ReaderSignals {
        std::function<void()> pieceTaken;
        std::function<void()> readerLeft;
    };
    // A task whose reader keeps pieces until it takes them keeps the signals and answers true, and the handler then
    // hands over no more than a few pieces ahead of the reader. The default answers false: every piece is taken
    // as it is handed over.
    virtual bool observeReader(ReaderSignals signals) {
        (void)signals;
        return false;
    }
    // The page the request comes from, the same number for every request of one page while it lives; nothing when
    // the task cannot tell.
    virtual std::optional<uint64_t> pageId() const { return std::nullopt; }
};

// Installed in a web view configuration for one scheme; the web view calls both on the main loop.
class UrlSchemeHandler {
public:
    virtual ~UrlSchemeHandler() = default;
    virtual void startTask(const std::shared_ptr<UrlSchemeTask>& task) = 0;
    virtual void stopTask(const std::shared_ptr<UrlSchemeTask>& task) = 0;
};

}  // namespace qiro
