#pragma once
// HTTP answers scripted by the test, with a journal of every request. Thread-safe.
#include "platform/HttpTransport.h"

#include <deque>
#include <mutex>

namespace qiro {

class ScriptedHttpTransport final : public HttpTransport {
public:
    // Each request takes the next scripted answer, else the default one (a 404 with an empty body).
    void enqueue(HttpResult answer) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    void setDefault(HttpResult answer) {
        std::lock_guard lock(mutex_);
        default_ = std::move(answer);
    }
    HttpResult get(const HttpRequest& request) override {
        std::lock_guard lock(mutex_);
        journal_.push_back(request);
        if (answers_.empty()) return default_;
        HttpResult answer = std::move(answers_.front());
        answers_.pop_front();
        return answer;
    }
    std::vector<HttpRequest> journal() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return journal_.size();
    }

private:
    mutable std::mutex mutex_;
    std::deque<HttpResult> answers_;
    HttpResult default_ = HttpAnswer{404, {}};
    std::vector<HttpRequest> journal_;
};

}  // namespace qiro
