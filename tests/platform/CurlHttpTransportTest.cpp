// The libcurl transport against the in-process loopback server; nothing else is ever contacted.
#include "platform/linux/CurlHttpTransport.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace qiro {
namespace {

using test::LoopbackHttpServer;
using Answer = LoopbackHttpServer::Answer;
using namespace std::chrono_literals;

HttpRequest requestTo(const std::string& url, Duration timeout = seconds(5)) {
    HttpRequest r;
    r.url = url;
    r.timeout = timeout;
    return r;
}

// An answer of any status gives nullopt, so a request that unexpectedly succeeds fails the
// comparison with the expected code.
std::optional<HttpErrorCode> errorCode(const HttpResult& result) {
    if (const auto* e = std::get_if<Error>(&result)) {
        EXPECT_EQ(e->domain, "HTTP");
        return static_cast<HttpErrorCode>(e->code);
    }
    return std::nullopt;
}

TEST(CurlHttpTransport, AnswersStatusAndBodyAndSendsHeadersWithoutControlCharacters) {
    LoopbackHttpServer server;
    server.enqueue({Answer::Kind::respond, 503, "busy", {}, 0ms});
    server.enqueue({Answer::Kind::respond, 200, R"({"ok":1})", {}, 0ms});
    CurlHttpTransport transport;

    const auto busy = transport.get(requestTo(server.baseUrl() + "/a"));
    // A 503 is still an answer with its status and body; the Error alternative is for requests
    // that got no usable answer.
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(busy));
    EXPECT_EQ(std::get<HttpAnswer>(busy).status, 503);
    EXPECT_EQ(std::get<HttpAnswer>(busy).body, "busy");

    HttpRequest r = requestTo(server.baseUrl() + "/b?x=1");
    // Sent as it stands, this value would end its header line and start one named Injected.
    // Dropping the CR and both LFs leaves a single value, "aInjected: yesb".
    r.headers = {{"hw-client", "qiro/desktop/1.0.1"}, {"X-Forged", "a\r\nInjected: yes\nb"}};
    const auto ok = transport.get(r);
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(ok));
    EXPECT_EQ(std::get<HttpAnswer>(ok).body, R"({"ok":1})");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].target, "/b?x=1");
    EXPECT_EQ(requests[1].headers.at("hw-client"), "qiro/desktop/1.0.1");
    // The server's record is looked up by lower-case names, though the header was sent as
    // X-Forged.
    EXPECT_EQ(requests[1].headers.at("x-forged"), "aInjected: yesb");
    EXPECT_EQ(requests[1].headers.count("injected"), 0u);
}

TEST(CurlHttpTransport, FailuresMapToTheirCodes) {
    LoopbackHttpServer server;
    CurlHttpTransport transport;
    struct Case {
        const char* name;
        // Empty where the request must fail before it reaches the server; it also sets the
        // expected request count below.
        std::optional<Answer> answer;
        std::string url;
        HttpErrorCode code;
    };
    const std::string base = server.baseUrl();
    const Case cases[] = {
        {"ftp address", std::nullopt, "ftp://127.0.0.1/x", HttpErrorCode::badAddress},
        {"file address", std::nullopt, "file:///etc/hostname", HttpErrorCode::badAddress},
        {"no host", std::nullopt, "http:///x", HttpErrorCode::badAddress},
        {"closed at once", Answer{Answer::Kind::closeAtOnce, 0, "", {}, 0ms}, base + "/c",
         HttpErrorCode::connectionFailed},
        {"refused port", std::nullopt, "http://127.0.0.1:" + std::to_string(test::refusedLoopbackPort()) + "/",
         HttpErrorCode::connectionFailed},
        {"body over 1 MiB", Answer{Answer::Kind::respond, 200, std::string(kHttpBodyLimit + 1, 'x'), {}, 0ms},
         base + "/big", HttpErrorCode::bodyTooLarge},
        {"redirect to http", Answer{Answer::Kind::respond, 302, "", {{"Location", base + "/elsewhere"}}, 0ms},
         base + "/r", HttpErrorCode::redirectRefused},
    };
    // All cases share one transport and one server, so each case also shows that the failures
    // before it left the transport usable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The count is compared as a difference, since the server keeps counting across cases.
        // Exactly one more request also means that a connection closed at once is not retried.
        const size_t before = server.requestCount();
        if (c.answer) server.enqueue(*c.answer);
        EXPECT_EQ(errorCode(transport.get(requestTo(c.url))), c.code);
        // The redirect is never followed: one request per case that reaches the server.
        EXPECT_EQ(server.requestCount(), before + (c.answer ? 1 : 0));
    }
}

