#include "ping.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;

// The raw-socket option that passes only the ICMP types whose bits are clear
// (from <linux/icmp.h>, which clashes with <netinet/ip_icmp.h>).
constexpr int kIcmpFilter = 1;

constexpr auto kReplyWait = std::chrono::milliseconds(250);

// Identifier and sequence of the next request, so concurrent pings (and
// other programs pinging over raw sockets) are told apart from ours.
std::atomic<std::uint32_t> nextRequest{0};

std::uint16_t Checksum(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t sum = 0;
  for (size_t i = 0; i + 1 < size; i += 2)
    sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (size % 2) sum += static_cast<std::uint32_t>(p[size - 1] << 8);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  return htons(static_cast<std::uint16_t>(~sum & 0xffff));
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

bool Resolve(const std::string& host, in_addr& address) {
  if (host.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_RAW;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  ::freeaddrinfo(found);
  return true;
}

}  // namespace

bool PingHost(const std::string& host, std::string& errorText) {
  errorText.clear();
  in_addr address;
  if (!Resolve(host, address)) {
    errorText = "Ukjent vert: " + host;
    return false;
  }

  // A datagram socket needs no privilege where ping_group_range allows it;
  // the kernel then sets the identifier and checksum and passes us only the
  // replies to this socket's identifier, without their IP header.
  bool raw = false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    raw = true;
  }
  if (fd < 0) {
    errorText = std::string("Kan ikke opprette ICMP-socket: ") + std::strerror(errno);
    return false;
  }
  Socket socket(fd);
  if (raw) {
    // Only echo replies; a raw socket otherwise sees every ICMP message.
    std::uint32_t filter = ~(1u << ICMP_ECHOREPLY);
    ::setsockopt(fd, SOL_RAW, kIcmpFilter, &filter, sizeof filter);
  }

  std::uint32_t request = nextRequest.fetch_add(1);
  auto id = static_cast<std::uint16_t>((::getpid() ^ (request >> 16)) & 0xffff);
  auto sequence = static_cast<std::uint16_t>(request & 0xffff);
  icmphdr echo{};
  echo.type = ICMP_ECHO;
  echo.code = 0;
  echo.un.echo.id = htons(id);
  echo.un.echo.sequence = htons(sequence);
  echo.checksum = Checksum(&echo, sizeof echo);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = address;
  ssize_t sent;
  do {
    sent = ::sendto(fd, &echo, sizeof echo, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    errorText = "Kan ikke sende til " + host + ": " + std::strerror(errno);
    return false;
  }

  auto deadline = Clock::now() + kReplyWait;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;

    unsigned char packet[1500];
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    ssize_t n = ::recvfrom(fd, packet, sizeof packet, MSG_DONTWAIT,
                           reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // An ICMP error for our request (host unreachable, say).
      errorText = host + ": " + std::strerror(errno);
      return false;
    }
    size_t offset = 0;
    if (raw) {
      if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
      offset = static_cast<size_t>(reinterpret_cast<const iphdr*>(packet)->ihl) * 4;
    }
    if (static_cast<size_t>(n) < offset + sizeof(icmphdr)) continue;
    icmphdr reply;
    std::memcpy(&reply, packet + offset, sizeof reply);
    if (reply.type != ICMP_ECHOREPLY || ntohs(reply.un.echo.sequence) != sequence) continue;
    if (raw && (ntohs(reply.un.echo.id) != id || from.sin_addr.s_addr != address.s_addr)) continue;
    return true;
  }
  errorText = "Tidsavbrudd";
  return false;
}

}  // namespace tavo
