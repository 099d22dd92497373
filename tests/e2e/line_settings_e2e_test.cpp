// What the line settings of a machine and its port do to each byte, end to
// end: the bytes a simulated machine captures, the files tavo stores and
// logs, and the time a setting adds. Every transfer moves a few kilobytes in
// large writes, so the bytes on both sides of the point where a setting acts
// travel together: the settings must keep their meaning however the server
// groups bytes when it reads and writes the line.
//
// Where a setting is about time, only lower bounds are asserted: the tests
// run in parallel on small machines. A pause in the middle of a send is also
// found on the wire: the machine reads in pieces that each end after a
// silence shorter than the pause, so every piece must end exactly where the
// setting pauses.

#include <chrono>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/notation.h"
#include "e2e/e2e_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using e2e::Clock;
using e2e::Exists;
using e2e::kStay;
using e2e::Machine;
using e2e::ReadFile;
using std::chrono::milliseconds;

constexpr char kXonByte = '\x11';

// Numbered lines of at least `size` bytes, made of N, G, X, Z, F, digits,
// '.', '-' and blanks only: none of them is a character that a setting below
// acts on.
std::string Lines(size_t size) {
  std::string text;
  for (int line = 1; text.size() < size; ++line)
    text += "N" + std::to_string(line) + " G1 X" + std::to_string(line % 997) + ".125 Z-" +
            std::to_string(line % 131) + ".5 F1200\r\n";
  return text;
}

// A program as a machine punches it: start code, name, lines, end code.
std::string Program(int number, size_t size) {
  return "%\r\n(O" + std::to_string(number) + ")\r\n" + Lines(size) + "M30\r\n%\r\n";
}

std::string WithoutNuls(std::string text) {
  std::erase(text, '\0');
  return text;
}

// Equal bytes; on a difference says where and shows the bytes around it.
testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at])
    ++at;
  size_t from = at > 24 ? at - 24 : 0;
  return testing::AssertionFailure()
         << got.size() << " bytes where " << want.size() << " were expected; first difference at "
         << at << "\n  got:  " << VisibleText(got.substr(from, 64))
         << "\n  want: " << VisibleText(want.substr(from, 64));
}

// got is a proper prefix of all.
testing::AssertionResult ProperPrefix(const std::string& got, const std::string& all) {
  if (got.size() >= all.size())
    return testing::AssertionFailure()
           << got.size() << " bytes arrived, the whole " << all.size() << " or more";
  return SameBytes(got, all.substr(0, got.size()));
}

// The read commands of a machine that captures what the PC sends, in
// pieces: each piece ends after a silence of `idle` ms, the last after a
// longer one. No start signal: the PC starts the send itself.
std::string ReadPieces(const std::string& stem, size_t pieces, int idle,
                       const std::string& options = "") {
  std::string script;
  for (size_t i = 0; i < pieces; ++i)
    script += "read " + stem + std::to_string(i) + ".bin --raw --start-signal none --idle " +
              std::to_string(i + 1 < pieces ? idle : idle + 400) + options + "\n";
  return script;
}

