// The listener hands each accepted connection to its own serving thread,
// ready for short request/reply lines.

#include "servers/net/tcp_listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "servers/test_client.h"

namespace tavo {
namespace {

TEST(TcpListenerTest, RepliesAreNotHeldBackForTheClientsAcknowledgement) {
  // With Nagle's algorithm on, a reply written while an earlier one is
  // unacknowledged waits for the client's delayed acknowledgement: a
  // transfer's closing reply came 40 ms late on every FTP command.
  TcpListener listener;
  std::promise<int> noDelay;
  std::string error;
  TcpListener::Options options;
  options.host = "127.0.0.1";
  ASSERT_TRUE(listener.Start(
      options,
      [&](asio::ip::tcp::socket& socket) {
        int on = 0;
        socklen_t len = sizeof on;
        ::getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, &len);
        noDelay.set_value(on);
      },
      error))
      << error;
  int fd = test::ConnectLoopback(listener.Port());
  ASSERT_GE(fd, 0);
  auto result = noDelay.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(result.get(), 0);
  ::close(fd);
  listener.Stop();
}

}  // namespace
}  // namespace tavo
