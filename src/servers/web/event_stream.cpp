/*
 * Serves one Server-Sent Events client. Run starts with a snapshot, or with the changes after a
 * Last-Event-ID the feed can resume from, then loops: it takes the changes from the feed, appends
 * them to out_ with AppendEvent and writes them with Flush. Between rounds it waits in short
 * slices so it can send heartbeats and notice a client that has gone.
 */
#include "servers/web/event_stream.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>

#include "servers/net/socket_io.h"
#include "servers/web/feed_json.h"

namespace tavo {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void EventStream::AppendEvent(std::uint64_t seq, std::string_view type, const std::string& data) {
  out_ += "id: ";
  out_ += feed_.EventId(seq);
  out_ += "\nevent: ";
  out_ += type;
  out_ += "\ndata: ";
  out_ += data;  // one line: the JSON holds no raw line end
  out_ += "\n\n";
}

bool EventStream::Flush() {
  std::size_t largest = largestWrite_;
  // Raises the shared maximum without a lock. compare_exchange_weak reloads largest on failure,
  // and the loop stops once any stream has stored a value at least this large.
  while (out_.size() > largest && !largestWrite_.compare_exchange_weak(largest, out_.size())) {
  }
  bool ok = WriteAll(fd_, out_, options_.writeTimeoutMs, stop_);
  // Cleared even after a failed write; Run returns in that case.
  out_.clear();
  return ok;
}

bool EventStream::PeerGone() {
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  // A zero timeout only checks; no pending event means the client is still there.
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  // Whatever the client sends on this stream means nothing; dropped.
  char scratch[512];
  // recv returning 0 means the client closed; any bytes read are dropped.
  return ::recv(fd_, scratch, sizeof scratch, MSG_DONTWAIT) == 0;
}

void EventStream::Run(std::optional<std::string_view> lastEventId) {
  std::optional<std::uint64_t> resume;
  if (lastEventId) resume = feed_.ParseEventId(*lastEventId);
  std::uint64_t last = resume.value_or(0);
  bool snapshot = !resume;
  // retry tells the browser to reconnect after 2000 ms.
  out_ = "retry: 2000\n\n";
  auto lastWrite = Clock::now();
  while (!stop_) {
    if (!snapshot) {
      StatusFeed::Changes c = feed_.ChangesSince(last);
      // When the feed can no longer cover everything since last, a fresh snapshot replaces the
      // changes.
      if (c.resumable) {
        // Rows and lines in the order of their numbers.
        auto row = c.rows.begin();
        auto line = c.lines.begin();
        while (row != c.rows.end() || line != c.lines.end()) {
          if (line == c.lines.end() || (row != c.rows.end() && row->seq < line->seq)) {
            AppendEvent(row->seq, "row", RowJson(*row));
            ++row;
          } else {
            AppendEvent(line->seq, "log", LineJson(*line));
            ++line;
          }
        }
        last = c.seq;
      } else {
        snapshot = true;
      }
    }
    if (snapshot) {
      StatusFeed::Snapshot s = feed_.TakeSnapshot();
      AppendEvent(s.seq, "snapshot", SnapshotJson(s, feed_.Instance()));
      last = s.seq;
      snapshot = false;
    }
    if (!out_.empty()) {
      if (!Flush()) return;
      lastWrite = Clock::now();
    }
    // Wait for the next change, a quarter second at a time, to notice a
    // client that has gone and to keep the heartbeat.
    for (;;) {
      if (stop_) return;
      const auto idle = Clock::now() - lastWrite;
      if (idle >= options_.heartbeat) {
        out_ = "event: heartbeat\ndata: {\"seq\":" + std::to_string(last) + "}\n\n";
        if (!Flush()) return;
        lastWrite = Clock::now();
        continue;
      }
      // The slice is at most 250 ms and ends just after the heartbeat falls due; with 100 ms left
      // it waits 101 ms.
      auto slice = std::min(
          milliseconds(250),
          std::chrono::duration_cast<milliseconds>(options_.heartbeat - idle) + milliseconds(1));
      // A change past last ends the wait and goes back to collect it; otherwise the peer is
      // checked before the next slice.
      if (feed_.WaitBeyond(last, slice)) break;
      if (PeerGone()) return;
    }
  }
}

}  // namespace tavo