class LineSettingsE2e : public e2e::TavoE2e {
 protected:
  // When each status line first showed in tavo's output in this run. All of
  // them are looked for at every turn, so each time is late by one turn at
  // most; a line not seen in time has none.
  std::vector<std::optional<Clock::time_point>> WhenSeen(const std::vector<std::string>& lines,
                                                         milliseconds timeout = 40s) {
    std::vector<std::optional<Clock::time_point>> seen(lines.size());
    auto end = Clock::now() + timeout;
    for (;;) {
      std::string out = Out();
      Clock::time_point now = Clock::now();
      bool all = true;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (!seen[i] && out.find(lines[i], runStart_) != std::string::npos) seen[i] = now;
        all = all && seen[i];
      }
      if (all || now >= end) return seen;
      std::this_thread::sleep_for(10ms);
    }
  }

  // Time from one status line to another, or nothing when either did not
  // show.
  static std::optional<milliseconds> Between(const std::optional<Clock::time_point>& from,
                                             const std::optional<Clock::time_point>& to) {
    if (!from || !to) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(*to - *from);
  }

  // For machines 1..count: the time from one status line to another.
  std::vector<std::optional<milliseconds>> Durations(size_t count, const std::string& fromColumn,
                                                     const std::string& fromText,
                                                     const std::string& toColumn,
                                                     const std::string& toText) {
    std::vector<std::string> watched;
    for (size_t i = 0; i < count; ++i) {
      int n = static_cast<int>(i) + 1;
      watched.push_back(Line(n, fromColumn, fromText));
      watched.push_back(Line(n, toColumn, toText));
    }
    auto seen = WhenSeen(watched);
    std::vector<std::optional<milliseconds>> took;
    for (size_t i = 0; i < count; ++i)
      took.push_back(Between(seen[2 * i], seen[2 * i + 1]));
    return took;
  }
};

// Polling finds a status line up to one turn late; a measured time may fall
// short of the real one by this much.
constexpr milliseconds kPollSlack = 50ms;

// The machine asks for a program and captures the send in pieces. A pause
// character is sent and then the line is quiet for PauseTid seconds (except
// within the first five bytes); a delay character waits TegnDelay ms before
// it, or after it (DelayEtter), or is left out after its wait
// (FjernDelayTegn); the port's Delay follows every byte; the machine's XOFF
// holds the send without losing or repeating a byte.
TEST_F(LineSettingsE2e, SendSettingsActOnTheirBytes) {
  // The pause character M comes twice: as the fifth byte, where it does not
  // pause, and in the middle of the program.
  const std::string paused = "%\r\n(M)\r\n" + Lines(2500) + "M00\r\n" + Lines(2500) + "%\r\n";
  const size_t m = paused.find("M00");
  // Two delay characters Y, a few hundred bytes apart.
  const std::string delayed = "%\r\n(O102)\r\n" + Lines(2500) + "G1 Y1.\r\n" + Lines(300) +
                              "G1 Y2.\r\n" + Lines(1500) + "%\r\n";
  const size_t y1 = delayed.find('Y'), y2 = delayed.find('Y', y1 + 1);
  auto part = [&](size_t from, size_t to) { return delayed.substr(from, to - from); };
  const std::string small = "%\r\n(O105)\r\n" + Lines(120) + "%\r\n";
  const std::string large = "%\r\n(O106)\r\n" + Lines(48000) + "%\r\n";

  struct Case {
    const char* label;
    std::string keys;      // the machine's section
    std::string portKeys;  // the port's section
    std::string program;
    std::vector<std::string> pieces;  // what the machine captures, between silences
    milliseconds least;               // the shortest time the send may take
    std::string readOptions = "";
  } cases[] = {
      {"PauseTegn",
       "PauseTegn=M\r\nPauseTid=2\r\n",
       "",
       paused,
       {paused.substr(0, m + 1), paused.substr(m + 1)},
       2000ms},
      {"DelayTegn",
       "DelayTegn=Y\r\nTegnDelay=1500\r\n",
       "",
       delayed,
       {part(0, y1), part(y1, y2), delayed.substr(y2)},
       3000ms},
      {"FjernDelayTegn",
       "DelayTegn=Y\r\nTegnDelay=1500\r\nFjernDelayTegn=1\r\n",
       "",
       delayed,
       {part(0, y1), part(y1 + 1, y2), delayed.substr(y2 + 1)},
       3000ms},
      {"DelayEtter",
       "DelayTegn=Y\r\nTegnDelay=1500\r\nDelayEtter=1\r\n",
       "",
       delayed,
       {part(0, y1 + 1), part(y1 + 1, y2 + 1), delayed.substr(y2 + 1)},
       3000ms},
      {"Delay",
       "",
       "Delay=10\r\n",
       small,
       {small},
       milliseconds(10 * static_cast<long>(small.size()))},
      // A hold of 200 ms is within what a write waits for (Break x
      // TimeMultiplier); the program is several times what the line
      // buffers, so holds fall in the middle of the send.
      {"XonXoff",
       "",
       "XonXoff=1\r\nBreak=20\r\n",
       large,
       {large},
       0ms,
       " --xoff-every 6000 --xoff-ms 200"},
  };

  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    std::string name = "O" + std::to_string(100 + n);
    dir_.Write("nc" + std::to_string(n) + "/" + name + ".NC", c.program);
    machines.push_back({"VenteTid=1\r\nTrailer=0\r\n" + c.keys,
                        c.portKeys,
                        {},
                        "request " + name + "\n" +
                            ReadPieces(dir_ / ("piece" + std::to_string(n) + "-"), c.pieces.size(),
                                       900, c.readOptions)});
  }
  Start(machines);

  auto took = Durations(std::size(cases), "melding", "Sending startet", "status", "Fil sendt");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(took[i]) << Out();
    EXPECT_GE(*took[i], c.least - kPollSlack);
    ASSERT_EQ(SimDone(n, 30s), 0) << SimLog(n);
    for (size_t p = 0; p < c.pieces.size(); ++p) {
      SCOPED_TRACE("piece " + std::to_string(p));
      // The PC's XON comes first: it tells the machine that data follows.
      std::string want = (p == 0 ? std::string(1, kXonByte) : "") + c.pieces[p];
      EXPECT_TRUE(SameBytes(
          ReadFile(dir_ / ("piece" + std::to_string(n) + "-" + std::to_string(p) + ".bin")), want));
    }
  }
}

