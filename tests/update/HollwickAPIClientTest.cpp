/*
 * Exercises the client that asks the server for a newer version, first in pieces and then as a
 * whole. The pieces are the choice of base address, the building of the URL, the encoded client
 * parameter, the cleaned headers and the reading of the answer. The last two tests send real
 * requests through libcurl to a loopback server, where checkUpdate joins those pieces and ends in
 * a version or nothing plus a log line. The helpers fix the app facts, the client id, the machine
 * name and the alphabets, so expected requests can be written out as literals.
 */
#include "update/HollwickAPIClient.h"

#include "core/Base64.h"
#include "core/Json.h"
#include "core/UrlText.h"
#include "platform/headless/ScriptedHttpTransport.h"
#include "platform/linux/CurlHttpTransport.h"
#include "support/LogCapture.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace qiro {
namespace {

using test::LoopbackHttpServer;
using Answer = LoopbackHttpServer::Answer;
using namespace std::chrono_literals;

// The 62 base64 characters other than "+" and "/", in base64 order. The alphabets under test must
// be orderings of exactly this set.
const std::string kDigitsAndLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Pairs the plain order with the same order rotated by 17, so 'A' at position 0 faces 'R' and '9'
// at position 61 faces 'Q'. No character faces itself, so a substituted text differs from its
// source wherever it holds a letter or digit.
ClientParamAlphabets testAlphabets() {
    std::string to = kDigitsAndLetters;
    std::rotate(to.begin(), to.begin() + 17, to.end());
    return {kDigitsAndLetters, to};
}

HollwickClientFacts testFacts(bool beta = false) {
    return {"1.4.0", "27", beta, "com.hollwick.qiro", "Debian GNU/Linux 12 (bookworm)", "de_DE"};
}

// The id and machine name come from a callback, which the client calls when it needs them; here it
// returns fixed values that the loopback test looks for again in the request.
HollwickAPIClient clientFor(std::optional<std::string> base, std::shared_ptr<HttpTransport> transport,
                            Duration timeout = seconds(15), bool beta = false) {
    return HollwickAPIClient(
        std::move(base), std::move(transport), timeout,
        [] {
            return HollwickClientInfo{"0f8e2d6a-3c1b-4a59-9e7d-2b6c4f1a8e30", "Dana's PC"};
        },
        testFacts(beta), testAlphabets());
}

// The query of a request target as name -> raw value, in order.
std::vector<std::pair<std::string, std::string>> queryItems(const std::string& target) {
    // Values stay percent-encoded and names may repeat, so a test can check both the escaping and
    // the exact order.
    std::vector<std::pair<std::string, std::string>> items;
    const auto q = target.find('?');
    if (q == std::string::npos) return items;
    std::string query = target.substr(q + 1);
    size_t at = 0;
    // The bound is inclusive so that an empty item after a final "&" is still reported. For
    // "a=1&b", of size 5, the steps are at=0 with amp=3, then at=4 with amp=5, then at=6, which
    // ends the loop.
    while (at <= query.size()) {
        // find returns npos for the last item; the minimum turns that into the end of the query,
        // which keeps amp + 1 from wrapping round to 0.
        const auto amp = std::min(query.find('&', at), query.size());
        const std::string item = query.substr(at, amp - at);
        const auto eq = item.find('=');
        // Without "=" the first substr takes the whole item as the name, and the value is empty.
        items.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
        at = amp + 1;
    }
    return items;
}

TEST(HollwickAPIClient, ResolvesTheBaseAddress) {
    const std::optional<std::string> builtIn = "https://api.builtin.invalid";
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, builtIn},
        {"", builtIn},
        {"  https://h/ \n", "https://h/"},
        {"h", builtIn},
        {"ftp://h", builtIn},
        {"file:///etc", builtIn},
        {"http://example.com", builtIn},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:1", "http://[::1]:1"},
        {"http://localhost/x", "http://localhost/x"},
        {"https://h/sub", "https://h/sub"},
        {"https://h/sub/", "https://h/sub/"},
        {"https://user@h/", builtIn},
        {"https://h:99999999/", builtIn},
        {std::string("https://h/\xff"), builtIn},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.value_or("<unset>"));
        EXPECT_EQ(HollwickAPIClient::resolveBaseURL(value, builtIn), expected);
    }
    // With no built-in address to fall back on, a refused value leaves the client without a
    // server.
    EXPECT_EQ(HollwickAPIClient::resolveBaseURL("ftp://h", std::nullopt), std::nullopt);
}

