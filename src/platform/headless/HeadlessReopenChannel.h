#pragma once
#include "platform/SingleInstance.h"

#include <deque>

namespace qiro {

// Requests are delivered by the test, on the calling (main) thread; kept until a handler is installed.
class HeadlessReopenChannel final : public ReopenChannel {
public:
    void install(Handler handler) override {
        ++installs;
        handler_ = std::move(handler);
        while (handler_ && !waiting_.empty()) {
            auto request = std::move(waiting_.front());
            waiting_.pop_front();
            handler_(request);
        }
    }
    void deliver(const ReopenRequest& request) {
        if (handler_) {
            handler_(request);
        } else {
            waiting_.push_back(request);
        }
    }
    int installs = 0;

private:
    Handler handler_;
    std::deque<ReopenRequest> waiting_;
};

}  // namespace qiro
