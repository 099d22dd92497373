#pragma once
// Failed FTP logins counted per client address. After maxFailures failures
// in a row from one address, that address is refused for lockTime: every
// login from it, right password or not, and every new connection. The
// count is kept per address and never per user, so that nobody can lock a
// machine out by guessing at its name; a successful login clears it, and
// so does a quiet spell as long as the refusal. An attempt counts from the
// moment it starts, so connections opened side by side get no more tries
// between them than one connection does. The table holds a bounded number
// of addresses.

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace tavo {

class FtpLoginGuard {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t kMaxAddresses = 4096;

  FtpLoginGuard(int maxFailures, Clock::duration lockTime)
      : maxFailures_(maxFailures < 1 ? 1 : maxFailures), lockTime_(lockTime) {}

  // Whether the address is refused now.
  bool Refused(const std::string& address, Clock::time_point now = Clock::now());
  // Starts a login from the address: false when it is refused (then End is
  // not called).
  bool Begin(const std::string& address, Clock::time_point now = Clock::now());
  // Ends a login begun: true when this failure has made the address refused.
  bool End(const std::string& address, bool succeeded, Clock::time_point now = Clock::now());

  std::size_t Addresses();
  int MaxFailures() const { return maxFailures_; }
  Clock::duration LockTime() const { return lockTime_; }

 private:
  struct Entry {
    int failures = 0;
    int pending = 0;  // logins begun and not ended
    Clock::time_point lastFailure{};
    Clock::time_point lockedUntil{};
  };
  // Forgets what has expired, and makes room for one more address.
  void Prune(Clock::time_point now);
  bool Locked(const Entry& e, Clock::time_point now) const { return now < e.lockedUntil; }

  const int maxFailures_;
  const Clock::duration lockTime_;
  std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

}  // namespace tavo