TEST(HollwickAPIClient, RequestPathKeepsTheBasePath) {
    // Slashes at either end of the base path are collapsed, so "//a/b//" contributes "/a/b" and
    // exactly one slash precedes the endpoint. An empty query list adds no "?".
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/", "https://h/api/product/check-update"},
        {"https://h", "https://h/api/product/check-update"},
        {"https://h/sub", "https://h/sub/api/product/check-update"},
        {"https://h/sub/", "https://h/sub/api/product/check-update"},
        {"http://127.0.0.1:8080//a/b//", "http://127.0.0.1:8080/a/b/api/product/check-update"},
    };
    for (const auto& [base, expected] : cases) {
        SCOPED_TRACE(base);
        const auto client = clientFor(base, std::make_shared<ScriptedHttpTransport>());
        EXPECT_EQ(client.makeURL(kCheckUpdatePath, {}), expected);
    }
}

TEST(HollwickAPIClient, EndpointGetsALeadingSlashAndQueryValuesAreEscaped) {
    const auto client = clientFor("https://h/sub/", std::make_shared<ScriptedHttpTransport>());
    // The second value holds the characters that would change the query's structure. A space
    // becomes %20 and "+" becomes %2B, so a decoder that reads "+" as a space cannot confuse them.
    // An empty value keeps its name and "=".
    EXPECT_EQ(client.makeURL("api/x", {{"a", "1"}, {"b", "x+y/z= &#"}, {"e", ""}}),
              "https://h/sub/api/x?a=1&b=x%2By%2Fz%3D%20%26%23&e=");
}

TEST(HollwickAPIClient, ClientParamIsSubstitutedBase64OfTheSortedJson) {
    const auto alphabets = testAlphabets();
    // Ids and names chosen so the base64 text holds "+", "/" and "=".
    const std::pair<std::string, std::string> cases[] = {
        {"0f8e2d6a-3c1b-4a59-9e7d-2b6c4f1a8e30", "Dana's PC"},
        {"abcdefghij", "\xc3\xbf\xc3\xbe\xc3\xbd?>"},
        {"client_id-01", "~~~~?"},
    };
    // These record which pass-through characters the cases really produced, so the branch that
    // compares them cannot go untested unnoticed.
    bool sawPlus = false, sawSlash = false, sawFill = false;
    for (const auto& [id, name] : cases) {
        SCOPED_TRACE(id);
        const std::string json = Json{{"mid", id}, {"mn", name}}.dump();
        // The keys are sorted, and "mid" comes before "mn" because 'i' precedes 'n'.
        EXPECT_EQ(json.rfind(R"({"mid":)", 0), 0u);
        const std::string plain = base64Encode(json);
        const std::string c = clientInfoParam(id, name, alphabets);
        // Substitution works character for character, so the lengths must agree; the loop below
        // indexes both strings with one counter and would overrun if they did not.
        ASSERT_EQ(c.size(), plain.size());
        for (size_t i = 0; i < c.size(); ++i) {
            // These three lie outside the alphabets and pass through in place, which keeps the
            // result shaped like base64.
            if (plain[i] == '+' || plain[i] == '/' || plain[i] == '=') {
                EXPECT_EQ(c[i], plain[i]);
            } else {
                EXPECT_NE(kDigitsAndLetters.find(c[i]), std::string::npos);
            }
        }
        sawPlus |= plain.find('+') != std::string::npos;
        sawSlash |= plain.find('/') != std::string::npos;
        sawFill |= plain.find('=') != std::string::npos;
        EXPECT_NE(c, plain);
        // The inverse pair reads it back.
        const auto decoded = base64Decode(encodeClientParam(c, alphabets.inverse()));
        ASSERT_TRUE(decoded);
        // The order-keeping parser is used so that begin() shows which key came first in the text,
        // not which sorts first.
        const auto back = parseOrderedJson(*decoded);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->begin().key(), "mid");
        EXPECT_EQ((*back)["mid"], id);
        EXPECT_EQ((*back)["mn"], name);
    }
    EXPECT_TRUE(sawPlus && sawSlash && sawFill);
    // Text that is not UTF-8 cannot be serialized: the parameter is empty.
    EXPECT_EQ(clientInfoParam("abcdefghij", "\xff", alphabets), "");
}