// Block-wise sending: a break character from the machine stops the send,
// and the start of a program from the machine stops it too, the program
// being received whole. What the machine got until then is the start of
// what it asked for, and nothing follows it.
TEST_F(LineSettingsE2e, BlockwiseSendingStopsWhereTheMachineSaysSo) {
  const std::string program = "%\r\n(MARK)\r\n" + Lines(40000) + "%\r\n";
  const std::string wire = kXonByte + program;
  const size_t afterMark = wire.find("(MARK)") + 6;
  const std::string punched = Program(4321, 1500);
  dir_.Write("punched.nc", punched);

  struct Case {
    const char* label;
    std::string action;  // what the machine does once it has seen the mark
    bool receives;       // the send ends in a reception of the machine's program
  } cases[] = {
      {"BrytBlokkvis", "send [DC4] --raw", false},
      {"NyBlokkvis", "punch " + (dir_ / "punched.nc"), true},
  };
  // The machine stays on the line a while after its capture, until tavo
  // has stored what it punched.
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    dir_.Write("nc" + std::to_string(n) + "/O200.NC", program);
    machines.push_back({"VenteTid=1\r\nTrailer=0\r\n",
                        "Blokkvis=1\r\nNyBlokkvis=[DC2]%\r\nBrytBlokkvis=[DC4]\r\n",
                        {},
                        "request O200\nexpect (MARK) --raw --timeout 15\n" + c.action + "\nread " +
                            (dir_ / ("got" + std::to_string(n) + ".bin")) +
                            " --raw --start-signal none --idle 1500\nwait 2000\n"});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(Saw(n, "status", "Sending avbrutt", 20s)) << Out();
    EXPECT_TRUE(Saw(n, "melding", "CNC-maskinen har avbrutt overf\xF8ringen")) << Out();
    ASSERT_EQ(SimDone(n, 30s), 0) << SimLog(n);
    EXPECT_TRUE(ProperPrefix(ReadFile(dir_ / ("got" + std::to_string(n) + ".bin")),
                             wire.substr(afterMark)));
    EXPECT_EQ(Count(n, "status", "Fil sendt"), 0u) << Out();
    if (c.receives) {
      EXPECT_TRUE(WaitForFile(Nc(n) + "O4321.NC", punched)) << Out();
    } else {
      EXPECT_EQ(Count(n, "status", "Mottar data - 2"), 0u) << Out();
    }
  }
}

