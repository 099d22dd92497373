// What happens to a shop's programs when things go wrong mid-transfer: the
// line drops, tavo is stopped or killed, a disk fills, a directory or file
// cannot be written. In every case the program's name holds one complete
// version, no backup generation is lost, the received bytes are kept where
// the row says, and the channel serves the next transfer.

#include <dirent.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/win1252.h"
#include "e2e/e2e_fixture.h"
#include "support/process.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::Exists;
using e2e::kStay;
using e2e::Machine;
using e2e::ReadFile;

// A program named O<number> of about `size` bytes whose lines say which
// version it is.
std::string Program(int number, const std::string& version, size_t size) {
  std::string text = "%\r\n(O" + std::to_string(number) + ")\r\n(" + version + ")\r\n";
  for (int line = 1; text.size() < size; ++line)
    text += "N" + std::to_string(line) + " G1 X" + std::to_string(line % 997) + ".125 Y-" +
            std::to_string(line % 131) + ".5 F1200\r\n";
  return text + "M30\r\n%\r\n";
}

// Equal texts; on a difference says where, without printing programs.
testing::AssertionResult Same(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at])
    ++at;
  return testing::AssertionFailure()
         << got.size() << " bytes where " << want.size() << " were expected; first difference at "
         << at << ": \"" << got.substr(at, 40) << "\"";
}

// Whether text mentions a path (or other text) in any letter case: paths in
// the settings are upper-cased on reading.
bool Mentions(const std::string& text, const std::string& part) {
  return AnsiUpper(text).find(AnsiUpper(part)) != std::string::npos;
}

// Names in a host directory that begin with prefix.
std::vector<std::string> Hidden(const std::string& dir, const std::string& prefix = ".tavo-") {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.path().filename().string().rfind(prefix, 0) == 0)
      names.push_back(e.path().filename().string());
  return names;
}

