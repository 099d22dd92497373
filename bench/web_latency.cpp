// How soon a change of a machine's row reaches the status page's clients.
// A grid of 100 machines (by default) is followed by the status feed and
// served by the web server on loopback; clients read /events. The main
// thread stands in for the UI thread: every few milliseconds it sets one
// machine's message to the time of the change, while every machine's count
// runs as in a transfer and some statuses change. Each reading client takes
// the time a row event arrives; the difference is the latency from the
// cell change to the event read from the socket (so it includes the
// loopback hop).
//
//   tavo_web_latency_bench [--seconds N] [--machines N] [--clients N]
//                          [--stalled N] [--every-ms N]
//
// --stalled adds clients that connect and never read. Prints the median,
// 99th percentile and largest latency over every client, the events read,
// and the most bytes one stream write held.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "servers/web/status_feed.h"
#include "servers/web/web_server.h"

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;

long long NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

int Connect(unsigned short port, bool read) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!read) {
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  const char request[] = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
  return fd;
}

// Reads events until stop; each row event whose message holds a time
// ("t=<ns>") not seen before gives one latency (a row sent again for its
// count still holds the time of its last message).
void Read(int fd, const std::atomic<bool>& stop, std::vector<long long>& latencies,
          long long& events) {
  std::string buffer;
  std::vector<long long> seen;
  char chunk[65536];
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return;
    const long long now = NowNs();
    buffer.append(chunk, static_cast<size_t>(n));
    size_t end;
    while ((end = buffer.find("\n\n")) != std::string::npos) {
      std::string_view event(buffer.data(), end);
      ++events;
      size_t t = event.find("\"message\":\"t=");
      if (event.find("event: row") != std::string_view::npos && t != std::string_view::npos) {
        const long long stamp = std::atoll(event.data() + t + 13);
        if (std::find(seen.begin(), seen.end(), stamp) == seen.end()) {
          latencies.push_back(now - stamp);
          seen.push_back(stamp);
          if (seen.size() > 1000) seen.erase(seen.begin(), seen.begin() + 500);
        }
      }
      buffer.erase(0, end + 2);
    }
  }
}

int Arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

int Main(int argc, char** argv) {
  const int seconds = Arg(argc, argv, "--seconds", 10);
  const int machines = std::clamp(Arg(argc, argv, "--machines", 100), 1, StatusGrid::kRows - 1);
  const int clients = Arg(argc, argv, "--clients", 3);
  const int stalled = Arg(argc, argv, "--stalled", 1);
  const int everyMs = std::max(1, Arg(argc, argv, "--every-ms", 5));

  StatusGrid grid;
  for (int m = 1; m <= machines; ++m)
    grid.SetCell(m, StatusGrid::kName, "MASKIN" + std::to_string(m));
  StatusFeed feed;
  feed.Reset(grid, machines);
  grid.AddCellFollower([&feed](int r, int c, const std::string& t) { feed.CellChanged(r, c, t); });
  WebServerSettings settings;
  settings.port = 0;
  settings.maxConnections = clients + stalled + 2;
  WebServer server(settings, feed);
  std::string error;
  if (!server.Start(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::vector<std::vector<long long>> latencies(static_cast<size_t>(clients));
  std::vector<long long> events(static_cast<size_t>(clients), 0);
  std::vector<int> fds;
  std::vector<std::thread> readers;
  for (int i = 0; i < clients; ++i) {
    int fd = Connect(server.Port(), true);
    fds.push_back(fd);
    readers.emplace_back([&, fd, i] {
      Read(fd, stop, latencies[static_cast<size_t>(i)], events[static_cast<size_t>(i)]);
    });
  }
  for (int i = 0; i < stalled; ++i)
    fds.push_back(Connect(server.Port(), false));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));

  const auto end = Clock::now() + std::chrono::seconds(seconds);
  long long changes = 0;
  for (int tick = 0; Clock::now() < end; ++tick) {
    // The load: every machine counting, a tenth of them changing status.
    for (int m = 1; m <= machines; ++m) {
      grid.SetCell(m, StatusGrid::kCount, std::to_string(tick * 97 + m + 1));
      if ((tick + m) % 10 == 0)
        grid.SetCell(m, StatusGrid::kStatus, "Sender " + std::to_string(tick));
    }
    // The probe: one machine's message carries the time of its change.
    const int probe = tick % machines + 1;
    grid.SetCell(probe, StatusGrid::kMessage, "t=" + std::to_string(NowNs()));
    changes += machines + machines / 10 + 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  stop = true;
  for (auto& r : readers)
    r.join();
  for (int fd : fds)
    ::close(fd);
  server.Stop();

  std::vector<long long> all;
  long long eventCount = 0;
  for (size_t i = 0; i < latencies.size(); ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    eventCount += events[i];
  }
  if (all.empty()) {
    std::printf("no latencies measured\n");
    return 1;
  }
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all[std::min(all.size() - 1, static_cast<size_t>(q * static_cast<double>(all.size())))] /
           1e6;
  };
  std::printf(
      "machines %d, reading clients %d, stalled clients %d, cell changes %lld in %d s\n"
      "latency (ms): median %.2f, 99th percentile %.2f, largest %.2f (%zu samples)\n"
      "events read %lld; largest stream write %zu bytes\n",
      machines, clients, stalled, changes, seconds, at(0.5), at(0.99), all.back() / 1e6, all.size(),
      eventCount, server.LargestStreamWrite());
  return 0;
}

}  // namespace
}  // namespace tavo

int main(int argc, char** argv) {
  return tavo::Main(argc, argv);
}