// A stop character ends the reception where it comes, in the middle of what
// the machine punched in one go: the program before it is stored without
// it, the rest of a stop text longer than one byte is read and dropped, and
// what follows is a reception of its own.
TEST_F(LineSettingsE2e, AStopCharacterEndsTheReceptionWhereItComes) {
  const std::string first = Program(1234, 3000), second = Program(5678, 1500);
  struct Case {
    const char* setting;  // StoppTegn
    std::string stop;     // what the machine punches between the programs
  } cases[] = {{"[DC4]", "\x14"}, {"[DC4][EOT]", "\x14\x04"}};
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    std::string file = dir_.Write("both" + std::to_string(n) + ".nc", first + c.stop + second);
    machines.push_back(
        {std::string("StoppTegn=") + c.setting + "\r\n", "", {}, "punch " + file + "\n" + kStay});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].setting);
    int n = static_cast<int>(i) + 1;
    EXPECT_TRUE(WaitForFile(Nc(n) + "O1234.NC", first)) << Out();
    EXPECT_TRUE(WaitForFile(Nc(n) + "O5678.NC", second)) << Out();
    EXPECT_EQ(Count(n, "status", "Mottar data - 3"), 0u) << Out();
  }
}

// An end sequence (StoppKode2, StoppFeil) makes a reception complete even
// when its bytes come in two writes with a pause between them. Without it
// the reception is incomplete and, without LagreAlt, not stored.
TEST_F(LineSettingsE2e, AnEndSequenceSplitAcrossWritesIsRecognised) {
  const std::string first = "%\r\n(O1234)\r\n" + Lines(3000) + "M3";
  struct Case {
    const char* label;
    std::string key;     // the sequence's setting
    std::string second;  // the second write
    bool complete;
  } cases[] = {
      {"StoppKode2", "StoppKode2=M30[CR][LF]", "0\r\n", true},
      {"StoppFeil", "StoppFeil=M30[CR][LF]", "0\r\n", true},
      {"no end sequence", "StoppFeil=M30[CR][LF]", "1\r\n", false},
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    std::string stem = dir_ / ("part" + std::to_string(n));
    dir_.Write("part" + std::to_string(n) + "a.nc", first);
    dir_.Write("part" + std::to_string(n) + "b.nc", c.second);
    // The end code % never comes; a silence of a second ends the reception.
    machines.push_back({"StoppKode=%\r\nLagreAlt=False\r\n" + c.key + "\r\n",
                        "TimeMultiplier=500\r\n",
                        {},
                        "punch " + stem + "a.nc\nwait 300\npunch " + stem + "b.nc\n" + kStay});
  }
  Start(machines);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    int n = static_cast<int>(i) + 1;
    if (c.complete) {
      ASSERT_TRUE(Saw(n, "status", "Data lagret")) << Out();
      EXPECT_TRUE(SameBytes(ReadFile(Nc(n) + "O1234.NC"), first + c.second));
    } else {
      ASSERT_TRUE(Saw(n, "melding", "Datamottak ikke komplett")) << Out();
      EXPECT_FALSE(Exists(Nc(n) + "O1234.NC"));
    }
  }
}

