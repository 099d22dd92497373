// Transfers of the standard protocol end to end: what tavo stores, what the
// simulated machines capture and the status lines.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/char_codes.h"
#include "core/sha256.h"
#include "core/win1252.h"
#include "e2e/e2e_fixture.h"
#include "support/process.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::Bracketed;
using e2e::Clock;
using e2e::Exists;
using e2e::kProgram;
using e2e::kStay;
using e2e::Machine;
using e2e::Nuls;
using e2e::ReadFile;

class StandardE2e : public e2e::TavoE2e {};

TEST_F(StandardE2e, APunchedProgramIsStoredUnderItsNameWithABackup) {
  dir_.Write("prog.nc", kProgram);
  dir_.Write("nc1/O1234.NC", "OLD\r\n");
  Start({{"", "", {}, "punch " + (dir_ / "prog.nc") + "\n" + kStay}});
  ASSERT_TRUE(Saw(1, "status", "Data lagret")) << Out();
  EXPECT_NE(Out().find(Line(1, "fil", "O1234.NC")), std::string::npos) << Out();
  EXPECT_EQ(ReadFile(Nc(1) + "O1234.NC"), kProgram);
  EXPECT_EQ(ReadFile(Nc(1) + "O1234.Bak"), "OLD\r\n");
}

// What the machine punched and what it read are in the transfer journal,
// with the SHA-256 of the bytes stored and sent, and tavo history shows
// them once the server has stopped.
TEST_F(StandardE2e, TheJournalHasEveryTransferWithItsHash) {
  const std::string answer = "O55\r\nG1 X1\r\n";
  dir_.Write("prog.nc", kProgram);
  dir_.Write("nc1/O55.NC", answer);
  Start({{"VenteTid=1\r\nStoppKode=%\r\nTrailer=2\r\n",
          "",
          {},
          "punch " + (dir_ / "prog.nc") + "\nwait 600\nrequest O55\nread " + (dir_ / "got.bin") +
              " --raw --start-signal none --idle 1500\n"}},
        "[Journal]\r\nKilde=CONNECTIONBUILDER\r\nDataBase=sqlite3://db=" + (dir_ / "j.db") +
            "\r\nNavn=celle\r\n");
  ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
  ASSERT_EQ(SimDone(1), 0) << SimLog(1);
  ASSERT_EQ(Stop(), 0) << Out();
  auto r = test::RunProcess(tavoBin_, {iniPath_, "history", "--json"}, env_);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto sha = [](const std::string& bytes) {
    Sha256 h;
    h.Update(bytes);
    return h.Finish();
  };
  // One object a line: the two transfers, and no record of the request.
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << r.out;
  struct Want {
    const std::string* line;
    std::string parts[4];
  } wants[] = {
      {&lines[1],
       {"\"retning\":\"inn\"", "\"navn\":\"O1234.NC\"", "\"sha256\":\"" + sha(kProgram) + "\"",
        "\"resultat\":\"mottatt\""}},
      {&lines[2],
       {"\"retning\":\"ut\"", "\"navn\":\"O55.NC\"", "\"sha256\":\"" + sha(answer) + "\"",
        "\"resultat\":\"sendt\""}},
  };
  for (const Want& w : wants)
    for (const std::string& part : w.parts)
      EXPECT_NE(w.line->find(part), std::string::npos) << part << " in " << *w.line;
}

// A request punched by the machine is answered after VenteTid with the
// program framed for the tape: leader, start code, lines with the port's
// line end, end code, trailer. The machine captures the bytes as they come.
TEST_F(StandardE2e, ARequestIsAnsweredWithTheFramedProgram) {
  dir_.Write("nc1/O55.NC", "O55\r\nG1 X1\r\n\r\nG1 X2\r\n");
  Start({{"VenteTid=1\r\nLeader=5\r\nStartStoppKodeUt=True\r\nStoppKode=%\r\nTrailer=4\r\n",
          "EOB=[LF]\r\n",
          {},
          "request O55\nread " + (dir_ / "got.bin") + " --raw --start-signal none --idle 1500\n"}});
  ASSERT_TRUE(Saw(1, "melding", "Filnavn mottatt")) << Out();
  Clock::time_point named = Clock::now();
  ASSERT_TRUE(Saw(1, "melding", "Venter....")) << Out();
  ASSERT_TRUE(Saw(1, "melding", "Sending startet")) << Out();
  EXPECT_GE(Clock::now() - named, 700ms) << "VenteTid=1: the answer waits about a second";
  ASSERT_TRUE(Saw(1, "status", "Fil sendt")) << Out();
  ASSERT_EQ(SimDone(1), 0) << SimLog(1);
  // The PC's XON tells the machine that data comes.
  EXPECT_EQ(ReadFile(dir_ / "got.bin"),
            "\x11" + Nuls(5) + "%" + "O55\nG1 X1\nG1 X2\n" + "%" + Nuls(4));
}

