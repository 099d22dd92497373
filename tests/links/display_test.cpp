// Operator messages on external displays: the bytes each mode sends, the
// letter tables, and the start and stop frames on a display port.

#include "links/display.h"

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "platform/sim_line.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using ComChannel = test::ScriptChannelOf<LineChannel>;
using test::ScriptedPeer;

// Bytes the two-line modes send before every message.
const std::string kTwoLines = "\x1B\x40\x1B\x52\x09\x0C";

// Header and text are each centred as (width − length) / 2 spaces. Width 20 gives 8 spaces before
// "T12" and 9 before "OK". Width 4 puts no space before a 3-letter text. Text beyond the width is
// cut. Mode 2 frames the text instead, and modes 0 and 1 send nothing.
TEST(DisplayBytes, Modes) {
  auto with = [](int mode, int lines, bool replace, int charset) {
    DisplaySettings s;
    s.mode = mode;
    s.lines = lines;
    s.replace = replace;
    s.charset = charset;
    return s;
  };
  struct Case {
    const char* what;
    DisplaySettings s;
    bool error;
    std::string text, header, bytes;
  } cases[] = {
      {"two lines centred", with(20, 2, false, 1), false, "OK", "T12",
       kTwoLines + std::string(8, ' ') + "T12\r\n" + std::string(9, ' ') + "OK"},
      {"error mark before the header", with(20, 2, false, 1), true, "OK", "T12",
       kTwoLines +
           "\x1F"
           "E\n" +
           std::string(8, ' ') + "T12\r\n" + std::string(9, ' ') + "OK"},
      {"one line: no header, ASCII spellings", with(8, 1, false, 1), false, "\xD8l", "H",
       "\r\n   0l"},
      {"table 1", with(4, 2, false, 1), false, "\xE6\xF8\xE5", "",
       kTwoLines + "  \r\n\xC5\xCF\xC4"},
      {"table 2 (7-bit)", with(6, 2, false, 2), false, "\xC6\xD8\xC5", "",
       kTwoLines + "   \r\n [\\]"},
      {"other table: unchanged", with(6, 2, false, 5), false, "\xC6", "",
       kTwoLines + "   \r\n  \xC6"},
      {"spelt out, then cut to the width", with(4, 2, true, 1), false, "\xC5\xC5\xC5", "",
       kTwoLines + "  \r\nAAAA"},
      {"longer than the width is cut", with(4, 2, false, 1), false, "ABCDEFG", "HEADER!",
       kTwoLines + "HEAD\r\nABCD"},
      {"framed telegram, bytes unchanged", with(2, 2, false, 1), false, "\xD8", "H",
       "#ST\r\n#ER \xD8\r\n#EN\r\n"},
      {"message window only", with(1, 2, false, 1), false, "OK", "", ""},
      {"off", with(0, 2, false, 1), false, "OK", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DisplayBytes(c.s, c.error, c.text, c.header), c.bytes) << c.what;
}

class DisplayTest : public test::SimLineFixture {};

// The goodbye also reaches the display when the channel stops because it was
// told to (the server stopping), not only at the end of its own loop.
TEST_F(DisplayTest, WideDisplayOnItsOwnPortGreetsAndSaysGoodbye) {
  // Each run opens the display's own port, greets, shows one message and says goodbye, and the
  // second run terminates the channel before Stop.
  for (bool stopping : {false, true}) {
    SCOPED_TRACE(stopping ? "channel told to stop" : "channel ends");
    WriteIni("[Maskin1]\r\nDisplay=20\r\nDisplayPort=COM9\r\n[COM9]\r\nEnhet=sim:" + lineName +
             "\r\nKode=ASCII\r\nTimeMultiplier=50\r\nTimeOut=1\r\n");
    ScriptedPeer peer(pair->b());
    std::string started = std::string(2, ' ') + "Rul-Tavo startet";
    // Open first sends "\x0E" and the greeting. The empty header gets 10 spaces, and the 16-letter
    // greeting (20 − 16) / 2 = 2 spaces.
    peer.Expect("\x0E" + kTwoLines + std::string(10, ' ') + "\r\n" + started)
        .Expect(kTwoLines + std::string(8, ' ') + "T12\r\n" + std::string(9, ' ') + "OK")
        .Expect(kTwoLines + std::string(10, ' ') + "\r\n" + "  Rul-Tavo stoppet");
    bool open = false;
    Run<LineChannel>(1, [&](ComChannel& ch) {
      // The channel opens the display's own port and hands it over.
      DisplaySettings settings = DisplaySettings::Read("Maskin1");
      PortLineIo line(ch.Ports(), settings.port, PortLineIo::Opening::kText);
      std::string error;
      ASSERT_TRUE(line.Open(error));
      Display display(line, settings);
      display.Start(&line);
      open = display.Open();
      display.Message(false, "OK", "T12");
      if (stopping) ch.Terminate();
      display.Stop();
      line.Close();
    });
    EXPECT_TRUE(open);
    EXPECT_TRUE(peer.Finish()) << peer.Log();
  }
}

// A one-line display of width 16 shows "Feil" after 6 spaces, with no header and no error mark.
// Nothing more may follow within 200 ms, not even on Stop.
TEST_F(DisplayTest, NarrowDisplayOnTheMachinesLine) {
  WriteIni("[Maskin1]\r\nDisplay=16\r\nDisplayLinjer=1\r\n[COM3]\r\nEnhet=sim:" + lineName +
           "\r\nKode=ASCII\r\nTimeMultiplier=50\r\nTimeOut=1\r\n");
  ScriptedPeer peer(pair->b());
  peer.Expect("\r\n      Feil").ExpectQuiet(200ms);
  Run<LineChannel>(1, [&](ComChannel& ch) {
    ComPort machine;
    ASSERT_TRUE(ch.Ports().OpenPort("COM3", "", false, machine));
    PortLineIo line(ch.Ports(), machine);
    Display display(line, DisplaySettings::Read("Maskin1"));
    display.Start(&line);
    display.Message(true, "Feil", "H");
    display.Stop();
    ch.Ports().ClosePort(machine);
  });
  EXPECT_TRUE(peer.Finish()) << peer.Log();
}

// The machine's port is never opened, so Open fails and Message puts the port text into the status
// grid's message cell.
TEST_F(DisplayTest, TheMachinesLineMustBeOpen) {
  WriteIni("[Maskin1]\r\nDisplay=20\r\n");
  bool open = true;
  Run<LineChannel>(1, [&](ComChannel& ch) {
    ComPort machine;
    PortLineIo line(ch.Ports(), machine);
    Display display(line, DisplaySettings::Read("Maskin1"));
    display.Start(&line);
    open = display.Open();
    display.Message(false, "OK");
  });
  EXPECT_FALSE(open);
  EXPECT_EQ(Cell(StatusGrid::kMessage), "Com-port ikke \xE5pen");
}

}  // namespace
}  // namespace tavo
