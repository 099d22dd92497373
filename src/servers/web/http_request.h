#pragma once
// The request head of HTTP/1.1 as the status page's server reads it: bytes
// in, the method, target and header fields out, or the reason the bytes are
// refused. Pure and bounded: the request line, the header block and the
// number of fields each have a cap, so a client can make the server hold
// only so much.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

struct HttpLimits {
  std::size_t maxRequestLine = 2048;  // method, target and version
  std::size_t maxHeaderBytes = 8192;  // every field line after it, with line ends
  std::size_t maxHeaders = 64;
};

struct HttpRequest {
  std::string method;  // as sent (methods are case-sensitive)
  std::string target;  // as sent: path and query
  std::string path;    // target up to "?"
  std::string query;   // after "?", without it
  int minorVersion = 1;
  // Field names in lower case, values without the blanks around them.
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of the first field named name (lower case); nullopt without one.
  std::optional<std::string_view> Header(std::string_view name) const;
  std::size_t HeaderCount(std::string_view name) const;
};

enum class HttpParse {
  kIncomplete,          // no blank line yet; read more
  kComplete,            // a whole head; the rest of the bytes follow it
  kBadRequest,          // 400
  kUriTooLong,          // 414: the request line passed its cap
  kHeadersTooLarge,     // 431: the header block or the field count passed its cap
  kVersionUnsupported,  // 505: not HTTP/1.0 or HTTP/1.1
};

struct HttpParseResult {
  HttpParse status = HttpParse::kIncomplete;
  std::size_t consumed = 0;  // bytes of the head (with its blank line), when complete
};

// Reads one request head from the start of bytes. Lines end in CR LF or a
// bare LF; up to one empty line before the request line is skipped. Folded
// field lines, blanks before a field's colon, control characters in values
// and a target that is not a path are refused.
HttpParseResult ParseHttpRequest(std::string_view bytes, HttpRequest& request,
                                 const HttpLimits& limits = {});

// The fields of a query ("a=1&b=x%20y"), names and values percent-decoded
// ("+" is a blank); a field without "=" has an empty value. False for a
// broken escape.
bool DecodeQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& fields);

// Whether the value of a Host field names this server: an IP address (in
// brackets for IPv6), "localhost" or one of names (letter case ignored),
// with an optional numeric port. A name a page of another site can be
// loaded under is refused, so that such a page cannot read the feed
// through a name that it points at this address.
bool HostNamesServer(std::string_view host, const std::vector<std::string>& names);

}  // namespace tavo
