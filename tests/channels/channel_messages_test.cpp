// The channel's exchange with the UI thread: requests and results, grid
// cells, the console queue, transfer start and end, the message window.

#include "channels/base/channel_messages.h"
#include "channels/base/channel_slot.h"

#include "channel_fixture.h"

namespace tavo {
namespace {

using test::Box;
using ChannelMessagesTest = test::ChannelFixture;

// Each case sets up machine 1's record on the UI thread, runs FetchRequests and Copy on a channel,
// then compares the channel's copy with what is left in the record. With remote start 1 and no
// send request, the copy gets sendRequest and remoteStart drops to 0. With 2, meant for another
// machine, both are left alone.
TEST_F(ChannelMessagesTest, FetchRequestsTakesRequestsOverAndClearsThem) {
  // entrySend and remote are the state before the run; copySend and remoteAfter are what the copy
  // and the shared remote-start byte must show after it.
  struct Case {
    const char* name;
    bool entrySend;
    std::uint8_t remote;
    bool copySend;
    std::uint8_t remoteAfter;
  } cases[] = {
      {"remote start for this machine", false, 1, true, 0},
      {"send already requested: remote start stays", true, 1, true, 1},
      {"remote start for another machine", false, 2, false, 2},
      {"nothing", false, 0, false, 0},
  };
  for (const auto& c : cases) {
    OnUi([&] {
      MesgType& e = records[1];
      // A fresh record per case, so no field set by the previous case's run carries over.
      e = MesgType{};
      e.sendRequest = c.entrySend;
      e.fetchRequest = true;
      e.unloadTool = 7;
      e.requestText = "A\tB";
      e.requestByte = 9;
      e.requestNumber = 42;
      e.sendProgramName = "O1001";
      e.resultCode = kResultDone;
    });
    // The remote-start byte is set outside OnUi; the channel reads it inside FetchRequests.
    records.remoteStart = c.remote;
    MesgType copy;
    Run(1, [&](test::ScriptChannel& ch) {
      ch.Context().FetchRequests();
      copy = ch.Context().Copy();
    });
    EXPECT_EQ(copy.sendRequest, c.copySend) << c.name;
    EXPECT_EQ(records.remoteStart, c.remoteAfter) << c.name;
    EXPECT_TRUE(copy.fetchRequest);
    EXPECT_EQ(copy.unloadTool, 7);
    EXPECT_EQ(copy.requestText, "A\tB");
    EXPECT_EQ(copy.requestNumber, 42u);
    EXPECT_EQ(copy.sendProgramName, "O1001");
    OnUi([&] {
      const MesgType& e = records[1];
      EXPECT_FALSE(e.sendRequest || e.fetchRequest) << c.name;
      EXPECT_EQ(e.unloadTool, 0);
      EXPECT_TRUE(e.requestText.empty() && e.sendProgramName.empty());
      // requestByte is the one request field that reaches the copy but stays in the record; every
      // other request field checked here is emptied.
      EXPECT_EQ(e.requestByte, 9) << "taken over but not cleared";
      EXPECT_EQ(e.resultCode, kResultDone) << "results are not requests";
    });
  }
}

TEST_F(ChannelMessagesTest, PostResultsNeverOverwritesAResultWithNoNews) {
  OnUi([&] {
    records[1].resultCode = kResultDone;
    records[1].alarmText = "GAMMEL";
  });
  MesgType after;
  Run(1, [&](test::ScriptChannel& ch) {
    // The first post carries a pending result, which must not replace the record's kResultDone,
    // while cellState 5 still goes through.
    ch.Context().Copy().resultCode = kResultPending;
    ch.Context().Copy().cellState = 5;
    ch.Context().PostResults();
    ch.Context().Copy().resultCode = kResultFailed;
    ch.Context().Copy().programSent = true;
    ch.Context().Copy().alarmText = "ALARM 12";
    ch.Context().Copy().lastTool = {3, 1.5, 2.5, 1};
    ch.Context().PostResults();
    after = ch.Context().Copy();
  });
  OnUi([&] {
    const MesgType& e = records[1];
    EXPECT_EQ(e.resultCode, kResultFailed);
    EXPECT_TRUE(e.programSent);
    EXPECT_EQ(e.alarmText, "ALARM 12");
    EXPECT_EQ(e.lastTool.count, 3);
    EXPECT_EQ(e.cellState, 5);
  });
  // Posting resets the copy's result fields: pending code, no program sent, empty alarm text and a
  // tool count of 0.
  EXPECT_EQ(after.resultCode, kResultPending);
  EXPECT_FALSE(after.programSent);
  EXPECT_TRUE(after.alarmText.empty());
  EXPECT_EQ(after.lastTool.count, 0);
}

// Machine 1 has no message buffer, so neither call touches anything and the offered string keeps
// its text. Machine 2 is then given an empty buffer.
TEST_F(ChannelMessagesTest, ResultTextsNeedAMessageBuffer) {
  std::string offered = "andre";
  Run(1, [&](test::ScriptChannel& ch) {
    ch.Context().SetResultText("ingen buffer");  // machine 1 has none
    ch.Context().OfferResultText(offered);
  });
  EXPECT_EQ(offered, "andre");
  OnUi([&] {
    EXPECT_FALSE(records[1].messageBuffer.has_value());
    records[2].messageBuffer = "";
    grid.SetCell(2, 0, "Fres 2");
  });
  Run(2, [&](test::ScriptChannel& ch) {
    ch.Context().OfferResultText(offered);  // empty buffer: taken
    std::string second = "tredje";
    ch.Context().OfferResultText(second);  // buffer full: stays with the caller
    EXPECT_EQ(second, "tredje");
    ch.Context().SetResultText("");  // an empty text leaves the buffer
  });
  // The accepted offer moved its text into the buffer and left the caller's string empty.
  EXPECT_TRUE(offered.empty());
  OnUi([&] { EXPECT_EQ(*records[2].messageBuffer, "andre"); });
  Run(2, [&](test::ScriptChannel& ch) {
    ch.Context().SetResultText(std::string(300, 'x'));
    // PostResultLine writes over the buffer: the machine's name cell in upper case, then the
    // result and the program, joined by commas. "Fres 2" gives "FRES 2,OK,O1001".
    ch.Context().PostResultLine("OK", "O1001");
  });
  OnUi([&] { EXPECT_EQ(*records[2].messageBuffer, "FRES 2,OK,O1001"); });
  Run(2, [&](test::ScriptChannel& ch) { ch.Context().SetResultText(std::string(300, 'x')); });
  // SetResultText keeps at most 255 characters; of the 300 only 255 reach the buffer.
  OnUi([&] { EXPECT_EQ(records[2].messageBuffer->size(), 255u); });
}

// The channel is built on the UI thread, and InitCell runs there before Start, so the initial
// cells are in place before the script reads them.
TEST_F(ChannelMessagesTest, GridCells) {
  OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, "O1001.NC"); });
  ChannelSlot<test::ScriptChannel> ch;
  OnUi([&] {
    ch = std::make_unique<test::ScriptChannel>(1, links, [](test::ScriptChannel& c) {
      c.Context().SetStatusCell(StatusGrid::kStatus, "Venter", true);
      c.Context().SetCellOf(3, StatusGrid::kMessage, "for maskin 3");
      c.Context().SetCellTag(0, 6);
      EXPECT_EQ(c.Context().GetStatusCell(StatusGrid::kFileName), "O1001.NC");
      // GetCellOf returns the cell in upper case, while the grid itself keeps "for maskin 3".
      EXPECT_EQ(c.Context().GetCellOf(3, StatusGrid::kMessage), "FOR MASKIN 3");
      c.Context().SetStatusCell(StatusGrid::kCount, "12", false);
      c.Context().SetCharCount(true, 5);
      // SetCharCount(true, n) adds n to the number in the count cell: 12 + 5 = 17.
      EXPECT_EQ(c.Context().GetStatusCell(StatusGrid::kCount), "17");
      c.Context().SetStatusCell(StatusGrid::kCount, "mange", false);
      c.Context().SetCharCount(true, 5);
      // A count cell that is not a number is read as 0, so adding 5 gives 5.
      EXPECT_EQ(c.Context().CharCount(), 5);
      // SetCharCount(false, n) sets the count outright; the grid shows "3" at the end.
      c.Context().SetCharCount(false, 3);
    });
    ch->Context().InitCell(StatusGrid::kFileName, "NY.NC");  // a shown file name stays
    ch->Context().InitCell(StatusGrid::kStatus, "Klar");
  });
  // The clock is manual, so the 250 ms pause of the paused status text shows up as ticks rather
  // than wall time.
  std::int64_t before = clock->TickMs();
  ch.Start();
  ch.Join();
  EXPECT_GE(clock->TickMs() - before, 250) << "a paused status text waits 250 ms";
  OnUi([&] {
    EXPECT_EQ(grid.Cell(1, StatusGrid::kFileName), "O1001.NC");
    EXPECT_EQ(grid.Cell(1, StatusGrid::kStatus), "Venter");
    EXPECT_EQ(grid.Cell(3, StatusGrid::kMessage), "for maskin 3");
    EXPECT_EQ(grid.Tag(1, 0), 6);
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "3");
  });
  EXPECT_EQ(ChannelMessages::HexText(0x0A), "0A");
  EXPECT_EQ(ChannelMessages::HexText(0xFF), "FF");
}

