// The services a channel is given in its links: its own clock and operator,
// and the tool hooks, rather than what the process has installed.

#include "channel_fixture.h"
#include "channels/base/status_grid.h"
#include "channels/file/machine_files.h"

namespace tavo::test {
namespace {

using FileDefChannel = ScriptChannelOf<LineChannel>;

class ChannelServicesTest : public ChannelFixture {};

// A status report pauses on the channel's clock, and a box goes to the
// channel's operator; the process's clock and operator see nothing.
TEST_F(ChannelServicesTest, AChannelUsesTheClockAndOperatorOfItsLinks) {
  auto own = std::make_shared<ManualClock>();
  auto ownOp = std::make_shared<ScriptedOperator>();
  links.services.clock = own.get();
  links.services.op = ownOp.get();
  std::int64_t processBefore = clock->TickMs();
  Run<Channel>(1, [](ScriptChannel& ch) {
    ch.Context().ReportStatus(StatusGrid::kStatus, "Klar");
    ch.Context().ShowMessageWindow(false, "Hei", false);
  });
  EXPECT_GE(own->TickMs(), 250) << "the report's pause";
  EXPECT_EQ(clock->TickMs(), processBefore);
  EXPECT_EQ(op->boxes().size(), 0u);
  EXPECT_EQ(ownOp->boxes().size(), 1u);
}

// The tool-table writer is the one the links carry; without one the table
// fails with a text, never silently.
TEST_F(ChannelServicesTest, ToolTablesAreWrittenByTheWriterOfTheLinks) {
  WriteIni("[Maskin1]\r\nKatalog=" + dir.path() + "/nc/\r\n");
  dir.Write("nc/.keep", "");
  struct Case {
    bool writer;
    bool ok;
    const char* message;
  } cases[] = {{true, true, "skrevet"},
               {false, false, "Verkt\xF8ytabeller kan ikke lages i denne installasjonen"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writer);
    std::string tableSeen;
    links.services.toolTableWriter = {};
    if (c.writer)
      links.services.toolTableWriter = [&](const ToolTableJob& job) {
        tableSeen = job.tableFile;
        ToolTableResult r;
        r.ok = true;
        r.message = "skrevet";
        return r;
      };
    bool ok = !c.ok;
    std::string table;
    Run<LineChannel>(1, [&](FileDefChannel& ch) {
      bool exists = false;
      ok = ch.Files().PrepareToolTable(table, exists);
    });
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(tableSeen, c.writer ? table : "");
    std::string message;
    OnUi([&] { message = grid.Cell(1, StatusGrid::kMessage); });
    EXPECT_EQ(message, c.message);
  }
}

// A register name that the file-name cell brings with a directory of its own
// must stay in the machine's directories; the writer never sees another.
TEST_F(ChannelServicesTest, ARegisterNameFromTheCellStaysInItsDirectories) {
  WriteIni("[Maskin1]\r\nKatalog=" + dir.path() + "/nc/\r\nToolProtokoll=FANUC\r\n");
  dir.Write("nc/.keep", "");
  struct Case {
    std::string field;
    bool writerCalled;
  } cases[] = {{"P1.TDM", true},
               {dir.path() + "/nc/P1.TDM", true},
               {dir.path() + "/other/P1.TDM", false},
               {dir.path() + "/P1.TDM", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    std::string registerSeen;
    links.services.toolTableWriter = [&](const ToolTableJob& job) {
      registerSeen = job.registerFile;
      return ToolTableResult{};
    };
    Run<LineChannel>(1, [&](FileDefChannel& ch) {
      ch.Files().ShowFileName(c.field);
      std::string table;
      bool exists = false;
      ch.Files().PrepareToolTable(table, exists);
    });
    EXPECT_EQ(!registerSeen.empty(), c.writerCalled);
    if (!c.writerCalled) {
      std::string message;
      OnUi([&] { message = grid.Cell(1, StatusGrid::kMessage); });
      EXPECT_TRUE(message.starts_with("Ugyldig navn p\xE5 verkt\xF8yregister")) << message;
    }
  }
}

}  // namespace
}  // namespace tavo::test