TEST(HollwickAPIClient, AlphabetsMustBeOrderingsOfLettersAndDigits) {
    std::string duplicate = kDigitsAndLetters;
    // Overwriting 'B' gives a text of the right length in which 'A' appears twice and 'B' is
    // missing, so a length check alone would accept it.
    duplicate[1] = 'A';
    EXPECT_TRUE(testAlphabets().isValid());
    // The extra parentheses keep the commas inside the braces from being read as separators of
    // macro arguments.
    EXPECT_FALSE((ClientParamAlphabets{kDigitsAndLetters, duplicate}.isValid()));
    // Still 62 characters, but 'A' is gone and "+" has taken a place. The next line has the same
    // gap with 61 characters.
    EXPECT_FALSE((ClientParamAlphabets{kDigitsAndLetters, kDigitsAndLetters.substr(1) + "+"}.isValid()));
    EXPECT_FALSE((ClientParamAlphabets{kDigitsAndLetters, kDigitsAndLetters.substr(1)}.isValid()));
}

TEST(HollwickAPIClient, ParsesTheCheckUpdateAnswer) {
    // The version is withheld when success is the JSON value false; a missing success or the
    // number 0 does not count as a refusal. The version itself must be a string inside an object,
    // so 15 and a bare "1.5.0" under data give nothing, as do bodies that are not JSON.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"success": true, "data": {"version": "1.5.0"}})", "1.5.0"},
        {R"({"data": {"version": "1.5.0"}})", "1.5.0"},
        {R"({"success": false, "data": {"version": "1.5.0"}})", std::nullopt},
        {R"({"success": 0, "data": {"version": "1.5.0"}})", "1.5.0"},
        {R"({"success": true, "data": {"version": 15}})", std::nullopt},
        {R"({"success": true, "data": "1.5.0"})", std::nullopt},
        {R"({"success": true})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["1.5.0"])", std::nullopt},
        {"<html>busy</html>", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        SCOPED_TRACE(body);
        EXPECT_EQ(parseCheckUpdateResponse(body), expected);
    }
}

TEST(HollwickAPIClient, HeaderValuesLoseControlCharacters) {
    auto facts = testFacts();
    // A line break inside a header value would end the header and let the rest pass as a header of
    // its own.
    facts.systemVersion = "Evil 1\r\nX-Injected: 1\n";
    facts.appVersion = "1.4\r\n0";
    HollwickAPIClient client(
        "https://h", std::make_shared<ScriptedHttpTransport>(), seconds(15),
        [] {
            return HollwickClientInfo{"abc\r\ndefghij", "m"};
        },
        facts, testAlphabets());
    HttpRequest request;
    client.applyClientHeaders(request, "abc\r\ndefghij");
    // Fatal on a mismatch because the checks below index into the list.
    ASSERT_EQ(request.headers.size(), 3u);
    for (const auto& [name, value] : request.headers) {
        SCOPED_TRACE(name);
        EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos);
    }
    EXPECT_EQ(request.headers[1].second, "abcdefghij");
    // The break is removed, not replaced by a blank, so "1.4\r\n0" closes up to 1.40 and, joined
    // with build 27, reads 1.40.27. In the same way "Evil 1" runs straight into "X-Injected".
    EXPECT_EQ(request.headers[2].second, "Qiro/1.40.27 (com.hollwick.qiro; Linux Evil 1X-Injected: 1; Developer)");
}