// The machine speaks ISO or EIA on the line: what it punches is stored as
// plain text with CR LF line ends, and what it reads goes out in its code.
// An EIA tape has one end-of-block code per line, so there the machine
// punches CR alone and receives CR alone.
TEST_F(StandardE2e, IsoAndEiaLinesAreConvertedBothWays) {
  const std::string answer = "O2\r\nG1 X2.5\r\nM30\r\n";
  const std::string keys = "VenteTid=1\r\nStartStoppKodeUt=True\r\nStoppKode=%\r\nTrailer=3\r\n";
  struct Case {
    const char* code;
    int type;
    std::string lineEnd;  // on the wire
  } cases[] = {{"ISO", kCodeIso, "\r\n"}, {"EIA", kCodeEia, "\r"}};
  auto withLineEnd = [](std::string text, const std::string& lineEnd) {
    for (size_t at = 0; (at = text.find("\r\n", at)) != std::string::npos; at += lineEnd.size())
      text.replace(at, 2, lineEnd);
    return text;
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    std::string n = std::to_string(machines.size() + 1);
    dir_.Write("nc" + n + "/O2.NC", answer);
    std::string punched = dir_.Write("prog" + n + ".nc", withLineEnd(kProgram, c.lineEnd));
    machines.push_back({keys,
                        std::string("Kode=") + c.code + "\r\n",
                        {"--code", c.code},
                        "punch " + punched + "\nwait 600\nrequest O2\nread " +
                            (dir_ / ("got" + n + ".bin")) +
                            " --raw --start-signal none --idle 1500\n"});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].code);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Fil sendt")) << Out();
    ASSERT_EQ(SimDone(n), 0) << SimLog(n);
    EXPECT_EQ(ReadFile(Nc(n) + "O1234.NC"), kProgram);
    const CodeTable& to = ToMachineTable(cases[i].type);
    std::string coded;
    for (unsigned char b : "%" + withLineEnd(answer, cases[i].lineEnd) + "%" + Nuls(3))
      coded += static_cast<char>(to[b]);
    EXPECT_EQ(ReadFile(dir_ / ("got" + std::to_string(n) + ".bin")), "\x11" + coded);
  }
}

// A reception cut off mid-program (the machine goes quiet before the end
// code) is stored only with LagreAlt.
TEST_F(StandardE2e, AReceptionCutOffIsStoredOnlyWithLagreAlt) {
  const std::string part = "%\r\n(O77)\r\nG0 X0\r\nG1 X1\r\nG1 X2\r\n";
  dir_.Write("part.nc", part);
  struct Case {
    const char* lagreAlt;
    const char* message;
    bool stored;
  } cases[] = {{"True", "Lagret med timeout", true}, {"False", "Datamottak ikke komplett", false}};
  std::vector<Machine> machines;
  for (const Case& c : cases)
    machines.push_back({std::string("StoppKode=%\r\nLagreAlt=") + c.lagreAlt + "\r\n",
                        "",
                        {},
                        "punch " + (dir_ / "part.nc") + "\n" + kStay});
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].lagreAlt);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "melding", cases[i].message)) << Out();
    EXPECT_EQ(Exists(Nc(n) + "O77.NC"), cases[i].stored);
    if (cases[i].stored) {
      EXPECT_EQ(ReadFile(Nc(n) + "O77.NC"), part);
    }
    EXPECT_EQ(Exists(Nc(n) + "0000.NC"), false);
  }
  EXPECT_TRUE(Saw(2, "status", "Lagring avbrutt", 0ms)) << Out();
}