// The test checks that TransferStart gives machine 1 the console and shows its name cell,
// "Dreiebenk", in the active label.
TEST_F(ChannelMessagesTest, ConsoleShowsEachDirectionInItsColourAndCountsCells) {
  OnUi([&] { grid.SetCell(1, 0, "Dreiebenk"); });
  Run(1, [](test::ScriptChannel& ch) {
    ch.Context().TransferStart();
    std::string sent = "G01", got = "OK";
    std::int64_t count = 0;
    for (size_t i = 0; i < 3; ++i) {  // alternating bytes: each change flushes
      ch.Context().ConsoleText(true, false, ++count, sent.substr(i, 1));
      if (i < 2) ch.Context().ConsoleText(true, true, ++count, got.substr(i, 1));
    }
    ch.Context().ConsoleFlush();
  });
  OnUi([&] {
    // Sent bytes G, 0, 1 and received bytes O, K interleave as G O 0 K 1. Sent bytes are red and
    // received ones black.
    EXPECT_EQ(console.Line(1), "GO0K1");
    EXPECT_EQ(console.ColourAt(1, 1), ConsoleColour::kRed);
    EXPECT_EQ(console.ColourAt(1, 2), ConsoleColour::kBlack);
    EXPECT_EQ(console.ColourAt(1, 3), ConsoleColour::kRed);
    // The count cell shows the last count passed in, 5.
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "5");
    EXPECT_EQ(label.Text(), "Dreiebenk");
    EXPECT_EQ(console.Owner(), 1);
  });
}

