// Tool registers shared: two presetters storing into one register at the
// same time, and a register another program holds locked while a presetter
// wants to store into it.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::kStay;
using e2e::Machine;
using e2e::ReadFile;

constexpr std::size_t kMillRecordSize = 52;

// A presetter script sending the tools first, first + 2, ... below `end`,
// each with X and Z taken from its number. The texts come two seconds apart,
// as from an operator measuring one tool after the other: a text that comes
// while the channel still waits for the register would join the reception
// before it.
std::string Measurements(int first, int end) {
  std::string script;
  for (int t = first; t < end; t += 2)
    script += "send \"T:" + std::to_string(t) + " SY:1 X(D):" + std::to_string(t) +
              ".000 Z(L):" + std::to_string(100 + t) + ".5[CR][LF]\"\nwait 2000\n";
  return script + kStay;
}

Machine Presetter(const std::string& reg, const std::string& script) {
  return {
      "Protokoll=FORINST\r\nForinnstiller=MICROSET\r\nSystem1=DIAMETER\r\nToolReg=" + reg + "\r\n",
      "",
      {},
      script};
}

// Holds a whole-file lock on the open file description, as another program
// (a second server, a tool database export) would, until released.
class ForeignLock {
 public:
  // Not handed down to the programs the test starts: their copy would keep
  // the lock after Release.
  explicit ForeignLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    locked_ = fd_ >= 0 && ::fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  ~ForeignLock() { Release(); }
  bool locked() const { return locked_; }
  void Release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

class ToolSharingE2e : public e2e::TavoE2e {
 protected:
  // The register with tool 1 in it, before any presetter runs.
  std::string SeededRegister() {
    const std::string reg = Nc(1) + "SHARED.TDM";
    dir_.Write("nc1/.keep", "");
    MillToolRecord r;
    r.number = 1;
    r.length = 50;
    r.radius = 4;
    EXPECT_TRUE(StoreToolRecord(reg, r));
    return reg;
  }
};

TEST_F(ToolSharingE2e, TwoPresettersStoringIntoOneRegisterLoseNothing) {
  const std::string reg = Nc(1) + "SHARED.TDM";
  const int tools = 12;
  Start(
      {Presetter(reg, Measurements(1, tools + 1)), Presetter(reg, Measurements(2, tools + 1))},
      "[System1]\r\nToolProtokoll=FANUC\r\nToolNavn=" + (dir_ / "FANUC.NC") + "\r\n[Program]\r\n");
  ASSERT_TRUE(WaitForSize(reg, tools * kMillRecordSize, 60s)) << Out();
  // Every tool has been reported stored, by its own presetter.
  auto end = e2e::Clock::now() + 15s;
  while (Count(1, "melding", "Verkt\xF8ydataene er lagret") +
                 Count(2, "melding", "Verkt\xF8ydataene er lagret") <
             static_cast<std::size_t>(tools) &&
         e2e::Clock::now() < end)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Count(1, "melding", "Verkt\xF8ydataene er lagret"), tools / 2u) << Out();
  EXPECT_EQ(Count(2, "melding", "Verkt\xF8ydataene er lagret"), tools / 2u) << Out();
  EXPECT_EQ(Count(1, "melding", kToolStoreFailed) + Count(2, "melding", kToolStoreFailed), 0u)
      << Out();
  EXPECT_EQ(ReadFile(reg).size(), tools * kMillRecordSize);
  for (int t = 1; t <= tools; ++t) {
    SCOPED_TRACE(t);
    MillToolRecord r;
    ASSERT_TRUE(GetToolRecord(reg, t, r));
    EXPECT_EQ(r.radius, t);
    EXPECT_EQ(r.length, 100 + t + 0.5);
  }
  // The system's table, written after each store by either channel, ends
  // up with every tool.
  const std::string table = ReadFile(dir_ / "FANUC.NC");
  for (int t = 1; t <= tools; ++t) {
    char line[40];
    std::snprintf(line, sizeof line, "G10 G90 P%02d R%d\r\n", t, 100500 + 1000 * t);
    EXPECT_NE(table.find(line), std::string::npos) << line << table;
  }
}

TEST_F(ToolSharingE2e, AToolWaitsForARegisterLockedForAFewSeconds) {
  const std::string reg = SeededRegister();
  ForeignLock lock(reg);
  ASSERT_TRUE(lock.locked());
  Start(
      {Presetter(reg, "send \"T:12 SY:1 X(D):20.000 Z(L):150.5[CR][LF]\"\n" + std::string(kStay))});
  // The reading is in; the store is waiting for the lock from here on.
  ASSERT_TRUE(Saw(1, "status", "Lesing avsluttet")) << Out();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(ReadFile(reg).size(), kMillRecordSize) << "stored through the lock";
  lock.Release();
  ASSERT_TRUE(Saw(1, "melding", "Verkt\xF8ydataene er lagret", 20s)) << Out();
  MillToolRecord r;
  ASSERT_TRUE(GetToolRecord(reg, 12, r));
  EXPECT_EQ(r.radius, 20);
  EXPECT_EQ(r.length, 150.5);
  ASSERT_TRUE(GetToolRecord(reg, 1, r));
  EXPECT_EQ(r.length, 50);
}

TEST_F(ToolSharingE2e, ARegisterLockedTooLongIsLeftAsItWas) {
  const std::string reg = SeededRegister();
  const std::string before = ReadFile(reg);
  ForeignLock lock(reg);
  ASSERT_TRUE(lock.locked());
  Start(
      {Presetter(reg, "send \"T:12 SY:1 X(D):20.000 Z(L):150.5[CR][LF]\"\n" + std::string(kStay))});
  const auto locked = e2e::Clock::now();
  ASSERT_TRUE(Saw(1, "melding", kToolStoreFailed, 20s)) << Out();
  EXPECT_GE(e2e::Clock::now() - locked, 10s) << "gave up without waiting";
  EXPECT_EQ(Count(1, "melding", "Verkt\xF8ydataene er lagret"), 0u);
  EXPECT_EQ(ReadFile(reg), before);
  // Held 20 seconds in all: the register stays untouched after the attempt
  // has ended, too.
  std::this_thread::sleep_for(20s - (e2e::Clock::now() - locked));
  lock.Release();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(ReadFile(reg), before);
}

}  // namespace
}  // namespace tavo
