// The four logs of a channel, byte for byte.

#include "channels/base/channel_context.h"

#include <sys/stat.h>

#include <unistd.h>
#include <filesystem>

#include "channel_fixture.h"
#include "core/host_fs.h"
#include "core/log_time.h"

namespace tavo {
namespace {

using Logg = test::ChannelFixture;

// Settings naming files are read upper-cased (and so are their defaults):
// the files are found whatever their case, as the system itself does.
std::string ReadAnyCase(const test::TempDir& dir, const std::string& name) {
  // ToHost swaps the upper-cased name for the file's real case; the dir prefix and its slash are
  // then cut off, since Read takes a name relative to dir.
  return dir.Read(HostFs::ToHost(dir.path() + "/" + name).substr(dir.path().size() + 1));
}

// The traffic of one exchange: a sent line, a pause, a received "#", a long
// pause, a byte on the second port, a note.
void Exchange(test::ScriptChannel& ch, ManualClock& clock) {
  // Each byte of the line is logged as sent; CR and LF appear in bracket notation.
  for (char c : std::string("G01\r\n"))
    ch.Context().LogChar(ChannelContext::kSent, static_cast<unsigned char>(c));
  // The 600 ms pause shows in the log as the pause in seconds, 0.6.
  clock.AdvanceMs(600);
  ch.Context().LogChar(ChannelContext::kReceived, '#');
  // A pause of 20 s is logged with the full time stamp as well as its length in seconds.
  clock.AdvanceMs(20000);
  ch.Context().LogChar(ChannelContext::kReceived, 'A');
  ch.Context().LogEndLine();
  ch.Context().LogNote(false, "Sender");
  // A byte on the second port gets its own marker, and 0xA3 is also shown as the decimal 163.
  ch.Context().LogChar(ChannelContext::kReceived2, 0xA3);
  ch.ChannelStopped();
}

TEST_F(Logg, TrafficLogOfAnExchange) {
  WriteIni("[Program]\r\nLogging=True\r\n");
  std::string stamp;
  auto exchange = [&](test::ScriptChannel& ch) {
    EXPECT_TRUE(ch.Context().TrafficLogging());
    Exchange(ch, *clock);
    // The clock starts at midnight, so 600 ms plus 20000 ms gives 20.6 s, shown as second 20.
    stamp = ShortDateText(ToLocalTime(clock->Now())) + " " + TimeText(ToLocalTime(clock->Now()));
  };
  Run(1, exchange);
  EXPECT_EQ(stamp, "20.12.2019 00:00:20");
  EXPECT_EQ(dir.Read("log/Maskin1.Log"),
            "@G@0@1@[CR]@[LF]![0.6]\r\n#[35]![20.12.2019 00:00:20-20.0]#A\r\n![Sender]\xA7[163]");
  // Writing the traffic log puts "Logger" in row 1's message cell.
  OnUi([&] { EXPECT_EQ(grid.Cell(1, StatusGrid::kMessage), "Logger"); });

  // Without line breaks on CR and LF, only LogEndLine ends a line.
  WriteIni("[Program]\r\nLogging=True\r\n");
  dir.Write("log/Maskin2.Log", "");
  Run(2, [&](test::ScriptChannel& ch) {
    // With this off, the CR LF after [LF] in the expected log disappears; the line now ends only
    // at LogEndLine after 'A'.
    ch.Context().SetLineBreakOnCrLf(false);
    exchange(ch);
  });
  EXPECT_EQ(dir.Read("log/Maskin2.Log"),
            "@G@0@1@[CR]@[LF]![0.6]#[35]![" + stamp + "-20.0]#A\r\n![Sender]\xA7[163]");
}

// Logging=True also works per machine; an existing log is appended to, but one over 10 MiB (11 MiB
// here) is replaced by the new traffic alone.
TEST_F(Logg, TrafficLogIsAppendedAndResetAbove10MiB) {
  WriteIni("[Maskin1]\r\nLogging=True\r\n");
  dir.Write("log/Maskin1.Log", "gammel\r\n");
  Run(1, [](test::ScriptChannel& ch) {
    ch.Context().LogChar(ChannelContext::kReceived, 'X');
    ch.ChannelStopped();
    // Stopping the channel switches traffic logging off.
    EXPECT_FALSE(ch.Context().TrafficLogging());
  });
  EXPECT_EQ(dir.Read("log/Maskin1.Log"), "gammel\r\n#X");

  dir.Write("log/Maskin1.Log", std::string(11 * 1024 * 1024, 'z'));
  Run(1, [](test::ScriptChannel& ch) {
    ch.Context().LogChar(ChannelContext::kReceived, 'Y');
    ch.ChannelStopped();
  });
  EXPECT_EQ(dir.Read("log/Maskin1.Log"), "#Y");

  // With logging off, no log file is made at all, even when a byte is logged.
  WriteIni("");  // logging off: no file
  Run(3, [](test::ScriptChannel& ch) { ch.Context().LogChar(ChannelContext::kReceived, 'Y'); });
  EXPECT_FALSE(HostFs::Exists(dir / "log/Maskin3.Log"));
}

TEST_F(Logg, AWriteErrorSwitchesTrafficLoggingOffWithAWarning) {
  // /dev/full fails every write; the symlink puts it where Maskin1.Log should be.
  if (!HostFs::Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  WriteIni("[Program]\r\nLogging=True\r\nTestModus=True\r\n");
  ASSERT_EQ(symlink("/dev/full", (dir / "log/Maskin1.Log").c_str()), 0);
  Run(1, [](test::ScriptChannel& ch) {
    ch.Context().LogChar(ChannelContext::kReceived, 'X');
    EXPECT_FALSE(ch.Context().TrafficLogging());
    ch.Context().LogChar(ChannelContext::kReceived, 'Y');  // nothing more, no second warning
  });
  // Two failed bytes give exactly one message box, because the first failure turns logging off.
  auto boxes = op->boxes(test::Box::Kind::kMessage);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, "Logging");
  EXPECT_EQ(boxes[0].text, "Feil med lagring");
}

TEST_F(Logg, StatusLog) {
  WriteIni("[Maskin1]\r\nStatusLogg=True\r\n");
  Run(1, [](test::ScriptChannel& ch) {
    ch.Context().ReportStatus(1, "O1001.NC");
    ch.Context().ReportStatusNow(2, "Mottar data");
    ch.Context().ReportStatus(3, "Ferdig");
    ch.Context().ReportStatus(2, "");     // no line, the cell is emptied
    ch.Context().ReportStatus(4, "123");  // the count column is not logged
  });
  // Columns 1 to 3 are logged with their labels; ReportStatusNow logs the same way as
  // ReportStatus.
  EXPECT_EQ(dir.Read("log/Maskin1.Txt"),
            "20.12.2019 00:00:00   Filnavn: O1001.NC\r\n"
            "20.12.2019 00:00:00   Status:  Mottar data\r\n"
            "20.12.2019 00:00:00   Melding: Ferdig\r\n");
  OnUi([&] {
    // The grid keeps the last value of each cell: the status cell is empty after the empty report.
    EXPECT_EQ(grid.Cell(1, StatusGrid::kStatus), "");
    EXPECT_EQ(grid.Cell(1, StatusGrid::kMessage), "Ferdig");
  });
}

TEST_F(Logg, EventLogAndItsFallback) {
  dir.Write("nc/.keep", "");
  // Hendelser in Program turns events on; Maskin1's events go to its Katalog dir, Maskin2's to a
  // file in a dir that does not exist.
  WriteIni("[Program]\r\nHendelser=True\r\n[Maskin1]\r\nKatalog=" + dir.path() +
           "/nc/\r\n[Maskin2]\r\nHendelsesFil=" + dir.path() + "/borte/Hendelser.txt\r\n");
  Run(1, [](test::ScriptChannel& ch) {
    ch.Context().LogEvent(false, "Fil mottatt: O1001.NC");
    ch.Context().LogCopyEvent("A.NC", "B.NC");
    ch.Context().LogSentEvent("x", "O1.NC");  // sent events follow Hendelser of Program
  });
  std::string dirText = dir.path() + "/nc/";
  // The from name is cut and padded to width = (55 - length of the dir text) / 2: a dir text of 30
  // characters gives width 12, so "A.NC" is followed by 8 spaces; at width 0 or less it is left
  // out.
  int width = (55 - static_cast<int>(dirText.size())) / 2;
  std::string from = width > 0 ? std::string("A.NC").substr(0, static_cast<size_t>(width)) : "";
  if (width > 4) from += std::string(static_cast<size_t>(width) - 4, ' ');
  EXPECT_EQ(ReadAnyCase(dir, "nc/Maskin1.Txt"),
            "20.12.2019 00:00 Fil mottatt: O1001.NC\r\n"
            "20.12.2019 00:00 " +
                from +
                " -> B.NC\r\n"
                "20.12.2019 00:00 Fil sendt til CNC: O1.NC\r\n");
  // An event file that cannot be written: the line goes to MaskinNH.Txt in LogDir.
  Run(2, [](test::ScriptChannel& ch) { ch.Context().LogEvent(false, "Kopiert"); });
  EXPECT_EQ(dir.Read("log/Maskin2H.Txt"), "20.12.2019 00:00 Kopiert\r\n");
}

TEST_F(Logg, SentEventWithProgramInfoOnTheSiteProfile) {
  Configuration c = Conf();
  WriteIni("[Program]\r\nLeseHendelser=True\r\n[Maskin1]\r\nKatalog=" + dir.path() + "/\r\n");
  // The configuration is read again after WriteIni, and the site profile is set on that copy.
  c = Conf();
  c.siteProfile = true;
  SetConf(c);
  std::string program = dir.Write("O1.NC", "%\r\nO0001\r\n(PP: AKSEL REV B)\r\nG00\r\n");
  Run(1, [&](test::ScriptChannel& ch) { ch.Context().LogSentEvent(program, "O1.NC"); });
  // On the site profile a sent event gets 20 spaces and the program's comment line appended.
  EXPECT_EQ(ReadAnyCase(dir, "Maskin1.Txt"), "20.12.2019 00:00 Fil sendt til CNC: O1.NC" +
                                                 std::string(20, ' ') + "  (PP: AKSEL REV B)\r\n");
  // A missing file gives no info; a file without that comment gets a text that starts with its
  // file date.
  EXPECT_EQ(ChannelContext::ProgramInfo(dir / "mangler.nc"), "");
  std::string plain = dir.Write("P.NC", "G00\r\nG01\r\n");
  EXPECT_TRUE(ChannelContext::ProgramInfo(plain).starts_with("(Fildato: "))
      << ChannelContext::ProgramInfo(plain);
}

TEST_F(Logg, DataLogFallsBackAndMarksTheGap) {
  WriteIni("[Program]\r\nDatoTid=yyyy-mm-dd hh:nn\r\n[Maskin1]\r\nLoggeFil=" + dir.path() +
           "/borte/Data.SDV\r\n");
  std::int64_t t0 = clock->TickMs();
  bool first = false, second = false;
  Run(1, [&](test::ScriptChannel& ch) {
    // The 66-character text is cut to 50, the "Start " prefix plus 44 x.
    first = ch.Context().DataLog(1, 17, "Start " + std::string(60, 'x'));
  });
  EXPECT_TRUE(first);
  // 19 attempts 200 ms apart cost 3800 ms on the manual clock before the line goes to
  // log/Maskin1.SDV, and DataLog still reports success.
  EXPECT_EQ(clock->TickMs() - t0, 19 * 200) << "19 failed attempts, 200 ms apart";
  EXPECT_EQ(dir.Read("log/Maskin1.SDV"),
            "2019-12-20 00:00;17;Start " + std::string(44, 'x') + "\r\n");

  // The configured file works again: the gap is marked before the next entry.
  dir.Write("borte/.keep", "");
  Run(1, [&](test::ScriptChannel& ch) {
    ch.Context().DataLog(1, 18, "Stopp");  // a new channel starts without the mark...
  });
  EXPECT_EQ(ReadAnyCase(dir, "borte/Data.SDV"), "2019-12-20 00:00;18;Stopp\r\n");

  std::filesystem::remove_all(dir / "borte");
  Run(1, [&](test::ScriptChannel& ch) {
    // This write fails and the channel remembers the gap, so the next good write is preceded by a
    // line with code 203 and empty text.
    ch.Context().DataLog(1, 19, "Feil");  // ...but one channel remembers its gap
    dir.Write("borte/.keep", "");
    second = ch.Context().DataLog(1, 20, "Igjen");
  });
  EXPECT_TRUE(second);
  EXPECT_EQ(ReadAnyCase(dir, "borte/Data.SDV"),
            "2019-12-20 00:00;203;\r\n2019-12-20 00:00;20;Igjen\r\n");
}

}  // namespace
}  // namespace tavo
