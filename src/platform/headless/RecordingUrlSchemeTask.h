#pragma once
#include "platform/UrlSchemeTask.h"

#include <mutex>
#include <vector>

namespace qiro {

// A scheme task with a URL of the test's choosing that records every answer in order.
class RecordingUrlSchemeTask final : public UrlSchemeTask {
public:
    explicit RecordingUrlSchemeTask(std::optional<std::string> url) : url_(std::move(url)) {}
    std::optional<std::string> requestUrl() const override { return url_; }
    void didReceiveResponse(const HttpResponse& r) override {
        std::lock_guard lock(mutex_);
        response = r;
        calls.push_back("response");
    }
    void didReceiveData(std::string_view d) override {
        std::lock_guard lock(mutex_);
        data.append(d);
        calls.push_back("data");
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
    std::optional<Error> error;
    std::vector<std::string> calls;

private:
    std::optional<std::string> url_;
    std::mutex mutex_;
};

}  // namespace qiro
