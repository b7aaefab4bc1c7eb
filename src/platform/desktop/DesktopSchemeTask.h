#pragma once
// One "qiro-file" request of WebKitGTK as the host's UrlSchemeTask. The response goes to WebKit at once with a
// body stream the handler's pieces are appended to; WebKit reads the stream as pieces arrive, and each piece read
// to its end is signalled as taken, so the handler reads only a few pieces ahead of it.
//
// WebKitGTK 4.1 gives a scheme request no stop notice: a request the page abandoned shows as its stream closed or
// its read cancelled. The reader is then signalled gone (the handler ends the reads) and later pieces are dropped.
// A request not yet answered (one waiting its turn) is signalled gone when its web view goes away.
#include "platform/UrlSchemeTask.h"

#include <functional>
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

    // Fails a request no handler takes.
    static void failRequest(WebKitURISchemeRequest* request, const std::string& message);

private:
    void respond(const HttpResponse& response);
    static void bodyReleased(void* data, GObject* stream);
    static void viewReleased(void* data, GObject* view);
    void stopWatchingView();

    WebKitURISchemeRequest* request_;
    FailureStatus failureStatus_;
    ReaderSignals readerSignals_;
    // The response's body stream, owned by WebKit once responded; cleared when WebKit releases it.
    GInputStream* body_ = nullptr;
    // The request's web view, watched until the response; cleared when it goes away.
    GObject* view_ = nullptr;
    bool responded_ = false;
    bool done_ = false;
};

}  // namespace qiro
