/*
 * Pings the local host by address and by name, and pings names that cannot resolve. When no ICMP
 * socket can be opened, the error begins with kNoSocket and the tests needing a reply skip rather
 * than fail. An unknown name must fail quickly with a message naming the host.
 */
#include "platform/ping.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kNoSocket[] = "Kan ikke opprette ICMP-socket: ";

TEST(PingHost, TheLocalHostAnswers) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    // "left over" checks that a successful ping empties error.
    std::string error = "left over";
    bool answered = PingHost(host, error);
    if (!answered && error.rfind(kNoSocket, 0) == 0)
      GTEST_SKIP() << "neither an ICMP datagram socket nor a raw socket is permitted: " << error;
    EXPECT_TRUE(answered) << error;
    EXPECT_EQ(error, "");
  }
}

TEST(PingHost, RepeatedPingsEachFindTheirReply) {
  std::string error;
  if (!PingHost("127.0.0.1", error) && error.rfind(kNoSocket, 0) == 0) GTEST_SKIP() << error;
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(PingHost("127.0.0.1", error)) << error;
}

TEST(PingHost, ANameWithoutAnAddressIsAnUnknownHost) {
  for (const char* host : {"finnes-ikke.invalid", ""}) {
    SCOPED_TRACE(host);
    std::string error;
    auto start = Clock::now();
    EXPECT_FALSE(PingHost(host, error));
    EXPECT_EQ(error, std::string("Ukjent vert: ") + host);
    EXPECT_LT(Clock::now() - start, 5s);
  }
}

}  // namespace
}  // namespace tavo
