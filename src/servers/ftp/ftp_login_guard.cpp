/*
 * Implements the failure counter for each address, with every member function taking one mutex.
 * Begin must come before each password check; it reserves the attempt as pending. End releases
 * that reservation and counts the outcome, and it starts a lock once the failures reach
 * maxFailures_. Refused only reads the table. Prune runs from Begin when a new address would take
 * the table to kMaxAddresses.
 */
#include "servers/ftp/ftp_login_guard.h"

#include <algorithm>

namespace tavo {

bool FtpLoginGuard::Refused(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  return it != entries_.end() && Locked(it->second, now);
}

bool FtpLoginGuard::Begin(const std::string& address, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= kMaxAddresses) Prune(now);
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& e = it->second;
  if (Locked(e, now)) return false;
  // A failure streak that has rested as long as a refusal lasts is over.
  if (e.failures > 0 && e.pending == 0 && now - e.lastFailure >= lockTime_) e.failures = 0;
  // Pending attempts count as failures here. With maxFailures_ 3, one earlier failure and two
  // logins under way, a third concurrent Begin is turned away.
  if (e.failures + e.pending >= maxFailures_) return false;
  ++e.pending;
  return true;
}

bool FtpLoginGuard::End(const std::string& address, bool succeeded, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return false;
  Entry& e = it->second;
  if (e.pending > 0) --e.pending;
  if (succeeded) {
    e.failures = 0;
    // An entry with no failures, nothing pending and no lock is dropped, so the table keeps only
    // addresses that still have a history.
    if (e.pending == 0 && !Locked(e, now)) entries_.erase(it);
    return false;
  }
  e.lastFailure = now;
  // A failure that arrives while the address is already locked, from a login begun before the
  // lock, neither extends nor restarts the lock.
  if (++e.failures < maxFailures_ || Locked(e, now)) return false;
  e.lockedUntil = now + lockTime_;
  // The count is reset when the lock starts, so once the lock expires the address gets a fresh set
  // of maxFailures_ tries.
  e.failures = 0;
  return true;
}

std::size_t FtpLoginGuard::Addresses() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void FtpLoginGuard::Prune(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    const Entry& e = it->second;
    bool quiet =
        e.pending == 0 && !Locked(e, now) && (e.failures == 0 || now - e.lastFailure >= lockTime_);
    it = quiet ? entries_.erase(it) : std::next(it);
  }
  if (entries_.size() < kMaxAddresses) return;
  // Still full: the address whose last failure is oldest goes, among those
  // with no login under way (a refused one only when nothing else can).
  auto oldest = entries_.end();
  // The second pass, which also considers locked entries, runs only when the first pass found no
  // candidate. If every entry has a login under way, nothing is removed and the table grows past
  // kMaxAddresses by one.
  for (bool lockedToo : {false, true}) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      const Entry& e = it->second;
      if (e.pending > 0 || (!lockedToo && Locked(e, now))) continue;
      if (oldest == entries_.end() || e.lastFailure < oldest->second.lastFailure) oldest = it;
    }
    if (oldest != entries_.end()) break;
  }
  if (oldest != entries_.end()) entries_.erase(oldest);
}

}  // namespace tavo
