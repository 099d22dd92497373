/*
 * Turns an operator's "HOST:PORT" into a connected TCP socket to a device server, and failures
 * into texts for the operator. ConnectTcp resolves the host with getaddrinfo, then tries each
 * resolved address in turn on a non-blocking socket whose keepalive, Nagle and user time-out
 * options are set before connecting. ConnectOne waits for each attempt in poll slices of
 * kStopCheckEvery so stopped is asked between them. One deadline covers all addresses, so time
 * spent on one leaves less for the next. ParseNetAddress splits the text and NetAddress::Text
 * rebuilds it, with brackets around hosts that contain a colon.
 */
#include "platform/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;

// Keepalive: the first probe after this long without traffic, then one
// every kKeepInterval; kKeepCount unanswered probes end the connection.
constexpr int kKeepIdleS = 10, kKeepIntervalS = 5, kKeepCount = 3;
// Sent bytes unacknowledged this long end the connection.
constexpr unsigned kUserTimeoutMs = 25000;

// Results are ignored: a kernel without one of these options still gets a connection. Traced for
// an idle, vanished server: probes at 10, 15 and 20 s, the third unanswered ends it near 25 s, the
// same as kUserTimeoutMs for unacknowledged data.
void SetOptions(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  int idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  unsigned userTimeout = kUserTimeoutMs;
  ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

// Connects one address; 0 on success, else the errno. The wait is cut into
// slices, so a caller told to stop is not kept for the whole time-out.
int ConnectOne(int fd, const addrinfo* ai, Clock::time_point deadline, const StopCheck& stopped) {
  if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return 0;
  // On a non-blocking socket an interrupted connect carries on in the background, so EINTR is
  // waited on like EINPROGRESS.
  if (errno != EINPROGRESS && errno != EINTR) return errno;
  for (;;) {
    if (stopped && stopped()) return ECANCELED;
    // Rounded up so that 0.4 ms left gives a 1 ms poll rather than an early ETIMEDOUT.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    // Each poll waits no longer than kStopCheckEvery, then the loop asks stopped again.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kStopCheckEvery.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return errno;
    // A slice that ran out loops to ask stopped and recompute the remaining time.
    if (ready == 0) continue;
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT means the connect finished either way; SO_ERROR holds 0 on success or the connect's
    // errno.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
  }
}

}  // namespace

std::string NetAddress::Text() const {
  // "::1" and "4001" give "[::1]:4001"; "box" and "4001" give "box:4001".
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
}

bool ParseNetAddress(const std::string& text, NetAddress& address, std::string& error) {
  std::string host, port;
  // "[::1]:4001" finds ']' at 4 and ':' at 5, giving host "::1" and port "4001"; a bracket form
  // without ":PORT" leaves both empty and fails below.
  if (text.starts_with("[")) {
    size_t close = text.find(']');
    if (close != std::string::npos && close + 1 < text.size() && text[close + 1] == ':') {
      host = text.substr(1, close - 1);
      port = text.substr(close + 2);
    }
  } else if (size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // The length check runs before stoi, keeping it from overflowing; "99999" passes the digit test
  // but fails the 65535 bound, "0" fails the lower one.
  bool portOk =
      !port.empty() && port.size() <= 5 &&
      std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
      std::stoi(port) >= 1 && std::stoi(port) <= 65535;
  if (host.empty() || !portOk || host.find_first_of(" /[]") != std::string::npos) {
    error = "Ugyldig adresse til enhetsserver: \"" + text + "\" (skal v\xE6re VERT:PORT)";
    return false;
  }
  address.host = host;
  address.port = port;
  return true;
}

std::string ConnectFailureText(const NetAddress& address, int code,
                               std::chrono::milliseconds timeout) {
  const std::string at = address.Text();
  switch (code) {
    case ECONNREFUSED:
      return "Tilkoblingen ble avvist av " + at;
    case ETIMEDOUT:
      // Whole seconds rounded up: 2500 ms and 3000 ms both show 3.
      return at + " svarer ikke (ingen tilkobling etter " +
             std::to_string((timeout.count() + 999) / 1000) + " sekunder)";
    case ECANCELED:
      return "Tilkoblingen til " + at + " ble avbrutt";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return at + " kan ikke n\xE5s (" + std::strerror(code) + ")";
    default:
      return "Kan ikke koble til " + at + ": " + std::strerror(code) + " (feil " +
             std::to_string(code) + ")";
  }
}

int ConnectTcp(const NetAddress& address, std::chrono::milliseconds timeout, std::string& error,
               int& code, const StopCheck& stopped) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Numeric ports only, as ParseNetAddress guarantees, so no service-name lookup happens.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int gai = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (gai != 0) {
    // Resolver failures other than EAI_SYSTEM are reported as EHOSTUNREACH so code stays an errno
    // value.
    code = gai == EAI_SYSTEM ? errno : EHOSTUNREACH;
    error = "Finner ikke enhetsserveren " + address.host + " (" + ::gai_strerror(gai) + ")";
    return -1;
  }
  const auto deadline = Clock::now() + timeout;
  // Only the failure of the last address tried reaches the caller's code and text.
  int last = ETIMEDOUT;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    SetOptions(fd);
    last = ConnectOne(fd, ai, deadline, stopped);
    if (last == 0) {
      ::freeaddrinfo(found);
      return fd;
    }
    ::close(fd);
    // A spent shared deadline or a stop ends the search; refusal or an unreachable address moves
    // on to the next one, e.g. from IPv6 to IPv4.
    if (last == ETIMEDOUT || last == ECANCELED) break;
  }
  ::freeaddrinfo(found);
  code = last;
  error = ConnectFailureText(address, last, timeout);
  return -1;
}

}  // namespace tavo
