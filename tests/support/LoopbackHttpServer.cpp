/*
 * Runs a scripted HTTP server on the loopback address for tests. The constructor opens the socket
 * and starts one thread, where serve accepts a connection and handle reads the request head,
 * records it, picks the next queued answer or the default, and carries it out. The test's thread
 * queues answers and reads or awaits the records; mutex_ guards that shared state and changed_
 * wakes the waiters. Clients are handled one at a time, so a delayed or held answer keeps later
 * ones waiting.
 */
#include "support/LoopbackHttpServer.h"

#include "core/Ascii.h"
#include "core/FileDescriptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qiro::test {

namespace {

// Checked before each read, so a head can exceed it by up to one 4096-byte buffer.
constexpr size_t kHeadLimit = 64 * 1024;
// Longest single wait on a client. Those waits do not watch the wake pipe, so this bounds how late
// they notice a stop.
constexpr int kSliceMillis = 20;

const char* reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

}  // namespace

LoopbackHttpServer::LoopbackHttpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back which one, once bind
    // has assigned it.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
        throw std::runtime_error("loopback server could not listen");
    }
    port_ = ntohs(address.sin_port);
    // Started last, because serve uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    {
        // The flag is set before the pipe is written, so a thread inside handle sees it at its
        // next check, while one blocked in serve's endless poll is woken by the byte.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    (void)!::write(wakeFd_[1], "x", 1);
    // The descriptors are closed only after the join, as the thread may use them until then.
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFd_[0]);
    ::close(wakeFd_[1]);
}

std::string LoopbackHttpServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::enqueue(Answer answer) {
    // Queued answers are used up in order, one per recorded request; after that the default serves
    // each further request.
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void LoopbackHttpServer::setDefault(Answer answer) {
    std::lock_guard lock(mutex_);
    default_ = std::move(answer);
}

std::vector<LoopbackHttpServer::Request> LoopbackHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

size_t LoopbackHttpServer::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

bool LoopbackHttpServer::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Counts requests since construction, so it returns true at once if enough have already come,
    // and false when the limit passes. Waiting releases the mutex, which lets handle record more.
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

bool LoopbackHttpServer::waitForHeldClosed(std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // Needs at least one held request; otherwise 0 == 0 would succeed before any client had
    // connected.
    return changed_.wait_for(lock, limit, [&] { return held_ > 0 && heldClosed_ == held_; });
}

bool LoopbackHttpServer::stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

void LoopbackHttpServer::serve() {
    while (!stopping()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0) continue;
        // The wake pipe is checked before the listener, so a stop wins over a client that is
        // already waiting.
        if (fds[1].revents) break;
        // `client` owns the connection and closes it at the end of the turn, which is why handle
        // can return anywhere without closing fd.
        FileDescriptor client(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client) handle(client.get());
    }
}

void LoopbackHttpServer::handle(int fd) {
    // Reads the request head; a client that sends none within a few seconds is dropped.
    std::string head;
    // One deadline for the whole head, so a client sending a byte now and then does not extend it.
    // A request dropped here is not recorded and uses up no answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kHeadLimit || std::chrono::steady_clock::now() > deadline || stopping()) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kSliceMillis) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const auto space1 = first.find(' ');
    const auto space2 = first.find(' ', space1 + 1);
    request.method = first.substr(0, space1);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // position 4.
    request.target = first.substr(space1 + 1, space2 - space1 - 1);
    size_t at = lineEnd + 2;
    while (true) {
        lineEnd = head.find("\r\n", at);
        // An empty line, where lineEnd equals at, ends the headers. Body bytes are not parsed or
        // recorded.
        if (lineEnd == std::string::npos || lineEnd == at) break;
        const std::string line = head.substr(at, lineEnd - at);
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            // Names are stored in lower case, so tests must look them up that way; a repeated
            // header keeps its last value.
            request.headers[asciiLowercase(line.substr(0, colon))] = value;
        }
        at = lineEnd + 2;
    }
    Answer answer;
    {
        // Recording the request, choosing its answer and raising held_ happen under one lock, so a
        // test that sees a held request through waitForRequests finds it already counted in held_.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!answers_.empty()) {
            answer = std::move(answers_.front());
            answers_.pop_front();
        } else {
            answer = default_;
        }
        if (answer.kind == Answer::Kind::holdOpen) ++held_;
    }
    changed_.notify_all();

    // The delay starts after the request is recorded, so a test can see the request before its
    // answer goes out. Sleeping in 5 ms steps lets a stop cut it short.
    const auto waitUntil = std::chrono::steady_clock::now() + answer.delay;
    while (std::chrono::steady_clock::now() < waitUntil && !stopping()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMillis / 4));
    }
    switch (answer.kind) {
        case Answer::Kind::closeAtOnce: return;
        case Answer::Kind::holdOpen: {
            // Answers nothing until the client goes away or the server stops.
            while (!stopping()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, kSliceMillis) <= 0) continue;
                char buffer[256];
                // Further bytes from the client are discarded; end of file or an error means it
                // has gone.
                if (::read(fd, buffer, sizeof(buffer)) <= 0) break;
            }
            {
                std::lock_guard lock(mutex_);
                ++heldClosed_;
            }
            changed_.notify_all();
            return;
        }
        case Answer::Kind::respond: break;
    }
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    for (const auto& [name, value] : answer.headers) response += name + ": " + value + "\r\n";
    // Content-Length is the body's size in bytes, and the connection is announced as closing
    // because handle serves a single request per connection.
    response += "Content-Length: " + std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    response += answer.body;
    // send with MSG_NOSIGNAL: a client that has gone away must not raise SIGPIPE in the test process.
    size_t sent = 0;
    while (sent < response.size()) {
        // send may accept only part of the data, so the loop continues from the bytes already
        // sent.
        const ssize_t n = ::send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// Binds to a port the kernel picks but never listens, so the number was free a moment ago and
// connecting to it is refused. It is not reserved after the return, so use it soon.
uint16_t refusedLoopbackPort() {
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("no loopback port");
    }
    return ntohs(address.sin_port);  // closed when `socket` goes: nothing listens there
}

}  // namespace qiro::test