// A small file system mounted over a directory for one test (root only).
class SmallDisk {
 public:
  SmallDisk(const std::string& dir, const std::string& size) : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = ::mount("tavo-test", dir.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// chattr +i on a file or directory for one test (root only).
class Immutable {
 public:
  explicit Immutable(const std::string& path) : path_(path) {
    on_ = test::RunProcess("/usr/bin/chattr", {"+i", path}).exitCode == 0;
  }
  ~Immutable() {
    if (on_) test::RunProcess("/usr/bin/chattr", {"-i", path_});
  }
  bool On() const { return on_; }

 private:
  std::string path_;
  bool on_ = false;
};

class FaultMatrix : public e2e::TavoE2e {
 protected:
  // The machine's directory before the fault: a complete program and its
  // backup.
  void Seed(int n) {
    dir_.Write("backup/.keep", "");
    dir_.Write("nc" + std::to_string(n) + "/O1234.NC", old_);
    dir_.Write("nc" + std::to_string(n) + "/O1234.Bak", older_);
  }
  // Nothing of the machine's program or backup changed.
  void ExpectUntouched(int n) {
    EXPECT_TRUE(Same(ReadFile(Nc(n) + "O1234.NC"), old_));
    EXPECT_TRUE(Same(ReadFile(Nc(n) + "O1234.Bak"), older_));
    EXPECT_TRUE(Hidden(Nc(n)).empty());
  }
  // A reception that was cut off holds the start of what was punched.
  static void ExpectPrefix(const std::string& kept, const std::string& punched) {
    ASSERT_GT(kept.size(), 20u);
    // The last line may have been cut before its line end, which the store
    // completes.
    size_t n = kept.size() - 2;
    EXPECT_TRUE(Same(kept.substr(0, n), punched.substr(0, n)));
    EXPECT_LT(kept.size(), punched.size());
  }
  // Starts simulator n anew (held until tavo runs) and tavo on the same ini.
  void Resume(int n, const std::string& script, size_t machines = 1) {
    StartSim(n, {"", "", {}, "wait 1000\n" + script});
    if (HasFatalFailure()) return;
    SignalSim(n, SIGSTOP);
    StartTavo(machines);
    SignalSim(n, SIGCONT);
  }
  // The machine punches a small program and it is stored: the channel
  // works.
  // A new simulator takes the line (the old one goes, and with it the line
  // for a moment); it punches once tavo has the line again.
  void ExpectNextTransfer(int n) {
    std::string next = Program(1234, "NESTE", 400);
    dir_.Write("next.nc", next);
    const std::string back =
        "Linjen er tilbake - COM" + std::to_string(n + 2) + " er \xE5pnet igjen";
    size_t before = Count(n, "melding", back);
    StartSim(n, {"", "", {}, "wait 1000\npunch " + (dir_ / "next.nc") + "\n" + kStay});
    ASSERT_FALSE(HasFatalFailure());
    SignalSim(n, SIGSTOP);
    auto end = Clock::now() + 20s;
    while (Count(n, "melding", back) == before && Clock::now() < end)
      std::this_thread::sleep_for(20ms);
    ASSERT_GT(Count(n, "melding", back), before) << Out();
    SignalSim(n, SIGCONT);
    EXPECT_TRUE(WaitForFile(Nc(n) + "O1234.NC", next, 20s)) << Out();
  }

  const std::string old_ = Program(1234, "GAMMEL", 300);
  const std::string older_ = Program(1234, "ELDRE", 300);
  const std::string new_ = Program(1234, "NY", 30000);
};

std::string Slow(const std::string& file) {
  return "punch " + file + "\n" + kStay;
}

// The line goes (the simulator is killed) in the middle of a punch: with
// and without an end code, with and without LagreAlt. The prefix is kept as
// the .Gal file, the program stays, and a machine back on the line is
// served.
TEST_F(FaultMatrix, ALineDropMidReceptionKeepsThePrefixAsGal) {
  struct Case {
    const char* keys;
  } cases[] = {{"LagreAlt=True\r\n"},
               {"LagreAlt=False\r\n"},
               {"StoppKode=%\r\nLagreAlt=True\r\n"},
               {"StoppKode=%\r\nLagreAlt=False\r\n"}};
  std::string punched = dir_.Write("new.nc", new_);
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    Seed(static_cast<int>(machines.size()) + 1);
    machines.push_back({c.keys, "", {"--baud", "9600"}, Slow(punched)});
  }
  Start(machines);
  for (size_t n = 1; n <= machines.size(); ++n)
    ASSERT_TRUE(Saw(static_cast<int>(n), "status", "Mottar data - 1")) << Out();
  std::this_thread::sleep_for(800ms);
  for (size_t n = 1; n <= machines.size(); ++n)
    SignalSim(static_cast<int>(n), SIGKILL);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].keys);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "melding", "Linjen ble brutt under mottaket - lagret som O1234.Gal"))
        << Out();
    EXPECT_TRUE(Saw(n, "status", "Henting avbrutt", 0ms)) << Out();
    ExpectUntouched(n);
    ExpectPrefix(ReadFile(Nc(n) + "O1234.Gal"), new_);
    EXPECT_NE(EventLog(n).find("O1234.Gal"), std::string::npos) << EventLog(n);
    EXPECT_EQ(Out().find(Line(n, "status", "Data lagret")), std::string::npos) << Out();
  }
  ExpectNextTransfer(1);
}

// tavo is stopped (SIGTERM) while a machine punches: what came is kept as
// the .Gal file and the program stays; after a restart the machine's next
// punch is stored.
TEST_F(FaultMatrix, SigtermMidReceptionKeepsThePrefixAsGal) {
  Seed(1);
  std::string punched = dir_.Write("new.nc", new_);
  Start({{"", "", {"--baud", "9600"}, Slow(punched)}});
  ASSERT_TRUE(Saw(1, "status", "Mottar data - 1")) << Out();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(Stop(), 0);
  EXPECT_NE(Out().find(Line(1, "melding", "Mottaket ble stoppet av PC-en - lagret som O1234.Gal")),
            std::string::npos)
      << Out();
  ExpectUntouched(1);
  ExpectPrefix(ReadFile(Nc(1) + "O1234.Gal"), new_);

  std::string next = Program(1234, "NESTE", 400);
  dir_.Write("next.nc", next);
  Resume(1, "punch " + (dir_ / "next.nc") + "\n" + kStay);
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", next, 20s)) << Out();
  // The previous program becomes the backup once the new one is in place.
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.Bak", old_)) << Out();
}

// tavo is stopped while it sends a program the machine asked for: the row
// says the PC stopped it, the program is as it was, and tavo ends.
TEST_F(FaultMatrix, SigtermMidSendSaysThePcStoppedIt) {
  const std::string program = Program(55, "SEND", 200000);
  dir_.Write("nc1/O55.NC", program);
  // The machine holds the line with XOFF now and then; a write waits a
  // second for it.
  Start({{"VenteTid=1\r\n",
          "TimeOut=20\r\n",
          {},
          "request O55\nread " + (dir_ / "got.bin") +
              " --raw --start-signal none --idle 3000 --xoff-every 2000 --xoff-ms 300\n" + kStay}});
  ASSERT_TRUE(Saw(1, "melding", "Sending startet", 20s)) << Out();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Stop(), 0);
  EXPECT_TRUE(Mentions(Out(), Line(1, "melding", "Sending stoppet av PC-en"))) << Out();
  EXPECT_EQ(Out().find(Line(1, "status", "Fil sendt")), std::string::npos) << Out();
  EXPECT_TRUE(Same(ReadFile(Nc(1) + "O55.NC"), program));
}

