/*
 * Performs one blocking HTTP GET per call, with libcurl handles that live only for that call. The
 * address is checked first, then an easy handle is configured and driven through a multi handle
 * until it finishes, fails or is cancelled. A Transfer on the stack links the loop with libcurl's
 * callbacks: it collects the body, notes an exceeded limit and reads the caller's cancel flag.
 * Whatever libcurl reports is turned into an HttpError code at the end, while an HTTP status of
 * any kind counts as an answer.
 */
#include "platform/linux/CurlHttpTransport.h"

#include "core/UrlText.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace qiro {

namespace {

constexpr long kMaxRedirects = 5;
// How long one wait for socket activity lasts before the cancel flag and the deadline are looked at again.
constexpr int kPollMillis = 50;

struct Transfer {
    std::string body;
    bool overLimit = false;
    const std::atomic<bool>* cancel = nullptr;

    // Relaxed order is enough, because the flag only says stop and publishes no other data.
    // Without a flag the transfer cannot be cancelled.
    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    // Checked before appending, so the stored body never grows past the limit; a body of exactly
    // kHttpBodyLimit bytes still passes.
    if (transfer->body.size() + bytes > kHttpBodyLimit) {
        transfer->overLimit = true;
        return 0;  // makes libcurl end the transfer with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, the same
    // code the loop in get() sets itself.
    return static_cast<Transfer*>(user)->cancelled() ? 1 : 0;
}

// Header text cannot carry a line break or another control character into the request.
std::string headerLine(const std::string& name, const std::string& value) {
    std::string line;
    for (const std::string* part : {&name, &value}) {
        for (const char c : *part) {
            // Where char is signed, bytes from 0x80 up would be negative and fail the test below;
            // as unsigned they pass, so UTF-8 text survives. A value of "a\r\nb" becomes "ab".
            const auto u = static_cast<unsigned char>(c);
            if (u >= 0x20 && u != 0x7f) line.push_back(c);
        }
        if (part == &name) line += ": ";
    }
    return line;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

Error errorFor(CURLcode code, const Transfer& transfer) {
    // Must come before the switch: libcurl reports the refused body as a plain write error, which
    // would otherwise end up as connectionFailed.
    if (transfer.overLimit) return httpError(HttpErrorCode::bodyTooLarge, "response body exceeds 1 MiB");
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return httpError(HttpErrorCode::timedOut, "request timed out");
        case CURLE_ABORTED_BY_CALLBACK: return httpError(HttpErrorCode::cancelled, "request cancelled");
        // get() has already turned away other schemes in the first address, so this code is read
        // as a redirect to a scheme that is not allowed.
        case CURLE_UNSUPPORTED_PROTOCOL:
            return httpError(HttpErrorCode::redirectRefused, "redirect refused: only https is followed");
        case CURLE_TOO_MANY_REDIRECTS:
            return httpError(HttpErrorCode::redirectRefused, "redirect refused: more than 5 redirects");
        default:
            // libcurl's generic text only: it never holds the address, whose query may carry client data.
            return httpError(HttpErrorCode::connectionFailed,
                             std::string("request failed: ") + curl_easy_strerror(code));
    }
}

}  // namespace

void CurlHttpTransport::initializeGlobally() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlHttpTransport::CurlHttpTransport() { initializeGlobally(); }

HttpResult CurlHttpTransport::get(const HttpRequest& request) {
    const auto parts = splitUrl(request.url);
    // A missing authority or an unreadable host leaves this empty, which the next check rejects;
    // the loopback test further down relies on it being set.
    const auto host = parts && parts->authority ? authorityHost(*parts->authority) : std::nullopt;
    if (!parts || (parts->scheme != "http" && parts->scheme != "https") || !host) {
        return httpError(HttpErrorCode::badAddress, "not an http or https address");
    }

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) return httpError(HttpErrorCode::connectionFailed, "request failed: libcurl unavailable");

    Transfer transfer;
    // A borrowed pointer: the request owns the flag and outlives this call.
    transfer.cancel = request.cancel.get();
    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        // On failure the append returns null and leaves the old list intact, still owned by
        // `headers`. On success it returns the head, which after the first header is the pointer
        // already held, so ownership is released before the reset; a plain reset would free the
        // list it is about to keep.
        curl_slist* next = curl_slist_append(headers.get(), headerLine(name, value).c_str());
        if (!next) return httpError(HttpErrorCode::connectionFailed, "request failed: out of memory");
        (void)headers.release();
        headers.reset(next);
    }
    // libcurl takes 0 as no time limit, so a timeout that rounds down to 0, such as 500
    // microseconds, is raised to 1 ms.
    const auto timeoutMs = std::max<long>(
        1, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));

    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Stricter than the line above: the first address may be http, but a redirect must lead to
    // https.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
    // The "*" matches every host, which overrides any proxy set in the environment.
    if (isLoopbackHost(*host)) curl_easy_setopt(e, CURLOPT_NOPROXY, "*");
    // libcurl keeps the pointer and does not copy the list, so `headers` has to stay alive until
    // the transfer is over.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
    // Progress callbacks are off by default; without this onProgress would not be called.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &transfer);

    // The multi interface waits in short slices, so a cancel ends a stalled request promptly.
    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
        return httpError(HttpErrorCode::connectionFailed, "request failed: libcurl unavailable");
    }
    std::optional<CURLcode> outcome;
    while (!outcome) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            outcome = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) outcome = message->data.result;
        }
        // Looked at before the cancel flag, so a transfer that ended in this pass keeps its own
        // result.
        if (outcome) break;
        if (transfer.cancelled()) {
            outcome = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Returns early on socket activity, so the 50 ms delay only how soon a cancel is noticed,
        // not the data.
        curl_multi_poll(multi.get(), nullptr, 0, kPollMillis, nullptr);
    }
    // Detached by hand because the multi handle, declared later, is destroyed before the easy
    // handle.
    curl_multi_remove_handle(multi.get(), e);

    if (*outcome != CURLE_OK) return errorFor(*outcome, transfer);
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return HttpAnswer{static_cast<int>(status), std::move(transfer.body)};
}

}  // namespace qiro
