#pragma once
// One "qiro-file" request of WebKitGTK as the host's UrlSchemeTask. The response goes to WebKit at once with a
// body stream the handler's pieces are appended to. WebKit's loader reads the stream as fast as pieces arrive and
// sends what it read on to the page's process, keeping in the host whatever that process has not taken in yet; so
// a piece counts as taken only once the page's process has taken it in: when the loader has read it to its end,
// an empty script is run in the request's page, and its answer, which that process sends after it handled every
// message sent before it, signals the piece taken. The handler reads only a few pieces ahead of that.
//
// WebKitGTK 4.1 gives a scheme request no stop notice: a request the page abandoned shows as its stream closed or
// its read cancelled before its end, or as its page gone. The reader is then signalled gone (the handler ends the
// reads) and later pieces are dropped. A request not yet answered (one waiting its turn) is signalled gone when
// its web view goes away.
#include "platform/UrlSchemeTask.h"

#include <functional>
#include <memory>
#include <optional>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _GInputStream GInputStream;
typedef struct _GObject GObject;

namespace qiro {

class DesktopSchemeTask final : public UrlSchemeTask {
public:
    using FailureStatus = std::function<std::optional<int>(const Error&)>;

    // Every response carries this header besides the handler's own: the pages never embed frames, so the bridge's
    // sender check (WebKitGTK 4.1 tells no frame of a script message) only ever sees the top frame.
    static constexpr const char* kFramePolicyName = "Content-Security-Policy";
    static constexpr const char* kFramePolicy = "frame-src 'none'";

    DesktopSchemeTask(WebKitURISchemeRequest* request, FailureStatus failureStatus);
    ~DesktopSchemeTask() override;

    std::optional<std::string> requestUrl() const override;
    void didReceiveResponse(const HttpResponse& response) override;
    void didReceiveData(std::string_view data) override;
    void didFinish() override;
    void didFail(const Error& error) override;
    bool observeReader(ReaderSignals signals) override;
    // The request's web view, by its address while the task lives.
    std::optional<uint64_t> pageId() const override { return page_; }

    // Fails a request no handler takes.
    static void failRequest(WebKitURISchemeRequest* request, const std::string& message);

private:
    struct Handle;

    void respond(const HttpResponse& response);
    // The loader read a piece to its end: it is taken once the page's process has taken it in.
    void pieceRead();
    static void bodyReleased(void* data, GObject* stream);
    static void viewReleased(void* data, GObject* view);
    void stopWatchingView();

    WebKitURISchemeRequest* request_;
    FailureStatus failureStatus_;
    ReaderSignals readerSignals_;
    // The response's body stream, owned by WebKit once responded; cleared when WebKit releases it.
    GInputStream* body_ = nullptr;
    // The request's web view, watched for the task's life; cleared when it goes away.
    GObject* view_ = nullptr;
    std::optional<uint64_t> page_;
    // What the answers of the page's process reach the task through; cleared when the task goes.
    std::shared_ptr<Handle> handle_;
    bool responded_ = false;
    bool done_ = false;
};

}  // namespace qiro