// The machine's directory is full: the store fails, the program and its
// backup stay, and the received program is kept in the backup directory,
// which the row names.
TEST_F(FaultMatrix, AFullDiskKeepsTheProgramAndTheReceivedBytes) {
  SmallDisk disk(Nc(1), "16k");
  if (!disk.Mounted()) GTEST_SKIP() << "a small file system needs root (mount)";
  Seed(1);
  std::string punched = dir_.Write("new.nc", new_);
  Start({{"", "", {}, "punch " + punched + "\n" + kStay}},
        "BackupKatalog=" + (dir_ / "backup") + "/\r\n");
  ASSERT_TRUE(Saw(1, "status", "Henting avsluttet", 30s)) << Out();
  ExpectUntouched(1);
  EXPECT_TRUE(Same(ReadFile(dir_ / "backup/Maskin1.001"), new_));
  EXPECT_TRUE(Saw(1, "melding", "Klarer ikke \xE5 lukke/rename filen", 5s)) << Out();
  EXPECT_NE(EventLog(1).find("ligger i " + (dir_ / "backup/Maskin1.001")), std::string::npos)
      << EventLog(1);
}

// The temporary directory is full: the reception cannot be buffered. The
// rest of the transmission is read off the line (not taken as new
// transfers), nothing is stored, the failure is reported once, and the next
// program is stored once there is room again.
TEST_F(FaultMatrix, AFullTemporaryDirectoryDoesNotSplitTheProgram) {
  SmallDisk disk(dir_ / "temp", "64k");
  if (!disk.Mounted()) GTEST_SKIP() << "a small file system needs root (mount)";
  Seed(1);
  std::string big = Program(1234, "STOR", 300000);
  dir_.Write("big.nc", big);
  Start({{"", "", {}, "punch " + (dir_ / "big.nc") + "\n" + kStay}});
  ASSERT_TRUE(Saw(1, "melding", "Lagringsfeil", 30s)) << Out();
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Count(1, "status", "Mottar data - 1"), 1u);
  EXPECT_EQ(Out().find(Line(1, "status", "Mottar data - 2")), std::string::npos) << Out();
  EXPECT_EQ(Count(1, "melding", "Lagringsfeil"), 1u) << Out();
  EXPECT_FALSE(Exists(Nc(1) + "0000.NC"));
  ExpectUntouched(1);
  ExpectNextTransfer(1);
}

// The machine's directory or the program itself cannot be written: the
// program and its backup stay, and the received program is kept in the
// backup directory, which the row names.
TEST_F(FaultMatrix, AnUnwritableDirectoryOrProgramKeepsTheReceivedBytes) {
  struct Case {
    const char* what;
    std::string path;
  } cases[] = {{"directory", Nc(1)}, {"program", Nc(2) + "O1234.NC"}};
  std::string punched = dir_.Write("new.nc", Program(1234, "NY", 3000));
  std::vector<Machine> machines;
  for (size_t i = 0; i < std::size(cases); ++i) {
    Seed(static_cast<int>(i) + 1);
    machines.push_back({"", "", {}, "wait 500\npunch " + punched + "\n" + kStay});
  }
  std::vector<std::unique_ptr<Immutable>> locks;
  for (const Case& c : cases) {
    locks.push_back(std::make_unique<Immutable>(c.path));
    if (!locks.back()->On()) GTEST_SKIP() << "chattr +i needs root";
  }
  Start(machines, "BackupKatalog=" + (dir_ / "backup") + "/\r\n");
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Henting avsluttet", 20s)) << Out();
    ExpectUntouched(n);
  }
  locks.clear();
  // One numbered file in the backup directory per machine, each the
  // program as punched.
  std::vector<std::string> kept = Hidden(dir_ / "backup", "Maskin");
  ASSERT_EQ(kept.size(), 2u);
  for (const std::string& name : kept) {
    EXPECT_TRUE(Same(ReadFile(dir_ / ("backup/" + name)), ReadFile(punched)));
    // The event log of a machine whose directory is unwritable falls back
    // to the log directory: look in every text file of the installation.
    std::string logs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
      if (e.path().extension() == ".Txt" || e.path().extension() == ".TXT")
        logs += ReadFile(e.path());
    EXPECT_NE(logs.find("ligger i " + (dir_ / ("backup/" + name))), std::string::npos) << logs;
  }
}

