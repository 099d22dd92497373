/*
 * Turns the bytes a client sends into an HttpRequest, line by line. ParseHttpRequest splits lines
 * with NextLine, hands the first to ParseRequestLine and each later one to ParseField until the
 * empty line, and checks the caps in HttpLimits as it goes. The helpers below classify characters
 * and compare text without regard to letter case. DecodeQuery and PercentDecode take the query
 * part apart. HostNamesServer judges a Host value by address syntax or by a list of names. Nothing
 * here keeps state between calls.
 */
#include "servers/web/http_request.h"

#include <asio/ip/address.hpp>
#include <cctype>

namespace tavo {
namespace {

// The token characters are letters, digits and the marks listed; any other byte makes a method or
// field name invalid, including a blank or a colon.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// An empty text is no token, so "GET" passes while "" and "GE T" fail.
bool IsToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!IsTokenChar(c)) return false;
  return true;
}

// A target character: visible ASCII (no blanks, no controls, nothing above 126).
bool IsTargetChar(unsigned char c) {
  return c > 32 && c < 127;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The next line of bytes from pos: its text without the line end, and the
// position after the line end; false when no line end has come yet.
bool NextLine(std::string_view bytes, size_t& pos, std::string_view& line) {
  // Example: with bytes "GET / HTTP/1.1\r\nHost: x\r\n" and pos 0, lf is 15, the CR at 14 is
  // dropped, line is the 14 bytes before it and pos becomes 16; a bare LF takes the same path
  // without the CR step.
  size_t lf = bytes.find('\n', pos);
  if (lf == std::string_view::npos) return false;
  size_t end = lf;
  // The end > pos check keeps an empty line from reaching back to a CR that lies before pos.
  if (end > pos && bytes[end - 1] == '\r') --end;
  line = bytes.substr(pos, end - pos);
  pos = lf + 1;
  return true;
}

// The line must hold exactly two single blanks. "GET /a?b=1 HTTP/1.1" gives sp1 3 and sp2 10, so
// target is "/a?b=1", path "/a" and query "b=1"; a doubled or third blank is refused.
HttpParse ParseRequestLine(std::string_view line, HttpRequest& request) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string_view::npos) return HttpParse::kBadRequest;
  size_t sp2 = line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos)
    return HttpParse::kBadRequest;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!IsToken(method) || target.empty() || target.front() != '/') return HttpParse::kBadRequest;
  for (unsigned char c : target)
    if (!IsTargetChar(c)) return HttpParse::kBadRequest;
  // The shape is checked before the digits. "HTTP/2.0" is well formed and gets 505 below, while
  // "HTTP/1.10" or "HTTP/1" is a bad request.
  if (version.size() != 8 || !version.starts_with("HTTP/") || !std::isdigit(version[5]) ||
      version[6] != '.' || !std::isdigit(version[7]))
    return HttpParse::kBadRequest;
  if (version[5] != '1' || (version[7] != '0' && version[7] != '1'))
    return HttpParse::kVersionUnsupported;
  // The request is filled only after every check has passed.
  request.method = method;
  request.target = target;
  size_t q = target.find('?');
  request.path = target.substr(0, q);
  request.query = q == std::string_view::npos ? std::string() : std::string(target.substr(q + 1));
  request.minorVersion = version[7] - '0';
  return HttpParse::kComplete;
}

// Example: "Host:  example \t" gives the name "host" and the value "example". Tabs inside a value
// are kept, while any other control byte or DEL is refused.
HttpParse ParseField(std::string_view line, HttpRequest& request) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return HttpParse::kBadRequest;
  std::string_view name = line.substr(0, colon);
  if (!IsToken(name)) return HttpParse::kBadRequest;  // also a blank before the colon
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c == 127) return HttpParse::kBadRequest;
  request.headers.emplace_back(Lower(name), std::string(value));
  return HttpParse::kComplete;
}

}  // namespace

// This is a linear search where the first match wins; the name must be passed in lower case, since
// ParseField stores names lowered.
std::optional<std::string_view> HttpRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (n == name) return std::string_view(v);
  return std::nullopt;
}

// Lets a caller refuse a repeated field, as Answer does for Host.
std::size_t HttpRequest::HeaderCount(std::string_view name) const {
  std::size_t count = 0;
  for (const auto& h : headers)
    if (h.first == name) ++count;
  return count;
}