// The other side of the limit: kHttpBodyLimit bytes pass, while the case above with one byte more
// gives bodyTooLarge.
TEST(CurlHttpTransport, ExactlyOneMebibyteIsAccepted) {
    LoopbackHttpServer server;
    server.enqueue({Answer::Kind::respond, 200, std::string(kHttpBodyLimit, 'x'), {}, 0ms});
    const auto result = CurlHttpTransport().get(requestTo(server.baseUrl()));
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(result));
    EXPECT_EQ(std::get<HttpAnswer>(result).body.size(), kHttpBodyLimit);
}

TEST(CurlHttpTransport, HeldConnectionEndsAtTheTotalTimeout) {
    LoopbackHttpServer server;
    server.enqueue({Answer::Kind::holdOpen, 0, "", {}, 0ms});
    const auto started = std::chrono::steady_clock::now();
    const auto result = CurlHttpTransport().get(requestTo(server.baseUrl(), millis(300)));
    // The server never answers, so only the timeout can end the request; it never ends before it is due.
    EXPECT_EQ(errorCode(result), HttpErrorCode::timedOut);
    // The 10 ms of slack allow for timer rounding. There is no upper bound, so a slow machine does
    // not fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 290ms);
    // The client has to close its connection as well as report the timeout; the 20 s are only a
    // ceiling for the wait.
    EXPECT_TRUE(server.waitForHeldClosed(20s));
}

// The request's own timeout is far away: an end reported as cancelled comes from the flag.
TEST(CurlHttpTransport, CancelFlagEndsAHeldRequest) {
    LoopbackHttpServer server;
    server.enqueue({Answer::Kind::holdOpen, 0, "", {}, 0ms});
    // The flag is shared between the request and the test, which sets it from another thread;
    // hence the atomic.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    HttpRequest r = requestTo(server.baseUrl(), seconds(30));
    r.cancel = cancel;
    CurlHttpTransport transport;
    // The call blocks, so it runs on its own thread and uses transport and r by reference. The
    // future is declared last and therefore destroyed first, and its destructor waits for the
    // call, so both outlive it even when an assertion returns early.
    auto pending = std::async(std::launch::async, [&] { return transport.get(r); });
    // Waiting until the server has the request makes sure the flag ends a transfer under way, not
    // one that has yet to start.
    ASSERT_TRUE(server.waitForRequests(1, 20s));
    cancel->store(true);
    // The wait is shorter than the request's 30 s timeout, so a result that arrives within it
    // cannot be due to that timeout.
    ASSERT_EQ(pending.wait_for(25s), std::future_status::ready);
    EXPECT_EQ(errorCode(pending.get()), HttpErrorCode::cancelled);
    EXPECT_TRUE(server.waitForHeldClosed(20s));
}

// A proxy from the environment is never used for a loopback host.
TEST(CurlHttpTransport, LoopbackBypassesTheEnvironmentsProxy) {
    LoopbackHttpServer server;
    server.enqueue({Answer::Kind::respond, 200, "direct", {}, 0ms});
    // Nothing listens on this port, so a request sent through the proxy would fail to connect and
    // could not return "direct".
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(test::refusedLoopbackPort());
    ::setenv("http_proxy", deadProxy.c_str(), 1);
    ::setenv("HTTP_PROXY", deadProxy.c_str(), 1);
    // The variables belong to the whole process. They are removed right after the call and before
    // the assertions, because a failing ASSERT returns at once and would leave them set for later
    // tests.
    const auto result = CurlHttpTransport().get(requestTo(server.baseUrl() + "/p"));
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ASSERT_TRUE(std::holds_alternative<HttpAnswer>(result));
    EXPECT_EQ(std::get<HttpAnswer>(result).body, "direct");
}

}  // namespace
}  // namespace qiro