// tavo is killed (SIGKILL) while it stores a large program: afterwards the
// program's name holds one complete version, the backup too; the next start
// clears the store's hidden file without losing it, and the channel works.
TEST_F(FaultMatrix, KillDuringAStoreLeavesOneCompleteVersion) {
  Seed(1);
  const std::string large = Program(1234, "STOR", 6 * 1024 * 1024);
  std::string punched = dir_.Write("large.nc", large);
  Start({{"", "", {}, "punch " + punched + "\n" + kStay}},
        "BackupKatalog=" + (dir_ / "backup") + "/\r\n");
  // The store writes a hidden file beside the program; kill as soon as it
  // shows.
  auto end = Clock::now() + 120s;
  bool caught = false;
  while (Clock::now() < end && !caught) {
    caught = !Hidden(Nc(1)).empty();
    if (!caught) std::this_thread::sleep_for(200us);
  }
  Kill();
  ASSERT_TRUE(caught) << "the store was not seen";
  std::string program = ReadFile(Nc(1) + "O1234.NC");
  EXPECT_TRUE(program == old_ || program == large) << program.size() << " bytes";
  std::string backup = ReadFile(Nc(1) + "O1234.Bak");
  EXPECT_TRUE(backup == older_ || backup == old_) << backup.size() << " bytes";

  std::string next = Program(1234, "NESTE", 400);
  dir_.Write("next.nc", next);
  Resume(1, "punch " + (dir_ / "next.nc") + "\n" + kStay);
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", next, 20s)) << Out();
  // The new version shows before the backups have turned and the store
  // lets go of the old one; the row says when it has.
  ASSERT_TRUE(Saw(1, "status", "Data lagret", 20s)) << Out();
  EXPECT_TRUE(Hidden(Nc(1)).empty());
}

// Thirty machines punch versions of their program while tavo is stopped and
// started twice: every program and backup holds complete versions only.
TEST_F(FaultMatrix, ThirtyMachinesPunchingThroughTwoRestarts) {
  constexpr int kMachines = 30, kVersions = 8;
  std::vector<std::string> versions;
  std::vector<Machine> machines;
  std::string script;
  // A second of silence ends a reception, as on a shop's line: thirty
  // simulators and tavo on two cores can stall a punch for a tenth of one,
  // which with the suites' short time-out would end the program there. The
  // machines pause longer than that between their programs.
  for (int v = 0; v < kVersions; ++v) {
    versions.push_back(Program(1234, "V" + std::to_string(v), 3000 + 500 * v));
    script +=
        "punch " + dir_.Write("v" + std::to_string(v) + ".nc", versions.back()) + "\nwait 1500\n";
  }
  for (int n = 1; n <= kMachines; ++n)
    machines.push_back({"", "TimeOut=20\r\n", {"--baud", "115200"}, script});
  Start(machines);
  for (int restart = 0; restart < 2; ++restart) {
    std::this_thread::sleep_for(2500ms);
    ASSERT_EQ(Stop(), 0);
    StartTavo(kMachines);
    ASSERT_FALSE(HasFatalFailure());
  }
  for (int n = 1; n <= kMachines; ++n)
    SimDone(n, 60s);
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(Stop(), 0);
  // While tavo is away the simulators' punches wait on the line and then
  // come back to back, without the silence that ends a reception: one
  // reception may then hold several programs. Whole ones only, never a piece.
  auto complete = [&](const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
      size_t was = at;
      for (const std::string& v : versions)
        if (text.compare(at, v.size(), v) == 0) {
          at += v.size();
          break;
        }
      if (at == was) return false;
    }
    return !text.empty();
  };
  int stored = 0;
  for (int n = 1; n <= kMachines; ++n) {
    SCOPED_TRACE("Maskin" + std::to_string(n));
    std::string program = ReadFile(Nc(n) + "O1234.NC");
    if (program.empty()) continue;
    ++stored;
    EXPECT_TRUE(complete(program)) << program.size() << " bytes";
    if (Exists(Nc(n) + "O1234.Bak")) {
      std::string bak = ReadFile(Nc(n) + "O1234.Bak");
      EXPECT_TRUE(complete(bak)) << bak.size() << " bytes: " << bak.substr(0, 60) << " ... "
                                 << bak.substr(bak.size() > 40 ? bak.size() - 40 : 0);
    }
    EXPECT_TRUE(Hidden(Nc(n)).empty());
  }
  EXPECT_EQ(stored, kMachines);
}