// One MiB of console bytes handed over one at a time must need fewer than kBytes / 20 = 52428
// calls through counting, so the traffic has to be batched.
TEST_F(ChannelMessagesTest, ConsoleTrafficCostsFarFewerTripsThanBytes) {
  constexpr size_t kBytes = 1 << 20;
  long trips = 0;
  Run(1, [&](test::ScriptChannel& ch) {
    ch.Context().TransferStart();
    // Read after TransferStart, so the trips for creating and starting the channel are not
    // counted.
    long start = counting.trips;
    const char line[] = "N10 G01 X12.5 Y-3.25 F200\r\n";
    for (size_t i = 0; i < kBytes; ++i)
      ch.Context().ConsoleText(true, true, static_cast<std::int64_t>(i + 1),
                               std::string_view(&line[i % (sizeof line - 1)], 1));
    ch.Context().ConsoleFlush();
    trips = counting.trips - start;
  });
  EXPECT_GT(trips, 0);
  EXPECT_LT(trips, static_cast<long>(kBytes / 20)) << trips << " UI trips for " << kBytes;
  // The last count passed in is kBytes itself, 1048576.
  OnUi([&] { EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), std::to_string(kBytes)); });
}

TEST_F(ChannelMessagesTest, NoConsoleWithoutVisOrWhileInactive) {
  WriteIni("[Program]\r\nVis=False\r\n[Maskin1]\r\nVis=True\r\n");
  long trips = -1;
  Run(1, [&](test::ScriptChannel& ch) {
    // The [Program] section's Vis=False wins over machine 1's Vis=True.
    EXPECT_FALSE(ch.Context().ShowConsole()) << "Program's Vis decides for every machine";
    ch.Context().TransferStart();
    long start = counting.trips;
    for (int i = 0; i < 100; ++i)
      ch.Context().ConsoleText(true, true, i + 1, "x");
    ch.Context().ConsoleFlush();
    trips = counting.trips - start;
    ch.Context().TransferEnd();
  });
  // With the console off, not one call goes to the UI thread for 100 texts and a flush.
  EXPECT_EQ(trips, 0);
  OnUi([&] {
    EXPECT_EQ(console.Owner(), 0);
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "100") << "TransferEnd writes the count";
  });

  // The second half runs with the default ini and an application-active flag set to false.
  WriteIni("");
  std::atomic<bool> active{false};
  links.appActive = &active;
  Run(1, [&](test::ScriptChannel& ch) {
    ch.Context().TransferStart();
    ch.Context().ConsoleText(true, true, 1, "x");
    ch.Context().ConsoleFlush();
    ch.Context().TransferEnd();
  });
  OnUi([&] {
    EXPECT_EQ(console.Line(1), "") << "nothing queued while another program is active";
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "1");
    // TransferEnd leaves "Siste maskin - " followed by the machine's name cell, which is empty in
    // this test.
    EXPECT_EQ(label.Text(), "Siste maskin - ");
  });
}