TEST(HollwickAPIClient, WithoutServerFailsAtOnceAndSendsNothing) {
    test::LogCapture log;
    auto transport = std::make_shared<ScriptedHttpTransport>();
    bool askedForInfo = false;
    HollwickAPIClient client(
        std::nullopt, transport, seconds(15),
        [&] {
            askedForInfo = true;
            return HollwickClientInfo{"abcdefghij", "m"};
        },
        testFacts(), testAlphabets());
    EXPECT_EQ(client.checkUpdate("dau"), std::nullopt);
    EXPECT_EQ(transport->requestCount(), 0u);
    // The server is checked before the identity callback is used, so a client without a server
    // never asks for the id.
    EXPECT_FALSE(askedForInfo);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"[DEBUG][API] check-update skipped reason=dau: no server configured"}));
}

// An answer of up to the body cap puts a bounded part of its version in the log line, marked with its size.
TEST(HollwickAPIClient, ALongAnswerPutsABoundedPartInTheLog) {
    // The first version is 1000000 bytes of ASCII. The second starts with a two-byte letter and a
    // line break and has 400003 bytes, so a count of characters would give a different size in the
    // log.
    const std::string ascii(1'000'000, '7'), wide = "\xc3\xa9\n" + std::string(400'000, 'a');
    for (const std::string& version : {ascii, wide}) {
        // Created anew in each round, so the count of lines below covers this version alone.
        test::LogCapture log;
        auto transport = std::make_shared<ScriptedHttpTransport>();
        transport->enqueue(HttpAnswer{200, Json{{"success", true}, {"data", {{"version", version}}}}.dump()});
        // The caller gets the full version; the shortening applies to the log line and nothing
        // else.
        EXPECT_EQ(clientFor("https://h", transport).checkUpdate("dau"), version);
        ASSERT_EQ(log.lines().size(), 1u);
        const std::string line = log.lines()[0];
        EXPECT_LT(line.size(), 2048u);
        EXPECT_EQ(line.rfind("[INFO][API] check-update reason=dau version=", 0), 0u) << line.substr(0, 80);
        EXPECT_TRUE(line.ends_with("... (" + std::to_string(version.size()) + " bytes)")) << line.substr(0, 80);
    }
}

// The whole check against the loopback server.
class APIClientLoopback : public ::testing::Test {
protected:
    test::LogCapture log;
    LoopbackHttpServer server;
    std::shared_ptr<CurlHttpTransport> transport = std::make_shared<CurlHttpTransport>();
};

TEST_F(APIClientLoopback, SendsTheExactRequest) {
    for (const bool beta : {false, true}) {
        SCOPED_TRACE(beta);
        // The answer is queued before the call because checkUpdate blocks until the request has
        // ended.
        server.enqueue({Answer::Kind::respond, 200, R"({"success": true, "data": {"version": "1.5.0"}})", {}, 0ms});
        const auto client = clientFor(server.baseUrl() + "/base/", transport, seconds(15), beta);
        EXPECT_EQ(client.checkUpdate("dau"), "1.5.0");
        const auto request = server.requests().back();
        EXPECT_EQ(request.target.substr(0, request.target.find('?')), "/base/api/product/check-update");
        const auto items = queryItems(request.target);
        std::vector<std::string> names;
        for (const auto& item : items) names.push_back(item.first);
        // The order is part of the expectation, so it is checked on the list before the items go
        // into a map, which would sort the names and merge repeats.
        EXPECT_EQ(names, (std::vector<std::string>{"app", "v", "platform", "mas", "lang", "is_dev", "is_beta", "c"}));
        const std::map<std::string, std::string> values(items.begin(), items.end());
        EXPECT_EQ(values.at("app"), "qiro");
        EXPECT_EQ(values.at("v"), "1.4.0.27");
        // The query says darwin even though the user agent below names Linux; the two values are
        // independent.
        EXPECT_EQ(values.at("platform"), "darwin");
        EXPECT_EQ(values.at("mas"), "0");
        EXPECT_EQ(values.at("lang"), "de_DE");
        EXPECT_EQ(values.at("is_dev"), "false");
        // Unlike is_dev, which is sent as "false", an unset beta flag is sent as an empty value.
        EXPECT_EQ(values.at("is_beta"), beta ? "true" : "");
        // "+", "/" and "=" travel escaped; decoded, the value is the client parameter.
        const std::string& c = values.at("c");
        EXPECT_EQ(c.find_first_of("+/="), std::string::npos);
        const auto raw = percentDecode(c);
        ASSERT_TRUE(raw);
        EXPECT_EQ(*raw, clientInfoParam("0f8e2d6a-3c1b-4a59-9e7d-2b6c4f1a8e30", "Dana's PC", testAlphabets()));
        // Undoes the layers in reverse order: the percent-encoding is already gone, then come the
        // inverse substitution, the base64 and the JSON.
        const auto json = parseJson(*base64Decode(encodeClientParam(*raw, testAlphabets().inverse())));
        EXPECT_EQ(*json, (Json{{"mid", "0f8e2d6a-3c1b-4a59-9e7d-2b6c4f1a8e30"}, {"mn", "Dana's PC"}}));

        EXPECT_EQ(request.headers.at("hw-client"), "qiro/desktop/1.4.0.27");
        EXPECT_EQ(request.headers.at("hw-client-id"), "0f8e2d6a-3c1b-4a59-9e7d-2b6c4f1a8e30");
        EXPECT_EQ(request.headers.at("user-agent"),
                  "Qiro/1.4.0.27 (com.hollwick.qiro; Linux Debian GNU/Linux 12 (bookworm); Developer)");
    }
    EXPECT_TRUE(log.contains("[INFO][API] check-update reason=dau version=1.5.0"));
    // Neither the parameter nor the machine name reaches the log.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("Dana"), std::string::npos) << line;
        EXPECT_EQ(line.find("0f8e2d6a"), std::string::npos) << line;
    }
}