// Start and end codes with NUL bytes around and inside the program: with
// FjernNull the line drops them (they are neither stored nor counted),
// without it they are kept. Printable text before the start code means the
// program's beginning was lost: the reception is kept aside, not stored
// under the name. The count of bytes received reaches the machine in the
// acknowledgement (#B).
TEST_F(LineSettingsE2e, NulBytesAndTextBeforeTheStartCode) {
  const std::string withNuls = "%\r\n(O1234)\r\n" + Lines(1500) +
                               std::string("G1\0\0\0 X5.\r\n", 12) + Lines(1500) + "M30\r\n%\r\n";
  const std::string clean = WithoutNuls(withNuls);
  const std::string before = "(TEXT)\r\n";
  struct Case {
    const char* label;
    std::string portKeys;
    std::string punched;
    std::string punchOptions;
    std::string stored;  // O1234.NC; empty when the reception is kept aside
    std::string kept;    // the backup directory's copy
    std::string ack;     // what the machine reads afterwards
  } cases[] = {
      {"FjernNull=1", "FjernNull=1\r\n", withNuls, " --leader 40 --trailer 40", clean, "",
       "(OK " + std::to_string(clean.size()) + ")"},
      {"FjernNull=0", "FjernNull=0\r\n", withNuls, "", withNuls, "",
       "(OK " + std::to_string(withNuls.size()) + ")"},
      {"text before the start code", "FjernNull=1\r\n", before + withNuls,
       " --leader 40 --trailer 40", "", before + clean,
       "(FEIL " + std::to_string(before.size() + clean.size()) + ")"},
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    std::string file = dir_.Write("punch" + std::to_string(n) + ".nc", c.punched);
    machines.push_back(
        {"StoppKode=%\r\nKvitteringsTid=1\r\nVenteTid=1\r\nTrailer=0\r\n"
         "Kvittering=(OK #B)\r\nFeilMelding=(FEIL #B)\r\n",
         c.portKeys,
         {},
         "punch " + file + c.punchOptions + "\nread " +
             (dir_ / ("ack" + std::to_string(n) + ".bin")) +
             " --raw --start-signal none --idle 1000\n"});
  }
  dir_.Write("backup/.keep", "");
  Start(machines, "BackupKatalog=" + (dir_ / "backup") + "/\r\n");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    int n = static_cast<int>(i) + 1;
    ASSERT_EQ(SimDone(n, 30s), 0) << SimLog(n) << Out();
    EXPECT_EQ(ReadFile(dir_ / ("ack" + std::to_string(n) + ".bin")), kXonByte + c.ack);
    if (c.kept.empty()) {
      EXPECT_TRUE(Saw(n, "status", "Data lagret")) << Out();
      EXPECT_TRUE(SameBytes(ReadFile(Nc(n) + "O1234.NC"), c.stored));
    } else {
      EXPECT_TRUE(Saw(n, "melding", "Data forkastet - mangler startkode")) << Out();
      EXPECT_FALSE(Exists(Nc(n) + "O1234.NC"));
      EXPECT_TRUE(
          SameBytes(ReadFile(dir_ / ("backup/Maskin" + std::to_string(n) + ".001")), c.kept));
    }
  }
}

// With StoppTid an invalid character in the middle of a block stops the
// machine: XOFF and the StoppByte go out, the line rests StoppTid seconds,
// and with StoppFortsett an XON lets the machine go on. The reception is
// faulty: kept as a .Gal file beside the program, never as the program.
TEST_F(LineSettingsE2e, AnInvalidCharacterStopsTheMachineAndMarksTheReception) {
  const std::string program =
      "%\r\n(O1234)\r\n" + Lines(1200) + "(A&B)\r\n" + Lines(1200) + "M30\r\n%\r\n";
  dir_.Write("faulty.nc", program);
  // A second of silence ends a reception: a machine held until the XON is
  // not cut off when it goes on, and the rest of two seconds is longer than
  // the silence that ends the reception without it.
  const std::string port = "StoppTid=2\r\nStoppByte=24\r\nTimeMultiplier=500\r\n";
  struct Case {
    const char* label;
    std::string portKeys;
    std::vector<std::string> simOptions;
    std::string wire;  // what the machine gets from the PC
  } cases[] = {
      // The machine punches everything at once and does not listen.
      {"StoppFortsett=0", port, {}, "\x13\x18"},
      // A machine that obeys XOFF: the simulator takes XOFF and XON off the
      // line itself, and would wait for XON until its time-out.
      {"StoppFortsett=1", port + "StoppFortsett=1\r\n", {"--xonxoff", "--baud", "19200"}, "\x18"},
  };
  std::vector<Machine> machines;
  for (const Case& c : cases) {
    int n = static_cast<int>(machines.size()) + 1;
    machines.push_back({"", c.portKeys, c.simOptions,
                        "punch " + (dir_ / "faulty.nc") + "\nread " +
                            (dir_ / ("wire" + std::to_string(n) + ".bin")) +
                            " --raw --start-signal none --idle 1500\n" + kStay});
  }
  Start(machines);
  auto took = Durations(std::size(cases), "melding", "Ugyldig tegn: & - venter 2 sekund", "status",
                        "Data lagret");
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.label);
    int n = static_cast<int>(i) + 1;
    ASSERT_TRUE(took[i]) << Out();
    EXPECT_GE(*took[i], 2000ms - kPollSlack);
    EXPECT_TRUE(Saw(n, "melding", "Lagret som .GAL-fil")) << Out();
    EXPECT_TRUE(SameBytes(ReadFile(Nc(n) + "O1234.Gal"), program));
    EXPECT_FALSE(Exists(Nc(n) + "O1234.NC"));
    // The capture is complete once the machine has been quiet a while.
    std::string wire;
    auto end = Clock::now() + 15s;
    while ((wire = ReadFile(dir_ / ("wire" + std::to_string(n) + ".bin"))).empty() &&
           Clock::now() < end)
      std::this_thread::sleep_for(50ms);
    EXPECT_EQ(VisibleText(wire), VisibleText(c.wire));
  }
}