// Names a machine gives through a macro never reach a file outside its
// directory: the machine's next read gets the no-file text.
TEST_F(FaultMatrix, AMacroNameOutsideTheDirectoryIsNotSent) {
  dir_.Write("SECRET.NC", "SECRET\r\n");
  dir_.Write("nc1x/SECRET.NC", "SIBLING\r\n");
  const std::string names[] = {"..\\SECRET", "..\\NC1X\\SECRET", AnsiUpper(dir_ / "SECRET")};
  std::vector<Machine> machines;
  for (const std::string& name : names) {
    int n = static_cast<int>(machines.size()) + 1;
    std::string macro =
        dir_.Write("macro" + std::to_string(n) + ".txt", "%\r\n(M)(4)(" + name + ")\r\n%\r\n");
    machines.push_back({"MakroProgram=PARENTESER\r\nIngenFil=(INGEN FIL)\r\nTrailer=0\r\n",
                        "",
                        {},
                        "punch " + macro + "\nwait 600\nread " +
                            (dir_ / ("got" + std::to_string(n) + ".bin")) + " --raw --idle 1500\n" +
                            kStay});
  }
  // Machine 1's directory is nc1; the sibling shares its name's start.
  Start(machines);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Fil sendt", 20s)) << Out();
    auto end = Clock::now() + 10s;
    std::string got;
    while ((got = ReadFile(dir_ / ("got" + std::to_string(n) + ".bin"))).empty() &&
           Clock::now() < end)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(got, "(INGEN FIL)");
  }
}

// A program punched without its start code does not replace the stored one:
// neither one with no "%" at all (ended by silence or by the machine's stop
// character) nor the tail of one whose beginning was lost (its only "%" is
// the last line). The bytes are kept aside in the backup directory, the
// configured one or the default one under the data directory, and the event
// log says where.
class KeptAside : public FaultMatrix {
 protected:
  void Run(const std::string& programKeys, const std::string& backupDir) {
    struct Case {
      std::string keys, body, punchOptions;
    } cases[] = {
        {"", "(O1234)\r\nG0 X1\r\nG1 X2\r\nG1 X3\r\nM30\r\n", ""},
        {"", "(O1234)\r\nG1 X3\r\nG1 X4\r\nG1 X5\r\nG1 X6\r\nG1 X7\r\nM30\r\n%\r\n", ""},
        {"StoppTegn=[DC4]\r\n", "(O5555)\r\nG0 X1\r\nG1 X2\r\nM30\r\n", " --stop [DC4]"},
    };
    std::vector<Machine> machines;
    for (const Case& c : cases) {
      int n = static_cast<int>(machines.size()) + 1;
      Seed(n);
      std::string file = dir_.Write("nostart" + std::to_string(n) + ".nc", c.body);
      machines.push_back(
          {c.keys,
           "",
           {},
           "wait " + std::to_string(n * 700) + "\npunch " + file + c.punchOptions + "\n" + kStay});
    }
    Start(machines, programKeys);
    for (size_t i = 0; i < std::size(cases); ++i) {
      int n = static_cast<int>(i) + 1;
      SCOPED_TRACE(n);
      ASSERT_TRUE(Saw(n, "melding", "Data forkastet - mangler startkode")) << Out();
      EXPECT_EQ(Count(n, "melding", "Filnavn mottatt"), 0u) << Out();
      ExpectUntouched(n);
      EXPECT_FALSE(Exists(Nc(n) + "O5555.NC"));
      std::string kept = backupDir + "/Maskin" + std::to_string(n) + ".001";
      EXPECT_TRUE(Same(ReadFile(kept), cases[i].body));
      EXPECT_TRUE(Mentions(EventLog(n), kept)) << EventLog(n);
    }
  }
};

TEST_F(KeptAside, InTheConfiguredBackupDirectory) {
  Run("BackupKatalog=" + (dir_ / "backup") + "/\r\n", dir_ / "backup");
}

// Without BackupKatalog the backup directory is "Backup" under the data
// directory, made when it is first needed.
TEST_F(KeptAside, InTheDefaultBackupDirectory) {
  dir_.Write("exe/.keep", "");
  Run("ExeKatalog=" + (dir_ / "exe") + "/\r\n", dir_ / "exe/BACKUP");
}

}  // namespace
}  // namespace tavo
