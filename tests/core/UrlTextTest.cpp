/*
 * Pins down the URL text helpers with tables of input and expected result: splitting a URL,
 * percent-encoding and decoding, and judging an authority's host. The helpers answer with an empty
 * optional for malformed text, so the tables mix accepted and refused input. Splitting leaves
 * escapes as they are; decoding is a separate step.
 */
#include "core/UrlText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qiro {
namespace {

TEST(UrlText, SplitsSchemeAuthorityPathQueryAndFragment) {
    struct Case {
        const char* url;
        const char* scheme;
        std::optional<std::string> authority;
        const char* path;
        std::optional<std::string> query, fragment;
    };
    // The scheme is lowercased but the authority keeps its case. A '?' after '#' belongs to the
    // fragment. With four slashes, two introduce the empty authority and the path keeps the other
    // two.
    const Case cases[] = {
        {"qiro-file:///a/b%20c.html?x=1#/history", "qiro-file", "", "/a/b%20c.html", "x=1", "/history"},
        {"HTTPS://Example.org", "https", "Example.org", "", std::nullopt, std::nullopt},
        {"https://host/p#frag?not-a-query", "https", "host", "/p", std::nullopt, "frag?not-a-query"},
        {"mailto:someone@example.org", "mailto", std::nullopt, "someone@example.org", std::nullopt, std::nullopt},
        {"a+b.c-d:rest?", "a+b.c-d", std::nullopt, "rest", "", std::nullopt},
        {"qiro-file:////x", "qiro-file", "", "//x", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto parts = splitUrl(c.url);
        ASSERT_TRUE(parts) << c.url;
        EXPECT_EQ(parts->scheme, c.scheme) << c.url;
        EXPECT_EQ(parts->authority, c.authority) << c.url;
        EXPECT_EQ(parts->path, c.path) << c.url;
        EXPECT_EQ(parts->query, c.query) << c.url;
        EXPECT_EQ(parts->fragment, c.fragment) << c.url;
    }
    // Refused are a missing or empty scheme, one starting with a digit, and one containing a
    // space, an underscore or a non-ASCII byte.
    for (const char* bad : {"", "no scheme", ":///x", "1http://x", "ht tp://x", "h_t://x", "/abs/path", "\xc3\xa9:x"}) {
        EXPECT_FALSE(splitUrl(bad)) << bad;
    }
}

TEST(UrlText, PercentDecodingRefusesMalformedEscapes) {
    EXPECT_EQ(percentDecode("/a%20b%2Fc%2fd"), "/a b/c/d");
    // The explicit length 2 is needed because the first decoded byte is zero and would end a C
    // string.
    EXPECT_EQ(percentDecode("%00%ff"), std::string("\0\xff", 2));
    EXPECT_EQ(percentDecode("plain+text"), "plain+text");
    // In "%%41" the second percent sign is not a hex digit, so the whole text is refused rather
    // than partly decoded.
    for (const char* bad : {"%", "%2", "abc%", "%zz", "%2g", "%%41"}) EXPECT_FALSE(percentDecode(bad)) << bad;
}

TEST(UrlText, PercentEncodingRoundTripsThroughDecoding) {
    const std::string raw = "/tmp/a b/%/ü?#&=+";
    // A path keeps '/', '&', '=' and '+', which a query value must escape. The percent sign is
    // escaped in both, or decoding could not give the text back.
    EXPECT_EQ(percentEncode(raw, isUrlPathCharacter), "/tmp/a%20b/%25/%C3%BC%3F%23&=+");
    EXPECT_EQ(percentEncode(raw, isQueryValueCharacter), "%2Ftmp%2Fa%20b%2F%25%2F%C3%BC%3F%23%26%3D%2B");
    EXPECT_EQ(percentDecode(percentEncode(raw, isUrlPathCharacter)), raw);
}

TEST(UrlText, AuthorityHostAndLoopback) {
    struct Case {
        const char* authority;
        std::optional<std::string> host;
        bool loopback;
    };
    // The port and the IPv6 brackets are stripped and the host is lowercased. Loopback means
    // localhost, ::1 or four numbers up to 255 starting with 127. User info, an empty or
    // non-numeric port, an open bracket and empty text yield no host.
    const Case cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", true},
        {"127.255.3.4", "127.255.3.4", true},
        {"[::1]:1", "::1", true},
        {"LOCALHOST", "localhost", true},
        {"example.com", "example.com", false},
        {"128.0.0.1", "128.0.0.1", false},
        {"127.0.0.1.example.com", "127.0.0.1.example.com", false},
        {"127.0.0.256", "127.0.0.256", false},
        {"127.0.0", "127.0.0", false},
        {"127.0.0.1x", "127.0.0.1x", false},
        {"user@127.0.0.1", std::nullopt, false},
        {"127.0.0.1:", std::nullopt, false},
        {"127.0.0.1:80x", std::nullopt, false},
        {"[::1", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.authority);
        const auto host = authorityHost(c.authority);
        EXPECT_EQ(host, c.host);
        // Without a host the right side is skipped, so the optional is never dereferenced empty.
        EXPECT_EQ(host && isLoopbackHost(*host), c.loopback);
    }
}

}  // namespace
}  // namespace qiro
