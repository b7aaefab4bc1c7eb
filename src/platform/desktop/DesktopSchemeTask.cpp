#include "platform/desktop/DesktopSchemeTask.h"

#include "core/Ascii.h"
#include "platform/desktop/DesktopBodyStream.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>

namespace qiro {

namespace {

std::string reasonPhrase(int status) {
    const char* phrase = soup_status_get_phrase(static_cast<unsigned>(status));
    return phrase ? phrase : "";
}

// The script run in the request's page for each piece the loader read: nothing, in a world of its own, so the page's
// own scripts never see it.
constexpr const char* kTakenInScript = "void 0";
constexpr const char* kTakenInWorld = "qiro-file-pace";

}  // namespace

struct DesktopSchemeTask::Handle {
    DesktopSchemeTask* task;
};

DesktopSchemeTask::DesktopSchemeTask(WebKitURISchemeRequest* request, FailureStatus failureStatus)
    : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
      failureStatus_(std::move(failureStatus)),
      handle_(std::make_shared<Handle>(Handle{this})) {
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request_)) {
        view_ = G_OBJECT(view);
        page_ = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(view));
        g_object_weak_ref(view_, &DesktopSchemeTask::viewReleased, this);
    }
}

DesktopSchemeTask::~DesktopSchemeTask() {
    handle_->task = nullptr;
    stopWatchingView();
    // A task released unanswered (the handler dropped it) still ends its request.
    if (!responded_ && !done_) failRequest(request_, "the request was dropped");
    if (body_) {
        g_object_weak_unref(G_OBJECT(body_), &DesktopSchemeTask::bodyReleased, this);
        bodyStreamObserve(body_, {});
        bodyStreamFail(body_, "the response ended early");
    }
    g_object_unref(request_);
}

void DesktopSchemeTask::bodyReleased(void* data, GObject* stream) {
    // WebKit let go of the body. Unless the loader read it to its end (then the answers of the page's process for
    // the pieces it read are still to come), the page went away: whatever comes next has no reader. The stream's
    // own signals are dropped so the reader is reported gone once.
    auto* self = static_cast<DesktopSchemeTask*>(data);
    bodyStreamObserve(G_INPUT_STREAM(stream), {});
    self->body_ = nullptr;
    if (!bodyStreamReadToEnd(G_INPUT_STREAM(stream)) && self->readerSignals_.readerLeft) {
        self->readerSignals_.readerLeft();
    }
}

void DesktopSchemeTask::viewReleased(void* data, GObject*) {
    // The page went away before its answer (a request waiting its turn): nobody will read it. After the answer its
    // body tells.
    auto* self = static_cast<DesktopSchemeTask*>(data);
    self->view_ = nullptr;
    if (!self->responded_ && !self->done_ && self->readerSignals_.readerLeft) self->readerSignals_.readerLeft();
}

void DesktopSchemeTask::pieceRead() {
    if (!view_) {
        // No page to ask (its body tells when it is gone): the piece counts as taken once read.
        if (readerSignals_.pieceTaken) readerSignals_.pieceTaken();
        return;
    }
    auto* handle = new std::shared_ptr<Handle>(handle_);
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(view_), kTakenInScript, -1, kTakenInWorld, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<Handle>> handle(static_cast<std::shared_ptr<Handle>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) g_object_unref(value);
            if (error) g_error_free(error);
            // Whatever the answer (a page or process gone answers with an error): were the page gone, its body
            // tells that its reader left.
            DesktopSchemeTask* self = (*handle)->task;
            if (self && self->readerSignals_.pieceTaken) self->readerSignals_.pieceTaken();
        },
        handle);
}

void DesktopSchemeTask::stopWatchingView() {
    if (view_) g_object_weak_unref(view_, &DesktopSchemeTask::viewReleased, this);
    view_ = nullptr;
}

std::optional<std::string> DesktopSchemeTask::requestUrl() const {
    const char* uri = webkit_uri_scheme_request_get_uri(request_);
    if (!uri) return std::nullopt;
    return std::string(uri);
}

bool DesktopSchemeTask::observeReader(ReaderSignals signals) {
    readerSignals_ = std::move(signals);
    return true;
}

void DesktopSchemeTask::respond(const HttpResponse& response) {
    // From here the body tells when its reader leaves. Its signals end before the task does (here, or when WebKit
    // lets go of the body).
    body_ = bodyStreamNew();
    bodyStreamObserve(body_, {[this] { pieceRead(); },
                              [this] {
                                  if (readerSignals_.readerLeft) readerSignals_.readerLeft();
                              }});
    gint64 length = -1;
    std::string contentType;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        const std::string lower = asciiLowercase(name);
        if (lower == "content-length") {
            try {
                length = std::stoll(value);
            } catch (...) {
                length = -1;
            }
        } else if (lower == "content-type") {
            contentType = value;
        } else if (lower != asciiLowercase(kFramePolicyName)) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
        }
    }
    soup_message_headers_append(headers, kFramePolicyName, kFramePolicy);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(body_, length);
    webkit_uri_scheme_response_set_status(answer, static_cast<unsigned>(response.statusCode),
                                          reasonPhrase(response.statusCode).c_str());
    if (!contentType.empty()) webkit_uri_scheme_response_set_content_type(answer, contentType.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    responded_ = true;
    webkit_uri_scheme_request_finish_with_response(request_, answer);
    g_object_unref(answer);
    // WebKit holds the body from here on; the task only watches it, so a page that goes away without closing or
    // cancelling its read still ends the reads when WebKit drops the stream.
    g_object_weak_ref(G_OBJECT(body_), &DesktopSchemeTask::bodyReleased, this);
    g_object_unref(body_);
}

void DesktopSchemeTask::didReceiveResponse(const HttpResponse& response) {
    if (responded_ || done_) return;
    respond(response);
}

void DesktopSchemeTask::didReceiveData(std::string_view data) {
    if (body_) bodyStreamAppend(body_, data);
}

void DesktopSchemeTask::didFinish() {
    if (!responded_) {
        // A finish without a response: an empty 200.
        respond(HttpResponse{requestUrl().value_or(""), 200, "HTTP/1.1", {}});
    }
    done_ = true;
    if (body_) bodyStreamFinish(body_);
}

void DesktopSchemeTask::didFail(const Error& error) {
    if (done_) return;
    done_ = true;
    if (responded_) {
        // Part of the body went out already: the read fails where the data stops.
        if (body_) bodyStreamFail(body_, error.description.c_str());
        return;
    }
    if (auto status = failureStatus_ ? failureStatus_(error) : std::nullopt) {
        respond(HttpResponse{requestUrl().value_or(""), *status, "HTTP/1.1", {{"Cache-Control", "no-store"}}});
        if (body_) bodyStreamFinish(body_);
        return;
    }
    failRequest(request_, error.description);
}

void DesktopSchemeTask::failRequest(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace qiro
