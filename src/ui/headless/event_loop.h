#pragma once
// The event loop of the headless front end, on the main thread: runs posted
// calls in order until stopped, and stops on SIGINT or SIGTERM.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace tavo {

class EventLoop {
 public:
  // Blocks SIGINT and SIGTERM in the calling thread, so that threads started
  // afterwards inherit the mask and only the loop's signal watcher sees them.
  // Call before any other thread is started.
  static void BlockStopSignals();

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Queues fn to run on the loop's thread; false when the loop has stopped.
  bool Post(std::function<void()> fn);
  // Runs until Stop() or a stop signal; returns the signal number (0 for Stop).
  int Run();
  void Stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
  int signal_ = 0;
  std::atomic<bool> quit_{false};
  std::thread watcher_;  // takes the stop signals
};

}  // namespace tavo
