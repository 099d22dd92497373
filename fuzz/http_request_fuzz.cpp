// Arbitrary bytes as the head of a request to the status page: the parser
// never reads past the bytes, a head it accepts lies within them and within
// the caps, and what it reads is what the bytes say; the Host test and the
// query decoding take whatever the parser let through.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "servers/web/http_request.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "http request invariant broken: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  tavo::HttpLimits limits;
  limits.maxRequestLine = 256;
  limits.maxHeaderBytes = 512;
  limits.maxHeaders = 8;
  tavo::HttpRequest request;
  tavo::HttpParseResult r = tavo::ParseHttpRequest(bytes, request, limits);
  if (r.status != tavo::HttpParse::kComplete) {
    if (r.consumed != 0) Fail("consumed bytes without a head");
    return 0;
  }
  if (r.consumed == 0 || r.consumed > size) Fail("head outside the bytes");
  if (r.consumed > limits.maxRequestLine + limits.maxHeaderBytes + 6) Fail("head past the caps");
  if (request.headers.size() > limits.maxHeaders) Fail("too many fields");
  const std::string_view head = bytes.substr(0, r.consumed);
  if (!head.ends_with("\n\n") && !head.ends_with("\r\n\r\n") && !head.ends_with("\n\r\n") &&
      !head.ends_with("\r\n\n"))
    Fail("head without its blank line");
  if (head.find(request.method + " " + request.target + " HTTP/1.") == std::string_view::npos)
    Fail("request line not as sent");
  if (request.target.empty() || request.target.front() != '/') Fail("target not a path");
  if (request.path + (request.target.find('?') != std::string::npos ? "?" + request.query : "") !=
      request.target)
    Fail("path and query do not make the target");
  for (const auto& [name, value] : request.headers) {
    if (name.empty()) Fail("empty field name");
    for (char c : name)
      if (c >= 'A' && c <= 'Z') Fail("field name not lower case");
    for (unsigned char c : value)
      if ((c < 32 && c != '\t') || c == 127) Fail("control character in a value");
    if (!value.empty() && (value.front() == ' ' || value.back() == ' ')) Fail("value not trimmed");
  }
  if (auto host = request.Header("host")) tavo::HostNamesServer(*host, {"verksted-pc"});
  std::vector<std::pair<std::string, std::string>> fields;
  tavo::DecodeQuery(request.query, fields);
  return 0;
}