HttpParseResult ParseHttpRequest(std::string_view bytes, HttpRequest& request,
                                 const HttpLimits& limits) {
  // The request is cleared on every call because Serve parses its growing buffer again from the
  // start each time more bytes arrive.
  request = HttpRequest();
  size_t pos = 0;
  std::string_view line;
  // One empty line before the request is tolerated (left by a client after
  // the body of an earlier request).
  if (bytes.starts_with("\r\n"))
    pos = 2;
  else if (bytes.starts_with("\n"))
    pos = 1;
  const size_t lineStart = pos;
  if (!NextLine(bytes, pos, line)) {
    // With no line end yet, a request line already past its cap is refused at once instead of
    // being read to its end; with the defaults, 2049 bytes without an LF give 414.
    if (bytes.size() - lineStart > limits.maxRequestLine) return {HttpParse::kUriTooLong, 0};
    return {HttpParse::kIncomplete, 0};
  }
  if (line.size() > limits.maxRequestLine) return {HttpParse::kUriTooLong, 0};
  // Only one empty line is tolerated, so a second one in place of the request line is a bad
  // request.
  if (line.empty()) return {HttpParse::kBadRequest, 0};
  if (HttpParse p = ParseRequestLine(line, request); p != HttpParse::kComplete) return {p, 0};
  // The header cap counts from the first field line and includes line ends, so the blank line that
  // closes the head counts too.
  const size_t headerStart = pos;
  for (;;) {
    if (!NextLine(bytes, pos, line)) {
      if (bytes.size() - headerStart > limits.maxHeaderBytes)
        return {HttpParse::kHeadersTooLarge, 0};
      return {HttpParse::kIncomplete, 0};
    }
    if (pos - headerStart > limits.maxHeaderBytes) return {HttpParse::kHeadersTooLarge, 0};
    if (line.empty()) break;
    // A line starting with a blank or tab would continue the previous field; it is refused rather
    // than joined.
    if (line.front() == ' ' || line.front() == '\t') return {HttpParse::kBadRequest, 0};
    // The count is checked before the field is parsed, so at most maxHeaders fields are stored and
    // the next field gives 431.
    if (request.headers.size() >= limits.maxHeaders) return {HttpParse::kHeadersTooLarge, 0};
    if (HttpParse p = ParseField(line, request); p != HttpParse::kComplete) return {p, 0};
  }
  // consumed covers the tolerated leading empty line, the request line, every field line and the
  // closing blank line, so the caller can drop exactly those bytes.
  return {HttpParse::kComplete, pos};
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "+" becomes a blank and "%XY" becomes the byte with those hex digits in either case. For
// example, "x%20y" gives "x y", while "%4" at the end or "%zz" fails.
bool PercentDecode(std::string_view text, std::string& out) {
  out.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return false;
      int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return true;
}

}  // namespace

// Example: "a=1&&b=x%20y&c" gives ("a","1"), ("b","x y") and ("c",""). The empty part between the
// ampersands is skipped, and fields keep their order and any duplicates. On failure, fields holds
// those decoded before the broken one.
bool DecodeQuery(std::string_view query, std::vector<std::pair<std::string, std::string>>& fields) {
  fields.clear();
  size_t pos = 0;
  while (pos < query.size()) {
    size_t amp = query.find('&', pos);
    // When there is no further ampersand, amp is npos, and substr with npos takes the rest of the
    // query.
    std::string_view part = query.substr(pos, amp == std::string_view::npos ? amp : amp - pos);
    pos = amp == std::string_view::npos ? query.size() : amp + 1;
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string name, value;
    if (!PercentDecode(part.substr(0, eq), name)) return false;
    if (eq != std::string_view::npos && !PercentDecode(part.substr(eq + 1), value)) return false;
    fields.emplace_back(std::move(name), std::move(value));
  }
  return true;
}

// Examples: "[::1]:8080" gives name "::1" and port "8080" and passes once the name parses as IPv6.
// "localhost.:50080" passes after the trailing dot is dropped. ":80" is refused, as is a port of
// six or more characters or one holding a non-digit. An empty port after the colon is let through.
bool HostNamesServer(std::string_view host, const std::vector<std::string>& names) {
  std::string_view name = host;
  std::string_view port;
  if (host.starts_with("[")) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    asio::error_code ec;
    asio::ip::make_address_v6(std::string(name), ec);
    if (ec) return false;
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
    }
  }
  if (port.size() > 5) return false;
  for (char c : port)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  if (name.empty()) return false;
  // A bracketed name has already parsed as IPv6 above, so it needs no name match.
  if (host.starts_with("[")) return true;
  asio::error_code ec;
  asio::ip::make_address_v4(std::string(name), ec);
  if (!ec) return true;
  if (name.ends_with('.')) name.remove_suffix(1);  // the fully qualified form
  if (EqualNoCase(name, "localhost")) return true;
  for (const std::string& n : names)
    if (!n.empty() && EqualNoCase(name, n)) return true;
  return false;
}

}  // namespace tavo
