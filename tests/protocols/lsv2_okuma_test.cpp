// The Okuma LSV2 channel: the listing lines and the window of entries a
// "LIPM" request gets (tables), the listing of a real directory cut to one
// block, and the contact on the control's ready line played on a
// simulated line.

#include "protocols/lsv2/lsv2_okuma.h"

#include <sys/time.h>

#include <climits>
#include <ctime>

#include "links/lsv2_telegram.h"
#include "protocols/lsv2/okuma_listing.h"
#include "protocols/protocol_fixture.h"
#include "support/scripted_peer.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

TEST(OkumaListing, RequestIsTakenApart) {
  struct Case {
    std::string text, pattern;
    int first, count;
  } cases[] = {
      {"*.MIN,1,5", "*.MIN", 1, 5},
      {" O1234.MIN , 2 , 3 ", "O1234.MIN", 2, 3},
      {"*.MIN", "*.MIN", 0, 0},
      {"*.MIN,7", "*.MIN", 7, 0},
      {"*.MIN,X,5", "*.MIN", 0, 5},
      {"*.MIN,1,99999999999", "*.MIN", 1, 0},  // no int: counts as missing
      {"*.MIN,-4,-2", "*.MIN", -4, -2},
      {"", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    OkumaListRequest r = ParseOkumaListRequest(c.text);
    EXPECT_EQ(r.pattern, c.pattern);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(r.count, c.count);
  }
}

TEST(OkumaListing, WindowStaysInsideTheEntries) {
  struct Case {
    int first, count;
    size_t entries, begin, end;
  } cases[] = {
      {1, 5, 10, 0, 4},  // count - 1 entries
      {1, 5, 3, 0, 3},   // cut to the last entry
      {3, 3, 10, 2, 4},
      {1, 2, 10, 0, 1},
      {1, 1, 10, 0, 0},  // count 1 asks for nothing
      {0, 5, 10, 0, 3},  // first 0 never reaches before the first entry
      {-5, 9, 10, 0, 2},
      {11, 5, 10, 0, 0},  // past the end
      {1, -3, 10, 0, 0},
      {1, 5, 0, 0, 0},
      {1, INT_MAX, 10, 0, 10},
      {INT_MAX, INT_MAX, 10, 0, 0},
      {INT_MIN, INT_MIN, 10, 0, 0},
      {INT_MIN, INT_MAX, 10, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + "," + std::to_string(c.count) + " of " +
                 std::to_string(c.entries));
    OkumaWindow w = OkumaListingWindow(c.first, c.count, c.entries);
    EXPECT_EQ(w.Size(), c.end - c.begin);
    if (w.Size() > 0) {
      EXPECT_EQ(w.begin, c.begin);
      EXPECT_EQ(w.end, c.end);
      EXPECT_LE(w.end, c.entries);
    }
  }
}

TEST(OkumaListing, LineLayout) {
  LocalTime t{2026, 3, 5, 7, 4, 9, 0, 4};
  struct Case {
    std::string name;
    bool directory;
    std::uint64_t size;
    std::string line;
  } cases[] = {
      {"o1234.min", false, 1234, "O1234.MIN     1234 2026.03.05 07:04:09 00"},
      {"Sub", true, 0, "<Sub>        0 2026.03.05 07:04:09 00"},
      {"a\xE6.min", false, 0, "A\xC6.MIN        0 2026.03.05 07:04:09 00"},
      // A size of 9 digits or more fills its field and meets the name.
      {"BIG.MIN", false, 123456789, "BIG.MIN123456789 2026.03.05 07:04:09 00"},
      {"HUGE.MIN", false, 12345678901ULL, "HUGE.MIN12345678901 2026.03.05 07:04:09 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OkumaListingLine(c.name, c.directory, c.size, t), c.line);
  }
}

TEST(OkumaListing, PatternsStayInTheDirectory) {
  struct Case {
    std::string pattern;
    bool ok;
  } cases[] = {
      {"*.MIN", true},       {"O1234.MIN", true}, {"O?23*", true},
      {"", false},           {"..", false},       {"..\\..\\SECRET", false},
      {"SUB\\*.MIN", false}, {"/etc/*", false},   {"C:*.MIN", false},
      {"A\nB", false},       {"*..*", false},     {std::string(300, 'A'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(OkumaPatternProblem(c.pattern).empty(), c.ok) << OkumaPatternProblem(c.pattern);
  }
}

class OkumaDirectory : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // A file with its modification time, seconds after 2026-03-05 07:00 UTC.
  void File(const std::string& name, size_t size, int seconds) {
    Touch(dir.Write(name, std::string(size, 'x')), seconds);
  }
  void Touch(const std::string& path, int seconds) {
    timeval times[2] = {{1772694000 + seconds, 0}, {1772694000 + seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
  }
  OkumaListing List(const std::string& pattern, int first, int count, size_t budget = 2496) {
    OkumaListing out;
    EXPECT_TRUE(BuildOkumaListing(dir.path() + "/", {pattern, first, count}, dir.path() + "/run.",
                                  budget, out));
    return out;
  }
  test::TempDir dir;
};

TEST_F(OkumaDirectory, MatchingEntriesSortedAndWindowed) {
  for (int i = 9; i >= 0; --i)
    File("o10" + std::to_string(i) + ".min", 100 * i, i);
  File("O200.NC", 5, 0);
  File(".hidden.min", 1, 0);
  dir.Write("SUB.MIN/.keep", "");
  Touch(dir / "SUB.MIN", 0);
  OkumaListing l = List("*.MIN", 1, 5);
  EXPECT_EQ(l.entries, 12u);
  EXPECT_EQ(l.lines, 4u);
  EXPECT_FALSE(l.cut);
  EXPECT_EQ(l.text,
            ".HIDDEN.MIN        1 2026.03.05 07:00:00 00\n"
            "<SUB.MIN>        0 2026.03.05 07:00:00 00\n"
            "O100.MIN        0 2026.03.05 07:00:00 00\n"
            "O101.MIN      100 2026.03.05 07:00:01 00\n")
      << l.text;
  l = List("*.MIN", 11, 5);
  EXPECT_EQ(l.text,
            "O108.MIN      800 2026.03.05 07:00:08 00\n"
            "O109.MIN      900 2026.03.05 07:00:09 00\n");
  EXPECT_EQ(List("*.NC", 0, 3).text, "O200.NC        5 2026.03.05 07:00:00 00\n");
  EXPECT_EQ(List("*.XYZ", 1, 5).entries, 0u);
}

// A directory with more entries than one block carries: the reply stops
// at the last whole line that fits, whatever the request asks for.
TEST_F(OkumaDirectory, ListingIsCutToTheBudget) {
  for (int i = 0; i < 300; ++i)
    File("P" + std::to_string(1000 + i) + ".MIN", 1, 0);
  OkumaListing l = List("*", 1, 100000);
  EXPECT_EQ(l.entries, 300u);
  EXPECT_TRUE(l.cut);
  const size_t line = std::string("P1000.MIN        1 2026.03.05 07:00:00 00\n").size();
  EXPECT_EQ(l.lines, 2496 / line);
  EXPECT_EQ(l.text.size(), l.lines * line);
  EXPECT_TRUE(l.text.starts_with("P1000.MIN ")) << l.text.substr(0, 50);
  l = List("*", 290, 100000, 100);
  EXPECT_EQ(l.lines, 2u);
  EXPECT_TRUE(l.text.starts_with("P1289.MIN ")) << l.text;
}

TEST_F(OkumaDirectory, UnreadableDirectoryFails) {
  OkumaListing out;
  EXPECT_FALSE(
      BuildOkumaListing(dir.path() + "/missing/", {"*", 1, 5}, dir.path() + "/run.", 2496, out));
}

// The channel on a simulated line whose far end plays the control's ready
// line (its RTS is the channel's CTS).
class Lsv2Okuma : public test::LineChannelFixture<OkumaLsv2Channel> {
 protected:
  void Start(const std::string& keys = "") {
    WriteIni(
        "[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=OKUMALSV2\r\nKatalog=D:\\NC\\\r\n" +
        keys + "[COM3]\r\nEnhet=sim:" + lineName +
        "\r\nXonXoff=False\r\nRtsCts=False\r\nDtrDsr=False\r\nTimeMultiplier=50\r\nTimeOut=3\r\n");
    peer->SetRts(false);
    StartAs();
  }
  bool Shows(int column, const std::string& text) {
    return WaitFor([&] { return Cell(column) == text; });
  }
};

TEST_F(Lsv2Okuma, ReadyLineContactsTheControlOncePerRise) {
  Start();
  ScriptedPeer p(peer);
  p.ExpectQuiet(300ms).RaiseRts(true).Expect("\x05").Send("\x04").ExpectQuiet(500ms);
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(Shows(StatusGrid::kStatus, "NC klar for kommunikasjon"));
  p.RaiseRts(false);
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(Shows(StatusGrid::kStatus, "NC inaktiv"));
  // Up again: contacted again; an ENQ of the control's counts as an answer.
  p.ExpectQuiet(200ms).RaiseRts(true).Expect("\x05").Send("\x05").ExpectQuiet(300ms);
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(Shows(StatusGrid::kStatus, "NC klar for kommunikasjon"));
}

TEST_F(Lsv2Okuma, ResetContactsAtStartOnlyAndTheLineOnlyChangesTexts) {
  // The contact runs before the loop; the control answers it at once.
  std::thread control([&] {
    unsigned char b = 0;
    if (peer->ReadByte(b, 5s) == SerialLine::Read::kByte && b == 0x05) {
      const unsigned char eot = 0x04;
      peer->Write(&eot, 1, 1s);
    }
  });
  Start("Reset=True\r\n");
  control.join();
  EXPECT_TRUE(Shows(StatusGrid::kMessage, "Reset OK"));
  ScriptedPeer p(peer);
  p.RaiseRts(true).ExpectQuiet(600ms);
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(Shows(StatusGrid::kStatus, "NC klar for kommunikasjon"));
}

// A control that never answers: eight ENQs (the pauses between them pass
// on the test's clock), then the contact has failed.
TEST_F(Lsv2Okuma, SilentControlGetsEightAttempts) {
  Start("Reset=True\r\n");
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Reset feilet"; }, 20s))
      << Cell(StatusGrid::kMessage);
  EXPECT_EQ(PeerRead(), std::string(8, '\x05'));
}

// Telegrams not of the Okuma set go to the plain LSV2 dispatch.
TEST_F(Lsv2Okuma, OtherTelegramsGoToTheLsv2Dispatch) {
  Start();
  ScriptedPeer p(peer);
  p.Send("\x05")
      .Expect(
          "\x10"
          "0")
      .Send(Lsv2Frame("R ST I1002"))
      .Expect(
          "\x10"
          "1")
      .Send("\x04");
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(Shows(StatusGrid::kMessage, "Status mottatt: 1002")) << Cell(StatusGrid::kMessage);
}

// A program offered under a name that leaves the machine's directory is
// refused ("M NR") before a byte of it is taken, and nothing is stored.
TEST_F(Lsv2Okuma, OfferedNameOutsideTheDirectoryIsRefused) {
  Start();
  ScriptedPeer p(peer);
  p.Send("\x05")
      .Expect(
          "\x10"
          "0")
      .Send(Lsv2Frame("PRPM..\\EVIL.MIN"))
      .Expect(
          "\x10"
          "1")
      .Send("\x04")
      .Expect("\x05")
      .Send(
          "\x10"
          "0")
      .Expect(Lsv2Frame("M NR"))
      .Send(
          "\x10"
          "1")
      .Expect("\x04");
  EXPECT_TRUE(p.Finish(5s)) << p.Log();
  EXPECT_TRUE(Shows(StatusGrid::kMessage,
                    "Ugyldig filnavn fra maskinen: ..\\EVIL.MIN (peker ut av katalogen)"))
      << Cell(StatusGrid::kMessage);
  EXPECT_TRUE(Shows(StatusGrid::kStatus, "Overf\xF8ring feilet"));
  EXPECT_FALSE(HostFs::Exists("D:\\EVIL.MIN"));
}

}  // namespace
}  // namespace tavo