TEST_F(ChannelMessagesTest, OneMachineOwnsTheConsoleAtATime) {
  OnUi([&] {
    grid.SetCell(1, 0, "M1");
    grid.SetCell(2, 0, "M2");
  });
  // The first channel ends without TransferEnd, so machine 1 keeps the console after its thread is
  // gone.
  auto first = Run(1, [](test::ScriptChannel& ch) {
    ch.Context().TransferStart();
    ch.Context().ConsoleText(true, true, 1, "A");
    ch.Context().ConsoleEndLine();
  });
  Run(2, [](test::ScriptChannel& ch) {
    ch.Context().TransferStart();
    ch.Context().ConsoleText(true, true, 1, "B");
    ch.Context().ConsoleFlush();
    ch.Context().TransferEnd();
  });
  OnUi([&] {
    EXPECT_EQ(console.Owner(), 1);
    EXPECT_EQ(console.Line(1), "A");
    EXPECT_EQ(console.Line(2), "");
    EXPECT_EQ(label.Text(), "M1");
    // Machine 2 never had the console, so its text is not shown, yet its count still reaches its
    // cell.
    EXPECT_EQ(grid.Cell(2, StatusGrid::kCount), "1") << "its count still reaches the table";
  });
  first.Start();  // already ended; Start on an ended channel does nothing
  // TransferEnd from a new channel of the same machine frees the console and writes the machine's
  // name into the label.
  Run(1, [](test::ScriptChannel& ch) { ch.Context().TransferEnd(); });
  OnUi([&] {
    EXPECT_EQ(console.Owner(), 0);
    EXPECT_EQ(label.Text(), "Siste maskin - M1");
  });
}

