/*
 * Runs a scripted serial-line peer on one worker thread. Each builder method wraps its check in a
 * closure and queues it as a Step. Main takes the steps in order, runs each outside the mutex and
 * records failures in log_. Between steps Main pumps the line into inbox_, so bytes that arrive
 * early wait for the next expectation; Next empties inbox_ before it reads the line. The mutex
 * guards the queue, the flags, the log, received_ and captured_, while inbox_ and lineError_ are
 * touched only by the worker. Finish waits on changed_ for an empty queue with no step running,
 * and Stop sets stop_, joins the thread, then logs the steps that never ran.
 */
#include "support/scripted_peer.h"

#include <algorithm>
#include <utility>

#include "core/notation.h"

namespace tavo::test {

using Clock = std::chrono::steady_clock;

namespace {

// Longest single read, so Stop is noticed promptly even in a long step.
constexpr ScriptedPeer::ms kSlice{20};

std::string Quoted(const std::string& bytes) {
  return "'" + VisibleText(bytes) + "'";
}

// Suffix for failure texts: 2000 ms gives " within 2000 ms".
std::string Within(ScriptedPeer::ms within) {
  return " within " + std::to_string(within.count()) + " ms";
}

}  // namespace

// owned_ stays empty here, so the caller must keep line alive until Stop has joined the thread.
ScriptedPeer::ScriptedPeer(SerialLine& line) : line_(line) {
  thread_ = std::thread([this] { Main(); });
}

// owned_ is declared before line_, so it is set first and *owned_ is valid when line_ binds to it;
// the thread starts only in the body, after every member exists.
ScriptedPeer::ScriptedPeer(std::shared_ptr<SerialLine> line)
    : owned_(std::move(line)), line_(*owned_) {
  thread_ = std::thread([this] { Main(); });
}

// Joining here, before members are destroyed, means no step closure can still be running against
// the line or the mutex.
ScriptedPeer::~ScriptedPeer() {
  Stop();
}

// Main does not wait on changed_; it finds a new step on its next pass, after the current pump
// slice. The notify wakes Finish waiters. Returning *this lets calls chain.
ScriptedPeer& ScriptedPeer::Queue(std::string what, std::function<std::string()> run) {
  std::lock_guard lock(mutex_);
  steps_.push_back(Step{std::move(what), std::move(run)});
  changed_.notify_all();
  return *this;
}

ScriptedPeer& ScriptedPeer::Expect(std::string bytes, ms within) {
  std::string what = "expect " + Quoted(bytes);
  // bytes and within are captured by value because the closure runs later, on the worker thread.
  return Queue(what, [this, bytes, within] {
    std::string got;
    Clock::time_point deadline = Clock::now() + within;
    unsigned char b;
    // Stops at the first byte that differs: expecting 'G01' and receiving 'G0X' ends with got
    // 'G0X'. The wrong byte is consumed and shown in the message.
    while (got.size() < bytes.size()) {
      if (!Next(b, deadline)) break;
      got += static_cast<char>(b);
      if (got.back() != bytes[got.size() - 1]) break;
    }
    // An empty string means the step passed.
    if (got == bytes) return std::string();
    return "expected " + Quoted(bytes) + Describe(got, within);
  });
}

ScriptedPeer& ScriptedPeer::ExpectAny(size_t n, ms within) {
  return Queue("expect " + std::to_string(n) + " bytes", [this, n, within] {
    std::string got;
    std::string why =
        Collect(got, Clock::now() + within, [n](const std::string& s) { return s.size() >= n; });
    // Collect's own result only signals failure; the message is rebuilt from the count and what
    // actually came.
    return why.empty() ? why : "expected " + std::to_string(n) + " bytes" + Describe(got, within);
  });
}

ScriptedPeer& ScriptedPeer::ExpectUntil(std::string end, ms within) {
  return Queue("expect bytes up to " + Quoted(end), [this, end, within] {
    std::string got;
    std::string why = Collect(got, Clock::now() + within,
                              [&end](const std::string& s) { return s.ends_with(end); });
    return why.empty() ? why : "expected bytes up to " + Quoted(end) + Describe(got, within);
  });
}

ScriptedPeer& ScriptedPeer::ExpectQuiet(ms duration) {
  return Queue("expect quiet", [this, duration] {
    unsigned char b;
    // Any byte fails the step, including one already waiting in inbox_ from an earlier pump.
    if (Next(b, Clock::now() + duration))
      return "expected nothing for " + std::to_string(duration.count()) + " ms, got " +
             Quoted(std::string(1, static_cast<char>(b)));
    // Next returns false both on a quiet time-out and on a line error or stop. Main cleared
    // lineError_ before the step, so a non-empty value here means the wait did not end quietly.
    if (!lineError_.empty())
      return "expected nothing for " + std::to_string(duration.count()) + " ms, but " + lineError_;
    return std::string();
  });
}

ScriptedPeer& ScriptedPeer::Send(std::string bytes, ms within) {
  std::string what = "send " + Quoted(bytes);
  return Queue(what, [this, bytes, within]() -> std::string {
    long n =
        line_.Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), within);
    // A negative count is a write error; a short count is reported with numbers, as in "sent only
    // 3 of 5 bytes".
    if (n < 0) return "could not send " + Quoted(bytes) + ": " + line_.LastError();
    if (static_cast<size_t>(n) < bytes.size())
      return "sent only " + std::to_string(n) + " of " + std::to_string(bytes.size()) +
             " bytes of " + Quoted(bytes) + Within(within);
    return "";
  });
}

