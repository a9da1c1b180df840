/*
 * Pins down the text handling between raw HTTP input and the service. It covers how path segments
 * are decoded and split, which keys are allowed, and how entity tags and multipart boundaries are
 * read from headers. It also covers which address counts as the client and how text is made safe
 * for a one-line log. Each test is a table of inputs and expected results, so a new edge case is
 * one more row, and the value streamed after each expectation names the input that failed.
 */
#include "HttpText.h"

#include <gtest/gtest.h>

#include <httplib.h>

namespace quillframe::service {
namespace {

// One row of the decoding table: an encoded segment and its decoded bytes, or nullopt when an
// escape is malformed and the whole segment is refused rather than partly decoded.
struct DecodeCase {
    std::string encoded;
    std::optional<std::string> decoded;
};

TEST(HttpText, PercentDecodeAcceptsOnlyWellFormedEscapes)
{
    // A plus sign is kept as it is, since path decoding has no form rule for it. A percent sign
    // needs exactly two hex digits after it, in either case, or the result is nullopt. Decoding
    // alone does not refuse two dots.
    const std::vector<DecodeCase> cases{
        {"76561198000000000", "76561198000000000"},
        {"a%2Fb", "a/b"},
        {"%C3%A9t%C3%A9", "\xC3\xA9t\xC3\xA9"},
        {"%2e%2E", ".."},
        {"plus+stays", "plus+stays"},
        {"%00", std::string(1, '\0')}, // decoded here, refused by IsAcceptableKey
        {"%", std::nullopt},
        {"%4", std::nullopt},
        {"abc%zz", std::nullopt},
        {"%G0", std::nullopt},
    };
    for (const auto& [encoded, decoded] : cases) EXPECT_EQ(PercentDecode(encoded), decoded) << encoded;
}

TEST(HttpText, SplitTargetKeepsEncodedSlashesInsideSegments)
{
    using Segments = std::vector<std::string_view>;
    // Splitting happens on the raw target before decoding, so an encoded slash stays inside its
    // segment instead of starting a new one.
    EXPECT_EQ(SplitTarget("/platform/Steam/id/a%2Fb/info/show"), (Segments{"platform", "Steam", "id", "a%2Fb", "info", "show"}));
    // Everything from the question mark on is dropped before splitting, so a slash in the query
    // makes no segment.
    EXPECT_EQ(SplitTarget("/offsets?x=1/2"), (Segments{"offsets"}));
    // A doubled slash gives an empty segment instead of being collapsed, so an empty id can still
    // be seen and refused.
    EXPECT_EQ(SplitTarget("/platform//id"), (Segments{"platform", "", "id"}));
}

TEST(HttpText, KeysRefuseEmptyOverlongAndControlCharacters)
{
    EXPECT_TRUE(IsAcceptableKey("0123456789abcdef0123456789abcdef", maxAccountIdBytes));
    // Only length and control bytes are judged: spaces, slashes, quotes and SQL-looking text all
    // pass.
    EXPECT_TRUE(IsAcceptableKey("name with spaces/and'quotes\"; DROP TABLE pictures;--", maxAccountIdBytes));
    EXPECT_TRUE(IsAcceptableKey("\xC3\xA9", maxAccountIdBytes));
    // The bound is inclusive: a key of exactly the maximum length passes and one byte more fails.
    EXPECT_TRUE(IsAcceptableKey(std::string(maxAccountIdBytes, 'x'), maxAccountIdBytes));
    EXPECT_FALSE(IsAcceptableKey(std::string(maxAccountIdBytes + 1, 'x'), maxAccountIdBytes));
    EXPECT_FALSE(IsAcceptableKey("", maxAccountIdBytes));
    // NUL, the other control characters listed and DEL are each refused even in the middle of a
    // key. Printing int(bad) names the byte, since most of them print invisibly.
    for (const char bad : {'\0', '\n', '\r', '\t', '\x1b', '\x7f'}) {
        EXPECT_FALSE(IsAcceptableKey(std::string("ab") + bad + "cd", maxAccountIdBytes)) << int(bad);
    }
}

// One row: a raw If-None-Match header and whether it should match the current tag.
struct MatchCase {
    std::string ifNoneMatch;
    bool hits;
};

TEST(HttpText, IfNoneMatchUsesWeakComparisonOverTheList)
{
    const std::string etag = "\"abc\"";
    // A W/ prefix is ignored, the list may be comma-separated with or without spaces and trailing
    // whitespace, and a star matches anything. Otherwise the comparison is exact and
    // case-sensitive, so a longer tag, an unquoted value or different case does not match.
    const std::vector<MatchCase> cases{
        {"\"abc\"", true},
        {"W/\"abc\"", true},
        {"\"x\", \"abc\"", true},
        {"\"x\",\"abc\" ", true},
        {"*", true},
        {"", false},
        {"\"abcd\"", false},
        {"abc", false},
        {"\"ABC\"", false},
    };
    for (const auto& [header, hits] : cases) EXPECT_EQ(IfNoneMatchHits(header, etag), hits) << header;
}

// One row: a Content-Type value and the boundary expected, or nullopt when the boundary is missing
// or invalid.
struct BoundaryCase {
    std::string contentType;
    std::optional<std::string> boundary;
};

TEST(HttpText, MultipartBoundaryFollowsRfc2046)
{
    // With a limit of 70, a 70-character boundary passes and 71 fails. Quotes around a boundary
    // are stripped, while a stray quote, a trailing space or a non-ASCII byte in an unquoted one
    // makes it invalid.
    const std::vector<BoundaryCase> cases{
        {"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
        {"multipart/form-data; boundary=\"quoted boundary\"", "quoted boundary"},
        {"multipart/form-data; boundary=" + std::string(70, 'a'), std::string(70, 'a')},
        {"multipart/form-data; boundary=" + std::string(71, 'a'), std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/form-data; boundary=a\"b", std::nullopt},
        {"multipart/form-data; boundary=ends-in-space ", std::nullopt},
        {"multipart/form-data; boundary=caf\xC3\xA9", std::nullopt},
    };
    for (const auto& [contentType, boundary] : cases) EXPECT_EQ(MultipartBoundary(contentType, 70), boundary) << contentType;
}

TEST(HttpText, ClientAddressTrustsForwardedForOnlyWhenTold)
{
    httplib::Request request;
    request.remote_addr = "10.0.0.5";
    // With forwarding trusted, the last listed entry is taken, not the first; without it, the
    // socket's own peer address is used.
    request.set_header("X-Forwarded-For", "203.0.113.9, 198.51.100.7");
    EXPECT_EQ(ClientAddress(request, false), "10.0.0.5");
    EXPECT_EQ(ClientAddress(request, true), "198.51.100.7");
}

TEST(HttpText, EscapeForLogKeepsOneLine)
{
    EXPECT_EQ(EscapeForLog("/platform/Steam/id/42/info/show"), "/platform/Steam/id/42/info/show");
    // Newline, double quote, backslash and a non-ASCII byte each become a lower-case \xNN escape,
    // so one logged value stays on one line and cannot end a quoted field.
    EXPECT_EQ(EscapeForLog("a\nb\"c\\\xC3"), "a\\x0ab\\x22c\\x5c\\xc3");
}

TEST(HttpText, BaseNameTakesTheLastPartOfEitherKindOfPath)
{
    // Both slash and backslash count as separators, so a Windows client path yields just the file
    // name. A trailing separator leaves an empty name.
    EXPECT_EQ(BaseName("me.png"), "me.png");
    EXPECT_EQ(BaseName("C:\\Users\\me\\Pictures\\me.jpg"), "me.jpg");
    EXPECT_EQ(BaseName("/home/me/me.png"), "me.png");
    EXPECT_EQ(BaseName("dir/"), "");
}

} // namespace
} // namespace quillframe::service
