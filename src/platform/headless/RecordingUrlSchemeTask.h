#pragma once
#include "platform/UrlSchemeTask.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace qiro {

// A scheme task with a URL of the test's choosing that records every answer in order. With `keepData` false it
// keeps only the sizes of the pieces and the last bytes of the body, for bodies too large to hold.
class RecordingUrlSchemeTask final : public UrlSchemeTask {
public:
    static constexpr size_t kTailSize = 64;

    explicit RecordingUrlSchemeTask(std::optional<std::string> url, bool keepData = true)
        : url_(std::move(url)), keepData_(keepData) {}
    std::optional<std::string> requestUrl() const override { return url_; }
    void didReceiveResponse(const HttpResponse& r) override {
        std::lock_guard lock(mutex_);
        response = r;
        calls.push_back("response");
    }
    void didReceiveData(std::string_view d) override {
        std::lock_guard lock(mutex_);
        if (keepData_) data.append(d);
        pieceSizes.push_back(d.size());
        bytesReceived += d.size();
        tail.append(d.substr(d.size() > kTailSize ? d.size() - kTailSize : 0));
        if (tail.size() > kTailSize) tail.erase(0, tail.size() - kTailSize);
        // Consecutive pieces are recorded as one call, so a large body does not grow the list.
        if (calls.empty() || calls.back() != "data") calls.push_back("data");
    }
    void didFinish() override {
        std::lock_guard lock(mutex_);
        calls.push_back("finish");
    }
    void didFail(const Error& e) override {
        std::lock_guard lock(mutex_);
        error = e;
        calls.push_back("fail");
    }

    std::optional<HttpResponse> response;
    std::string data;
    std::vector<size_t> pieceSizes;
    uint64_t bytesReceived = 0;
    std::string tail;
    std::optional<Error> error;
    std::vector<std::string> calls;

private:
    std::optional<std::string> url_;
    bool keepData_;
    std::mutex mutex_;
};

}  // namespace qiro
