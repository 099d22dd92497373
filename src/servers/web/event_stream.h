#pragma once
// One client of /events (Server-Sent Events), on its connection's thread:
// a snapshot first (or, for a client that comes back with the id of the
// last event it saw, what changed since), then each change as it comes,
// and a heartbeat when nothing has been sent for a while. A client that
// reads slowly holds up only its own thread: while a write waits, changes
// collect in the feed, not here, and the next write carries each changed
// row once in its latest state.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "servers/web/status_feed.h"

namespace tavo {

class EventStream {
 public:
  struct Options {
    std::chrono::milliseconds heartbeat{15000};
    // A client that takes nothing for this long is let go.
    int writeTimeoutMs = 120000;
  };

  // largestWrite: raised to the size of each write that is larger (what a
  // client made the server hold at once), shared by the server's streams.
  EventStream(StatusFeed& feed, int fd, const std::atomic<bool>& stop, Options options,
              std::atomic<std::size_t>& largestWrite)
      : feed_(feed), fd_(fd), stop_(stop), options_(options), largestWrite_(largestWrite) {}

  // Runs until the client goes, a write times out or stop is set.
  // lastEventId: the client's Last-Event-ID field, if it sent one.
  void Run(std::optional<std::string_view> lastEventId);

 private:
  void AppendEvent(std::uint64_t seq, std::string_view type, const std::string& data);
  bool Flush();
  bool PeerGone();

  StatusFeed& feed_;
  int fd_;
  const std::atomic<bool>& stop_;
  Options options_;
  std::atomic<std::size_t>& largestWrite_;
  std::string out_;
};

}  // namespace tavo
