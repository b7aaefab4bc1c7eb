#pragma once
#include "platform/UrlSchemeTask.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

namespace qiro {

// A scheme task with a URL of the test's choosing that records every answer in order. With `keepData` false it
// keeps only the sizes of the pieces and the last bytes of the body, for bodies too large to hold. After
// `holdPieces` it is a reader that tells its pace: each piece stays untaken until the test takes it.
class RecordingUrlSchemeTask final : public UrlSchemeTask {
public:
    static constexpr size_t kTailSize = 64;

    explicit RecordingUrlSchemeTask(std::optional<std::string> url, bool keepData = true,
                                    std::optional<uint64_t> page = std::nullopt)
        : url_(std::move(url)), keepData_(keepData), page_(page) {}
    std::optional<std::string> requestUrl() const override { return url_; }
    std::optional<uint64_t> pageId() const override { return page_; }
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
        if (holdsPieces_) ++untaken;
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

    // Call before the task is started.
    void holdPieces() { holdsPieces_ = true; }
    bool observeReader(ReaderSignals signals) override {
        if (!holdsPieces_) return false;
        signals_ = std::move(signals);
        return true;
    }
    // Takes up to `count` of the untaken pieces, oldest first, telling the handler of each; answers how many.
    size_t takePieces(size_t count) {
        size_t taken = 0;
        {
            std::lock_guard lock(mutex_);
            taken = std::min(count, untaken);
            untaken -= taken;
        }
        for (size_t i = 0; i < taken; ++i) signals_.pieceTaken();
        return taken;
    }
    // The reader goes away.
    void leave() {
        if (signals_.readerLeft) signals_.readerLeft();
    }

    std::optional<HttpResponse> response;
    std::string data;
    std::vector<size_t> pieceSizes;
    uint64_t bytesReceived = 0;
    std::string tail;
    std::optional<Error> error;
    std::vector<std::string> calls;
    // Pieces received and not yet taken (after holdPieces).
    size_t untaken = 0;

private:
    std::optional<std::string> url_;
    bool keepData_;
    std::optional<uint64_t> page_;
    bool holdsPieces_ = false;
    ReaderSignals signals_;
    std::mutex mutex_;
};

}  // namespace qiro