// The traffic log (Logging) holds every byte received (#) and sent (@), in
// order, shown visibly, a line for each line of the program; pauses of half
// a second or more are noted as ![seconds]. Their lengths vary from run to
// run and are left out of the comparison.
TEST_F(LineSettingsE2e, TheTrafficLogHoldsEveryByteWithItsMark) {
  dir_.Write("short.nc", "%\r\n(O12 #1)\r\nG0 X0\r\nG1 X10\r\nG1 X20\r\nM30\r\n%\r\n");
  dir_.Write("nc2/O55.NC", "O55\r\nG1 X1\r\n");
  Start({{"Logging=True\r\n", "", {}, "punch " + (dir_ / "short.nc") + "\n" + kStay},
         {"Logging=True\r\nVenteTid=1\r\nTrailer=0\r\n",
          "",
          {},
          "request O55\nread " + (dir_ / "got.bin") + " --raw --start-signal none --idle 1000\n" +
              kStay}});
  ASSERT_TRUE(Saw(1, "status", "Data lagret")) << Out();
  ASSERT_TRUE(Saw(2, "status", "Fil sendt")) << Out();
  ASSERT_EQ(Stop(), 0);  // the log is complete once the channel has ended

  const std::string received =
      "#%#[CR]#[LF]\r\n"
      "#(#O#1#2# #[35]#1#)#[CR]#[LF]\r\n"
      "#G#0# #X#0#[CR]#[LF]\r\n"
      "#G#1# #X#1#0#[CR]#[LF]\r\n"
      "#G#1# #X#2#0#[CR]#[LF]\r\n"
      "#M#3#0#[CR]#[LF]\r\n"
      "#%#[CR]#[LF]";
  const std::string request =
      "#%#[CR]#[LF]\r\n"
      "#(#O#5#5#)#[CR]#[LF]\r\n"
      "#M#3#0#[CR]#[LF]\r\n"
      "#%#[CR]#[LF]";
  const std::string answer =
      "\r\n"
      "@O@5@5@[CR]@[LF]\r\n"
      "@G@1@ @X@1@[CR]@[LF]";
  const std::regex pause(R"(!\[[^\]]*\])");
  auto log = [&](int n) {
    return std::regex_replace(ReadFile(dir_ / ("temp/Maskin" + std::to_string(n) + ".Log")), pause,
                              "![]");
  };
  // The first byte comes more than a second after the start, the answer a
  // second (VenteTid) after the request.
  EXPECT_EQ(log(1), "![]" + received);
  EXPECT_EQ(log(2), "![]" + request + "![]" + answer);
}

}  // namespace
}  // namespace tavo