// After a stored program the PC may send an acknowledgement for
// KvitteringsTid: when the machine reads in time, or on its own with
// VenteTid.
TEST_F(StandardE2e, AnAcknowledgementFollowsAStoredProgram) {
  dir_.Write("prog.nc", kProgram);
  const std::string ack = "Kvittering=(LAGRET #N)\r\nTrailer=0\r\n";
  struct Case {
    const char* label;
    std::string keys;
    std::string read;  // options of the machine's read
    std::string wire;  // what it captures
  } cases[] = {
      {"the machine reads", "KvitteringsTid=5\r\n" + ack, "", "(LAGRET O1234.NC)"},
      {"the PC starts it", "KvitteringsTid=1\r\nVenteTid=1\r\n" + ack, " --start-signal none",
       "\x11(LAGRET O1234.NC)"},
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    machines.push_back({c.keys,
                        "",
                        {},
                        "punch " + (dir_ / "prog.nc") + "\nwait 400\nread " +
                            (dir_ / ("ack" + std::to_string(n) + ".bin")) + " --raw --idle 1000" +
                            c.read + "\n" + kStay});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].label);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Data lagret")) << Out();
    ASSERT_TRUE(Saw(n, "status", "Fil sendt")) << Out();
    // The read ends after a quiet second.
    auto end = Clock::now() + 10s;
    std::string got;
    while ((got = ReadFile(dir_ / ("ack" + std::to_string(n) + ".bin"))).empty() &&
           Clock::now() < end)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(got, cases[i].wire);
  }
}

// Noise and a flood of NUL bytes do not stop the channel: the program that
// follows is stored whole.
TEST_F(StandardE2e, GarbageOnTheLineLeavesTheChannelWorking) {
  std::mt19937 random(1234);
  std::string noise;
  while (noise.size() < 4000) {
    auto b = static_cast<char>(random() & 0xFF);
    // XON and XOFF are the machine's flow signals, not noise.
    if (b != '\x11' && b != '\x13') noise += b;
  }
  dir_.Write("nuls.bin", Nuls(200000));
  dir_.Write("prog.nc", kProgram);
  Start({{"",
          "",
          {},
          "send " + Bracketed(noise) + " --raw\nwait 600\npunch " + (dir_ / "nuls.bin") +
              "\nwait 600\npunch " + (dir_ / "prog.nc") + "\n" + kStay}});
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", kProgram)) << Out();
  EXPECT_EQ(Out().find(Line(1, "status", "Kj\xF8rer ikke")), std::string::npos) << Out();
}

// A request naming a file outside the machine's directory is answered with
// the no-file text, never with the file.
TEST_F(StandardE2e, ARequestOutsideTheDirectoryGetsTheNoFileText) {
  dir_.Write("SECRET.NC", "SECRET\r\n");
  const std::string names[] = {"../SECRET", "..\\SECRET", dir_ / "SECRET"};
  std::vector<Machine> machines;
  for (const std::string& name : names) {
    int n = static_cast<int>(machines.size()) + 1;
    machines.push_back({"VenteTid=1\r\nIngenFil=(INGEN FIL)\r\nTrailer=0\r\n",
                        "",
                        {},
                        "request \"" + name + "\"\nread " +
                            (dir_ / ("got" + std::to_string(n) + ".bin")) +
                            " --raw --start-signal none --idle 1500\n"});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(names); ++i) {
    SCOPED_TRACE(names[i]);
    int n = static_cast<int>(i) + 1;
    ASSERT_EQ(SimDone(n), 0) << SimLog(n);
    EXPECT_EQ(ReadFile(dir_ / ("got" + std::to_string(n) + ".bin")), "\x11(INGEN FIL)");
  }
}

// A long punch without a stop character is streamed to disk: tavo's peak
// memory after it is about what it is after a small one. Size: 3 MB, what a
// debug or sanitizer build receives over a pseudo-terminal in a few seconds
// (the console takes the traffic a line at a time); a reception held in
// memory would add all of it.
TEST_F(StandardE2e, ALargePunchDoesNotGrowMemory) {
  const std::string line = "G1 X12.345 Y67.890 Z-1.000 F1200\r\n";
  std::string chunk;
  while (chunk.size() < 64 * 1024)
    chunk += line;
  {
    std::ofstream big(dir_ / "big.nc", std::ios::binary);
    big << "%\r\n(O9)\r\n";
    for (int i = 0; i < 48; ++i)  // 48 x 64 KB = 3 MB
      big << chunk;
  }
  dir_.Write("small.nc", "%\r\n(O8)\r\n" + chunk);
  const long bigSize = static_cast<long>(std::filesystem::file_size(dir_ / "big.nc"));

  long peak[2] = {};
  const char* files[] = {"small.nc", "big.nc"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(files[i]);
    Start({{"", "", {}, "punch " + (dir_ / files[i]) + "\n" + kStay}});
    ASSERT_TRUE(Saw(1, "status", "Data lagret", 60s)) << Out();
    peak[i] = tavo_->PeakRssKb();
    if (i == 1) {
      EXPECT_EQ(static_cast<long>(std::filesystem::file_size(Nc(1) + "O9.NC")), bigSize);
    }
    ASSERT_EQ(Stop(), 0);
    StopSims();
    std::filesystem::remove_all(Nc(1));
  }
  EXPECT_GT(peak[0], 0);
  EXPECT_LT(peak[1], peak[0] + 1536)
      << "peak kB after 64 KB: " << peak[0] << ", after 3 MB: " << peak[1];
  RecordProperty("peak_kb_small", std::to_string(peak[0]));
  RecordProperty("peak_kb_large", std::to_string(peak[1]));
}

