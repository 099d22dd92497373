// The status page's request parser on its own: what a head is read as, and
// each way bytes are refused, with the caps on the request line, the header
// block and the field count; the Host test and the query decoding.

#include "servers/web/http_request.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

struct ParseCase {
  const char* name;
  std::string bytes;
  HttpParse status;
};

class HttpParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(HttpParseTable, ReadsOrRefuses) {
  HttpRequest request;
  HttpLimits limits;
  // Small caps keep the cases short: a 64-byte request line, a 128-byte header block and 4 fields.
  limits.maxRequestLine = 64;
  limits.maxHeaderBytes = 128;
  limits.maxHeaders = 4;
  EXPECT_EQ(ParseHttpRequest(GetParam().bytes, request, limits).status, GetParam().status);
}

// "GET /" plus 80 characters already passes the 64-byte line cap, with or without a version after
// it.
const std::string kLongPath(80, 'a');

// The last lambda names each test after its case, so names must be unique identifiers. One leading
// empty line is read and two are refused. The 130 value bytes pass the 128-byte block cap whatever
// the field name. Five fields against a cap of 4 are refused and exactly 4 are read, so the count
// cap is inclusive.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpParseTable,
    ::testing::Values(
        ParseCase{"Get", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", HttpParse::kComplete},
        ParseCase{"Http10", "GET / HTTP/1.0\r\n\r\n", HttpParse::kComplete},
        ParseCase{"BareLineFeeds", "GET / HTTP/1.1\nHost: x\n\n", HttpParse::kComplete},
        ParseCase{"OneEmptyLineFirst", "\r\nGET / HTTP/1.1\r\n\r\n", HttpParse::kComplete},
        // Other methods are read; the server answers them with 405.
        ParseCase{"Post", "POST /api/state HTTP/1.1\r\n\r\n", HttpParse::kComplete},
        ParseCase{"NoBlankLineYet", "GET / HTTP/1.1\r\nHost: x\r\n", HttpParse::kIncomplete},
        ParseCase{"HalfARequestLine", "GET / HT", HttpParse::kIncomplete},
        ParseCase{"Empty", "", HttpParse::kIncomplete},
        ParseCase{"TwoEmptyLines", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"NoVersion", "GET /\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"TwoBlanks", "GET  / HTTP/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"AbsoluteTarget", "GET http://x/ HTTP/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"AsteriskTarget", "OPTIONS * HTTP/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"ControlInTarget", std::string("GET /\x01 HTTP/1.1\r\n\r\n"),
                  HttpParse::kBadRequest},
        ParseCase{"HighByteInTarget", "GET /\xE5 HTTP/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"MethodNotAToken", "G(T / HTTP/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"LowerCaseVersion", "GET / http/1.1\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"Http2", "GET / HTTP/2.0\r\n\r\n", HttpParse::kVersionUnsupported},
        ParseCase{"Http12", "GET / HTTP/1.2\r\n\r\n", HttpParse::kVersionUnsupported},
        ParseCase{"FieldWithoutColon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"FoldedField", "GET / HTTP/1.1\r\nHost: x\r\n y\r\n\r\n", HttpParse::kBadRequest},
        ParseCase{"ControlInValue", std::string("GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n"),
                  HttpParse::kBadRequest},
        ParseCase{"NulInValue", std::string("GET / HTTP/1.1\r\nHost: a") + '\0' + "b\r\n\r\n",
                  HttpParse::kBadRequest},
        ParseCase{"RequestLineOverCap", "GET /" + kLongPath + " HTTP/1.1\r\n\r\n",
                  HttpParse::kUriTooLong},
        // Refused as soon as the line passes its cap, before it ends.
        ParseCase{"UnendedRequestLineOverCap", "GET /" + kLongPath, HttpParse::kUriTooLong},
        ParseCase{"HeaderBlockOverCap",
                  "GET / HTTP/1.1\r\nX-A: " + std::string(130, 'v') + "\r\n\r\n",
                  HttpParse::kHeadersTooLarge},
        ParseCase{"UnendedHeaderBlockOverCap", "GET / HTTP/1.1\r\nX-A: " + std::string(130, 'v'),
                  HttpParse::kHeadersTooLarge},
        ParseCase{"FieldsOverCount",
                  "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\nE: 5\r\n\r\n",
                  HttpParse::kHeadersTooLarge},
        ParseCase{"FieldsAtCount", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n\r\n",
                  HttpParse::kComplete}),
    [](const auto& info) { return std::string(info.param.name); });

// Uses the default limits. The Host value shows blanks trimmed on both sides of the value.
TEST(HttpRequestTest, TakesTheHeadApart) {
  const std::string bytes =
      "GET /api/history?machine=2&program=O1 HTTP/1.1\r\n"
      "Host:  127.0.0.1:50080 \r\n"
      "Last-Event-ID: abc-12\r\n"
      "\r\n"
      "GET / HTTP/1.1\r\n";
  HttpRequest r;
  // consumed ends just past the blank line, so pipelined bytes after the head are left for the
  // caller.
  HttpParseResult result = ParseHttpRequest(bytes, r);
  ASSERT_EQ(result.status, HttpParse::kComplete);
  // What follows the head is the next request's.
  EXPECT_EQ(bytes.substr(result.consumed), "GET / HTTP/1.1\r\n");
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/api/history?machine=2&program=O1");
  EXPECT_EQ(r.path, "/api/history");
  EXPECT_EQ(r.query, "machine=2&program=O1");
  EXPECT_EQ(r.minorVersion, 1);
  EXPECT_EQ(r.Header("host"), "127.0.0.1:50080");
  EXPECT_EQ(r.Header("last-event-id"), "abc-12");
  EXPECT_EQ(r.Header("cookie"), std::nullopt);
}

// Names are matched without regard to case, and both fields are kept, so the count is 2, not 1.
TEST(HttpRequestTest, CountsRepeatedFields) {
  HttpRequest r;
  ASSERT_EQ(ParseHttpRequest("GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", r).status,
            HttpParse::kComplete);
  EXPECT_EQ(r.HeaderCount("host"), 2u);
}

TEST(HttpRequestTest, HostNamesTheServerOnlyByAddressOrKnownName) {
  // A name from this list is accepted as well as addresses and localhost. The cases show matching
  // ignores case, a trailing dot after localhost is accepted, and the port is optional and may
  // even be empty. A port must be all digits and no more than five of them. A known name followed
  // by more domain labels is refused. So is an unclosed or non-address bracket.
  const std::vector<std::string> names = {"verksted-pc"};
  struct Case {
    const char* host;
    bool ok;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:50080", true},
      {"10.1.2.3:80", true},
      {"[::1]:50080", true},
      {"[::1]", true},
      {"localhost:50080", true},
      {"LOCALHOST", true},
      {"localhost.", true},
      {"verksted-pc:8080", true},
      {"Verksted-PC", true},
      {"127.0.0.1:", true},
      {"evil.example:50080", false},
      {"localhost.evil.example", false},
      {"verksted-pc.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"", false},
      {":50080", false},
      {"[::1", false},
      {"[nonsense]:80", false},
      {"127.0.0.1:80a", false},
      {"127.0.0.1:123456", false},
      {"[::1]x", false},
  };
  // Streaming c.host names the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(HostNamesServer(c.host, names), c.ok) << c.host;
}

TEST(HttpRequestTest, DecodesQueries) {
  std::vector<std::pair<std::string, std::string>> fields;
  // "+" decodes to a blank and "%2F" to a slash. The empty piece between "&&" is skipped, so only
  // 3 fields come out. "flag" without "=" gets an empty value.
  ASSERT_TRUE(DecodeQuery("machine=2&program=O1%2FA+B&&flag", fields));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0], std::make_pair(std::string("machine"), std::string("2")));
  EXPECT_EQ(fields[1], std::make_pair(std::string("program"), std::string("O1/A B")));
  EXPECT_EQ(fields[2], std::make_pair(std::string("flag"), std::string()));
  // A truncated escape or one with non-hex digits makes the whole decode fail. fields is reused
  // here, and its contents after a failure are not checked.
  EXPECT_FALSE(DecodeQuery("a=%2", fields));
  EXPECT_FALSE(DecodeQuery("a=%zz", fields));
  EXPECT_FALSE(DecodeQuery("a=%", fields));
}

}  // namespace
}  // namespace tavo
