#pragma once
// An HTTP/1.1 server on 127.0.0.1 at a free port, serving one connection at a time on its own thread with scripted
// answers, and recording every request. Every wait is bounded; the destructor ends the thread.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qiro::test {

class LoopbackHttpServer {
public:
    struct Answer {
        enum class Kind { respond, holdOpen, closeAtOnce };
        Kind kind = Kind::respond;
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length and Connection
        std::chrono::milliseconds delay{0};                        // before the answer
    };
    struct Request {
        std::string method;
        std::string target;                          // path and query as sent
        std::map<std::string, std::string> headers;  // names lower-cased
    };

    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    // Each connection takes the next answer, else the default one (200 with an empty body).
    void enqueue(Answer answer);
    void setDefault(Answer answer);

    std::vector<Request> requests() const;
    size_t requestCount() const;
    // True once `count` requests have arrived within `limit`.
    bool waitForRequests(size_t count, std::chrono::milliseconds limit) const;
    // True once the connection of the last held answer was closed by the client within `limit`.
    bool waitForHeldClosed(std::chrono::milliseconds limit) const;

private:
    void serve();
    void handle(int fd);
    bool stopping() const;

    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    uint16_t port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Answer> answers_;
    Answer default_;
    std::vector<Request> requests_;
    size_t heldClosed_ = 0;
    size_t held_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// A TCP port on 127.0.0.1 that refuses connections (bound, then closed again).
uint16_t refusedLoopbackPort();

}  // namespace qiro::test