TEST_F(StandardE2e, SigtermWhileIdleStopsEveryChannel) {
  Start({{"", "", {}, std::string(kStay)}, {"", "", {}, std::string(kStay)}});
  EXPECT_EQ(Stop(), 0);
  for (int n : {1, 2})
    EXPECT_NE(Out().find(Line(n, "status", "Kj\xF8rer ikke")), std::string::npos) << Out();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// The machine's line goes away (the simulator is killed, its terminal and
// link vanish, as an unplugged adapter's device does) and comes back at the
// same path: tavo says so once, opens the port again when it is there and
// stores what the machine punches next. A stop while the line is away is
// answered at once.
TEST_F(StandardE2e, ALineThatComesBackIsServedAgain) {
  dir_.Write("prog.nc", kProgram);
  const Machine machine{"Hendelser=True\r\nStatusLogg=True\r\n", "", {}, kStay};
  Start({machine});
  const std::string gone =
      Line(1, "melding", "Linjen er borte - pr\xF8ver \xE5 \xE5pne COM3 igjen");
  const std::string back = Line(1, "melding", "Linjen er tilbake - COM3 er \xE5pnet igjen");

  auto unplug = [&] {
    SignalSim(1, SIGKILL);
    SimDone(1, 5s);
    std::error_code ec;
    std::filesystem::remove(Link(1), ec);
  };
  unplug();
  ASSERT_TRUE(tavo_->WaitForOutput(gone, 5s)) << Out();
  // Tries at one and three seconds find nothing.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(Out().find(back), std::string::npos) << Out();

  // Held until tavo has the line again: opening it empties what waits.
  StartSim(1, {"", "", {}, "wait 1000\npunch " + (dir_ / "prog.nc") + "\n" + kStay});
  SignalSim(1, SIGSTOP);
  ASSERT_TRUE(tavo_->WaitForOutput(back, 15s)) << Out();
  SignalSim(1, SIGCONT);
  EXPECT_TRUE(WaitForFile(Nc(1) + "O1234.NC", kProgram)) << Out();

  // Each change once, in the row, the status log and the event log.
  EXPECT_EQ(Occurrences(Out(), gone), 1u) << Out();
  EXPECT_EQ(Occurrences(Out(), back), 1u) << Out();
  std::string statusLog = ReadFile(dir_ / "temp/Maskin1.Txt");
  EXPECT_EQ(Occurrences(statusLog, "Linjen er borte"), 1u) << statusLog;
  std::string events = ReadFile(Nc(1) + "MASKIN1.TXT");
  EXPECT_EQ(Occurrences(events, "Linjen er borte: COM3 (" + Link(1) + ")"), 1u) << events;
  EXPECT_EQ(Occurrences(events, "Linjen er tilbake: COM3 (" + Link(1) + ")"), 1u) << events;

  unplug();
  auto lost = Clock::now();
  while (Occurrences(Out(), gone) < 2 && Clock::now() - lost < 5s)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(Occurrences(Out(), gone), 2u) << Out();
  std::this_thread::sleep_for(1500ms);
  auto asked = Clock::now();
  EXPECT_EQ(Stop(), 0) << Out();
  EXPECT_LT(Clock::now() - asked, 3s);
  EXPECT_NE(Out().find(Line(1, "status", "Kj\xF8rer ikke")), std::string::npos) << Out();
}

// A port that cannot be opened says why: in the message column and in the
// event log, beside the usual status texts.
TEST_F(StandardE2e, APortThatCannotBeOpenedSaysWhy) {
  // Root opens any device: to see a refusal tavo then runs as nobody.
  const bool root = ::geteuid() == 0;
  const bool setpriv = ::access("/usr/bin/setpriv", X_OK) == 0;
  const bool asNobody = root && setpriv;

  // Terminals held by the test: one only it may open, one it holds
  // exclusively.
  struct Pty {
    int master = -1, slave = -1;
    std::string path;
    ~Pty() {
      if (slave >= 0) ::close(slave);
      if (master >= 0) ::close(master);
    }
  } locked, busy;
  for (Pty* p : {&locked, &busy}) {
    p->master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(p->master, 0);
    char name[128];
    ASSERT_EQ(::grantpt(p->master), 0);
    ASSERT_EQ(::unlockpt(p->master), 0);
    ASSERT_EQ(::ptsname_r(p->master, name, sizeof name), 0);
    p->path = name;
  }
  // As nobody the locked terminal is root's alone; as any other user even
  // its owner may not open it.
  ASSERT_EQ(::chmod(locked.path.c_str(), asNobody ? 0600 : 0), 0);
  ASSERT_EQ(::chmod(busy.path.c_str(), 0666), 0);
  busy.slave = ::open(busy.path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(busy.slave, 0);
  ASSERT_EQ(::flock(busy.slave, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(::ioctl(busy.slave, TIOCEXCL), 0);

  struct Case {
    const char* label;
    std::string device;
    std::string reason;  // the start of it
    bool possible = true;
  } cases[] = {
      {"missing device", dir_ / "mangler", "Enheten " + (dir_ / "mangler") + " finnes ikke"},
      {"no permission", locked.path, "Ingen tilgang til " + locked.path + ": ", !root || setpriv},
      {"in use", busy.path,
       "Linjen " + busy.path + " er i bruk av en annen prosess (eller en annen kanal)"},
  };
  if (asNobody) ::chmod(dir_.path().c_str(), 0777);

  std::vector<std::unique_ptr<test::BackgroundProcess>> servers;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string base = "case" + std::to_string(i);
    std::string home = dir_ / base;
    for (const char* sub : {"nc1", "temp", "run", "registry", "data", "config"})
      dir_.Write(base + "/" + sub + "/.keep", "");
    std::string ini =
        dir_.Write(base + "/Tavo.ini",
                   "[FTPServer]\r\nAktiv=False\r\n[Program]\r\nMaskiner=1\r\nTemp=" + home +
                       "/temp/\r\nHendelser=True\r\n[Maskin1]\r\n"
                       "Protokoll=STANDARD\r\nPort=COM3\r\nKatalog=" +
                       home + "/nc1/\r\n[COM3]\r\nEnhet=" + c.device + "\r\n");
    if (asNobody)
      for (const auto& e : std::filesystem::recursive_directory_iterator(home))
        if (e.is_directory()) ::chmod(e.path().c_str(), 0777);
    if (asNobody) ::chmod(home.c_str(), 0777);
    std::map<std::string, std::string> env{{"TAVO_REGISTRY_DIR", home + "/registry"},
                                           {"TAVO_RUN_DIR", home + "/run"},
                                           {"XDG_DATA_HOME", home + "/data"},
                                           {"XDG_CONFIG_HOME", home + "/config"},
                                           {"HOME", home},
                                           {"TMPDIR", home}};
    std::string program = tavoBin_;
    std::vector<std::string> args{ini, "--headless"};
    if (asNobody) {
      program = "/usr/bin/setpriv";
      args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", tavoBin_});
    }
    if (!c.possible) {
      servers.push_back(nullptr);
      continue;
    }
    servers.push_back(
        std::make_unique<test::BackgroundProcess>(program, args, env, home + "/tavo.out"));
  }

  std::string skipped;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    if (!servers[i]) {
      skipped += std::string(c.label) + ": ";
      continue;
    }
    // The only channel ends, and with it the program.
    EXPECT_EQ(servers[i]->Wait(30s), 0) << servers[i]->Output();
    std::string out = servers[i]->Output();
    EXPECT_NE(out.find(Line(1, "status", "Kan ikke \xE5pne COM3")), std::string::npos) << out;
    EXPECT_NE(out.find("Maskin1 | melding | " + AnsiToUtf8(c.reason)), std::string::npos) << out;
    EXPECT_NE(out.find(Line(1, "melding", "Startet ikke - kunne ikke \xE5pne COM3")),
              std::string::npos)
        << out;
    std::string events = ReadFile(dir_ / ("case" + std::to_string(i) + "/nc1/MASKIN1.TXT"));
    EXPECT_NE(events.find("Kan ikke \xE5pne COM3: " + c.reason), std::string::npos) << events;
  }
  if (!skipped.empty())
    GTEST_SKIP() << skipped
                 << "tavo runs as root here and /usr/bin/setpriv is missing, so no user "
                    "without access to a device could be arranged";
}

}  // namespace
}  // namespace tavo
