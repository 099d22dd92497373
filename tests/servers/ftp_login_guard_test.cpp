// The count of failed FTP logins per client address, on a clock of the
// test's own: when an address is refused, for how long, and what clears it.

#include "servers/ftp/ftp_login_guard.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

using namespace std::chrono_literals;
using Clock = FtpLoginGuard::Clock;

// One login from address at time t: whether it could begin, and when it
// did, whether this failure refused the address.
struct Attempt {
  bool began = false, locked = false;
};
Attempt Try(FtpLoginGuard& g, const std::string& address, bool ok, Clock::time_point t) {
  Attempt a;
  a.began = g.Begin(address, t);
  if (a.began) a.locked = g.End(address, ok, t);
  return a;
}

TEST(FtpLoginGuard, TenFailuresInARowRefuseTheAddressForTheLockTime) {
  const Clock::time_point t0{};
  struct Case {
    const char* note;
    std::vector<bool> before;  // earlier logins from A (true: succeeded), 1 s apart
    Clock::duration after;     // time from the last of them to the check
    bool refused;
  } cases[] = {
      {"nine failures", std::vector<bool>(9, false), 1s, false},
      {"ten failures", std::vector<bool>(10, false), 1s, true},
      {"ten failures, then the lock time", std::vector<bool>(10, false), 10min, false},
      {"a success in between",
       [] {
         std::vector<bool> v(9, false);
         v.push_back(true);
         v.insert(v.end(), 9, false);
         return v;
       }(),
       1s, false},
  };
  for (const Case& c : cases) {
    FtpLoginGuard g(10, 10min);
    Clock::time_point t = t0;
    for (bool ok : c.before) {
      t += 1s;
      EXPECT_TRUE(Try(g, "10.0.0.1", ok, t).began) << c.note;
    }
    EXPECT_EQ(g.Refused("10.0.0.1", t + c.after), c.refused) << c.note;
    EXPECT_EQ(Try(g, "10.0.0.1", true, t + c.after).began, !c.refused) << c.note;
    // Another address is never held up.
    EXPECT_FALSE(g.Refused("10.0.0.2", t + c.after)) << c.note;
    EXPECT_TRUE(Try(g, "10.0.0.2", true, t + c.after).began) << c.note;
  }
}

TEST(FtpLoginGuard, OnlyTheTenthFailureReportsTheRefusal) {
  FtpLoginGuard g(10, 10min);
  Clock::time_point t{};
  for (int i = 1; i <= 10; ++i)
    EXPECT_EQ(Try(g, "A", false, t += 1s).locked, i == 10) << i;
}

TEST(FtpLoginGuard, AStreakThatRestedAsLongAsTheLockTimeStartsAgain) {
  FtpLoginGuard g(10, 10min);
  Clock::time_point t{};
  for (int i = 0; i < 9; ++i)
    Try(g, "A", false, t += 1s);
  t += 10min;
  for (int i = 0; i < 9; ++i)
    EXPECT_FALSE(Try(g, "A", false, t += 1s).locked);
  EXPECT_FALSE(g.Refused("A", t));
}

TEST(FtpLoginGuard, LoginsUnderWayCountSoParallelConnectionsGetNoMoreTries) {
  FtpLoginGuard g(10, 10min);
  Clock::time_point t{};
  for (int i = 0; i < 10; ++i)
    EXPECT_TRUE(g.Begin("A", t)) << i;
  EXPECT_FALSE(g.Begin("A", t));
  bool locked = false;
  for (int i = 0; i < 10; ++i)
    locked = g.End("A", false, t) || locked;
  EXPECT_TRUE(locked);
  EXPECT_TRUE(g.Refused("A", t));
}

TEST(FtpLoginGuard, TheTableStaysBoundedAndKeepsRefusedAddresses) {
  FtpLoginGuard g(2, 10min);
  Clock::time_point t{};
  Try(g, "locked", false, t);
  Try(g, "locked", false, t);
  ASSERT_TRUE(g.Refused("locked", t));
  for (std::size_t i = 0; i < FtpLoginGuard::kMaxAddresses + 100; ++i)
    Try(g, "10." + std::to_string(i), false, t += 1ms);
  EXPECT_LE(g.Addresses(), FtpLoginGuard::kMaxAddresses);
  EXPECT_TRUE(g.Refused("locked", t));
}

}  // namespace
}  // namespace tavo