ScriptedPeer& ScriptedPeer::RaiseRts(bool on) {
  return Do(on ? "raise RTS" : "lower RTS", [on](SerialLine& l) { return l.SetRts(on); });
}

ScriptedPeer& ScriptedPeer::RaiseDtr(bool on) {
  return Do(on ? "raise DTR" : "lower DTR", [on](SerialLine& l) { return l.SetDtr(on); });
}

ScriptedPeer& ScriptedPeer::Wait(ms duration) {
  // Bytes arriving during the wait land in inbox_ and received_, and Stopping is checked after
  // each slice. ceil turns a 0.3 ms remainder into 1 ms rather than 0.
  return Queue("wait " + std::to_string(duration.count()) + " ms", [this, duration] {
    Clock::time_point until = Clock::now() + duration;
    for (Clock::time_point now = Clock::now(); now < until && !Stopping(); now = Clock::now())
      Pump(std::chrono::ceil<ms>(until - now));
    return std::string();
  });
}

ScriptedPeer& ScriptedPeer::Do(std::string what, std::function<bool(SerialLine&)> action) {
  // what is copied into the closure because it serves both as the step label and as the start of
  // the failure text.
  return Queue(what, [this, what, action = std::move(action)] {
    return action(line_) ? std::string() : what + " failed: " + line_.LastError();
  });
}

bool ScriptedPeer::Finish(ms timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also needs !busy_, because Main pops a step before running it; an empty queue
  // alone would be true while the last step is still running.
  bool done = changed_.wait_for(lock, timeout, [this] { return steps_.empty() && !busy_; });
  if (!done) {
    // Setting failed_ makes Main skip every step still queued, logging each as skipped.
    failed_ = true;
    log_ += "the script did not finish" + Within(timeout) + "; it was at: " + currentStep_ + "\n";
  }
  // Also false when an earlier step failed, even if the script did finish in time.
  return !failed_;
}