// Counts of channels without the console reach the table in one call on
// the UI thread a few times a second, however many channels publish; a cell
// set directly is not overwritten by a count left before it.
TEST_F(ChannelMessagesTest, CountsWithoutTheConsoleGoToTheTableTogether) {
  // Publish takes a machine, a count and a time in ms. OnUi goes straight to the inner UI thread,
  // not through counting, so its waits add no trips; an empty Sync only waits behind a posted
  // update.
  long before = counting.trips;
  counts.Publish(1, 10, 1000);
  OnUi([] {});
  OnUi([&] { EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "10"); });
  for (int m = 2; m <= 100; ++m)
    counts.Publish(m, m, 1100);  // within the interval: nothing goes yet
  EXPECT_EQ(counting.trips - before, 1);
  // At 1250 the interval has passed: one trip carries machine 1's new count and the 99 counts
  // waiting.
  counts.Publish(1, 11, 1250);
  OnUi([] {});
  EXPECT_EQ(counting.trips - before, 2);
  OnUi([&] {
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "11");
    EXPECT_EQ(grid.Cell(2, StatusGrid::kCount), "2");
    EXPECT_EQ(grid.Cell(100, StatusGrid::kCount), "100");
  });
  counts.Publish(2, 25, 1300);
  OnUi([&] {
    // Forget drops machine 2's count of 25, still waiting since 1300, so the flush at 1600 leaves
    // the directly set 30 in place.
    counts.Forget(2);
    grid.SetCell(2, StatusGrid::kCount, "30");
  });
  counts.Publish(1, 12, 1600);
  OnUi([] {});
  OnUi([&] {
    EXPECT_EQ(grid.Cell(1, StatusGrid::kCount), "12");
    EXPECT_EQ(grid.Cell(2, StatusGrid::kCount), "30");
  });
  counts.Publish(0, 5, 2000);  // no machine 0 or 101: ignored
  counts.Publish(101, 5, 2000);
  // Machines 0 and 101 are outside 1..100, and nothing is written for them.
  OnUi([&] { EXPECT_EQ(grid.Cell(0, StatusGrid::kCount), ""); });
}

TEST_F(ChannelMessagesTest, MessageWindow) {
  std::int64_t t0 = clock->TickMs();
  Run(1, [](test::ScriptChannel& ch) {
    // The arguments are error, text and held. The held text pauses 1000 ms and the error pauses
    // 2500 ms; the closing call adds no pause.
    ch.Context().ShowMessageWindow(false, "Leser program", true);
    ch.Context().ShowMessageWindow(true, "Feil i linje 3", false);
    ch.Context().ShowMessageWindow(false, "", false);
  });
  EXPECT_EQ(clock->TickMs() - t0, 1000 + 2500) << "held and error pauses";
  auto boxes = op->boxes(Box::Kind::kChannelMessage);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Leser program");
  EXPECT_TRUE(boxes[1].error);
  EXPECT_EQ(boxes[2].text, "") << "an empty text closes the window";

  // With KvitterAlarm=True the error also goes to the operator as an error box captioned "Feil".
  WriteIni("[Maskin1]\r\nKvitterAlarm=True\r\n");
  Run(1, [](test::ScriptChannel& ch) { ch.Context().ShowMessageWindow(true, "Stopp", false); });
  auto errors = op->boxes(Box::Kind::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].caption, "Feil");
  EXPECT_EQ(errors[0].text, "Stopp");
}

TEST_F(ChannelMessagesTest, EndNotificationArrivesOnTheUiThread) {
  std::atomic<bool> onUi{false}, notified{false};
  ChannelSlot<test::ScriptChannel> ch;
  OnUi([&] {
    // The script only ends once Terminate is called, so Running can be checked while the thread is
    // alive.
    ch = std::make_unique<test::ScriptChannel>(1, links, [](test::ScriptChannel& c) {
      while (!c.Terminated())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    ch->SetEndNotification([&](ChannelLoop&) {
      // Recorded inside the notification, to show which thread it runs on.
      onUi = ui.IsUiThread();
      notified = true;
    });
  });
  ch.Start();
  EXPECT_TRUE(ch->Running());
  ch->Terminate();
  // The notification comes some time after the thread ends; the test polls for up to 5 s instead
  // of joining.
  for (int i = 0; i < 500 && !notified; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(notified);
  EXPECT_TRUE(onUi);
  EXPECT_FALSE(ch->Running());
}

TEST_F(ChannelMessagesTest, AnExceptionEndsTheChannelLikeAReturn) {
  std::atomic<bool> notified{false};
  ChannelSlot<test::ScriptChannel> ch;
  OnUi([&] {
    ch = std::make_unique<test::ScriptChannel>(
        1, links, [](test::ScriptChannel&) { throw std::runtime_error("brudd"); });
    ch->SetEndNotification([&](ChannelLoop&) { notified = true; });
  });
  ch.Start();
  ch.Join();
  for (int i = 0; i < 500 && !notified; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(notified);
}

}  // namespace
}  // namespace tavo