TEST_F(APIClientLoopback, FailuresAndEmptyAnswersAreLogged) {
    struct Case {
        const char* name;
        std::optional<Answer> answer;  // nothing: the refused port
        Duration timeout;
        std::string line;
    };
    // The held connection gets a 300 ms timeout, so the test does not sit through the usual 15 s.
    // The oversized body is one byte over the limit. The refused case stops its expected line
    // before the transport's own message, which can vary.
    const Case cases[] = {
        {"no success", Answer{Answer::Kind::respond, 200, R"({"data": {"version": "2.0"}})", {}, 0ms}, seconds(15),
         "[INFO][API] check-update reason=dau version=2.0"},
        {"success false",
         Answer{Answer::Kind::respond, 200, R"({"success": false, "data": {"version": "2.0"}})", {}, 0ms}, seconds(15),
         "[INFO][API] check-update reason=dau version=nil"},
        {"not JSON", Answer{Answer::Kind::respond, 200, "<html/>", {}, 0ms}, seconds(15),
         "[INFO][API] check-update reason=dau version=nil"},
        {"503", Answer{Answer::Kind::respond, 503, "", {}, 0ms}, seconds(15),
         "[WARN][API] check-update failed reason=dau: bad status 503"},
        {"held", Answer{Answer::Kind::holdOpen, 0, "", {}, 0ms}, millis(300),
         "[WARN][API] check-update failed reason=dau: request timed out"},
        {"over the cap", Answer{Answer::Kind::respond, 200, std::string(kHttpBodyLimit + 1, ' '), {}, 0ms}, seconds(15),
         "[WARN][API] check-update failed reason=dau: response body exceeds 1 MiB"},
        {"refused", std::nullopt, seconds(15), "[WARN][API] check-update failed reason=dau: request failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string base = server.baseUrl();
        if (c.answer) {
            server.enqueue(*c.answer);
        } else {
            // The loopback server is bypassed with a port that refuses connections, so nothing is
            // queued on it for this case.
            base = "http://127.0.0.1:" + std::to_string(test::refusedLoopbackPort());
        }
        const auto version = clientFor(base, transport, c.timeout).checkUpdate("dau");
        // The case's name decides which one must yield a version, so renaming "no success" changes
        // this expectation. An answer without a version and a failed request both return nothing,
        // and the log line tells them apart.
        EXPECT_EQ(version.has_value(), std::string(c.name) == "no success");
        EXPECT_TRUE(log.containsSubstring(c.line)) << c.line;
    }
}

}  // namespace
}  // namespace qiro