void ScriptedPeer::Stop() {
  {
    std::lock_guard lock(mutex_);
    // stop_ is set under the lock, but the join happens after the lock is released, since Main
    // must lock mutex_ to see stop_ and finish.
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  // Steps still queued after the join are counted as failures. On a second call the thread is not
  // joinable and the queue is empty, so nothing is added.
  for (const Step& step : steps_) {
    failed_ = true;
    log_ += "not run, the peer was stopped: " + step.what + "\n";
  }
  steps_.clear();
  changed_.notify_all();
}

bool ScriptedPeer::ok() const {
  std::lock_guard lock(mutex_);
  return !failed_;
}

std::string ScriptedPeer::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Returns a copy taken under the lock, because the worker appends to received_ while the test
// reads it.
std::string ScriptedPeer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> ScriptedPeer::Captured() const {
  std::lock_guard lock(mutex_);
  return captured_;
}

void ScriptedPeer::Main() {
  for (;;) {
    // A default Step has an empty run, which is how the loop tells that nothing was popped.
    Step step;
    bool skip = false;
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
      if (!steps_.empty()) {
        step = std::move(steps_.front());
        steps_.pop_front();
        busy_ = true;
        currentStep_ = step.what;
        // Once any step has failed, or Finish has timed out, each later step is only logged as
        // skipped.
        skip = failed_;
      }
    }
    if (!step.run) {
      Pump(kSlice);
      continue;
    }
    // Cleared so that Describe and ExpectQuiet see only a line error from this step.
    lineError_.clear();
    // The step runs without the lock, so the test thread can queue steps and read the log
    // meanwhile.
    std::string why = skip ? std::string() : step.run();
    std::lock_guard lock(mutex_);
    if (skip) {
      log_ += "skipped after the failure: " + step.what + "\n";
    } else if (!why.empty()) {
      failed_ = true;
      log_ += why + "\n";
    }
    busy_ = false;
    currentStep_.clear();
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  busy_ = false;
  changed_.notify_all();
}

bool ScriptedPeer::Stopping() const {
  std::lock_guard lock(mutex_);
  return stop_;
}

void ScriptedPeer::Pump(ms timeout) {
  unsigned char b;
  // Each read is capped at kSlice so a stop is noticed promptly. inbox_ is pushed without the lock
  // because only the worker uses it.
  switch (line_.ReadByte(b, std::min(timeout, kSlice))) {
    case SerialLine::Read::kByte: {
      inbox_.push_back(b);
      std::lock_guard lock(mutex_);
      received_ += static_cast<char>(b);
      return;
    }
    case SerialLine::Read::kTimeout:
      return;
    case SerialLine::Read::kError: {
      // A failed line is no failure of the script by itself; steps that need
      // the line report it. Wait instead of spinning on the error.
      std::unique_lock lock(mutex_);
      // Waiting on changed_ instead of sleeping lets Stop's notify cut the wait short.
      changed_.wait_for(lock, std::min(timeout, kSlice), [this] { return stop_; });
      return;
    }
  }
}

bool ScriptedPeer::Next(unsigned char& byte, Clock::time_point deadline) {
  // Bytes taken from inbox_ were already added to received_ by Pump, so they are not recorded
  // again.
  if (!inbox_.empty()) {
    byte = inbox_.front();
    inbox_.pop_front();
    return true;
  }
  for (;;) {
    if (Stopping()) {
      lineError_ = "the peer was stopped";
      return false;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) return false;
    // A 45 ms wait reads in slices of 20, 20 and 5 ms; ceil turns a 0.4 ms remainder into 1 ms.
    ms slice = std::min(std::chrono::ceil<ms>(deadline - now), kSlice);
    switch (line_.ReadByte(byte, slice)) {
      case SerialLine::Read::kByte: {
        std::lock_guard lock(mutex_);
        received_ += static_cast<char>(byte);
        return true;
      }
      case SerialLine::Read::kTimeout:
        break;
      case SerialLine::Read::kError:
        lineError_ = "the line failed: " + line_.LastError();
        return false;
    }
  }
}

std::string ScriptedPeer::Collect(std::string& got, Clock::time_point deadline,
                                  const std::function<bool(const std::string&)>& done) {
  unsigned char b;
  // done is checked before every read, so no byte is read once the condition holds.
  while (!done(got)) {
    if (!Next(b, deadline)) {
      std::lock_guard lock(mutex_);
      // Captured text is kept on failure too, so Captured stays in step order.
      captured_.push_back(got);
      return "incomplete";
    }
    got += static_cast<char>(b);
  }
  std::lock_guard lock(mutex_);
  captured_.push_back(got);
  return "";
}

std::string ScriptedPeer::Describe(const std::string& got, ms within) const {
  // Builds text such as " within 2000 ms, got 'G0', then the line failed: ..." to follow the
  // expected part.
  std::string text = Within(within) + ", got " + Quoted(got);
  if (!lineError_.empty()) text += ", then " + lineError_;
  return text;
}

}  // namespace tavo::test
