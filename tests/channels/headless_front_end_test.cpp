#include "ui/headless/headless_front_end.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "engine/server.h"
#include "support/ini_fixture.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo {
namespace {

class HeadlessFrontEndTest : public test::IniFixture {
 protected:
  // What the front end printed while fn changed the server's grid.
  std::string Printed(const std::function<void(StatusGrid&)>& fn) {
    HeadlessUiThread ui;
    Server server(ui);
    std::FILE* out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    if (!out) return {};
    {
      HeadlessFrontEnd front(server, out);
      fn(server.Grid());
    }
    server.Grid().SetCell(1, StatusGrid::kStatus, "after");  // no longer listened to
    std::rewind(out);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof buf - 1, out);
    std::fclose(out);
    return std::string(buf, n);
  }
};

TEST_F(HeadlessFrontEndTest, PrintsEachChangedStatusCell) {
  UseIni("[Program]\r\nMaskiner=4\r\n[Maskin3]\r\nNavn=Fres\r\n");
  std::string printed = Printed([](StatusGrid& grid) {
    grid.SetCell(3, StatusGrid::kName, "Fres \xC5s");  // Windows-1252 "Fres Ås"
    grid.SetCell(3, StatusGrid::kStatus, "Mottar data");
    grid.SetCell(3, StatusGrid::kStatus, "Mottar data");  // no change: no line
    grid.SetCell(3, StatusGrid::kCount, "1200");          // the count is not printed
    grid.SetCell(4, StatusGrid::kMessage, "Kan ikke \xE5pne COM7\r\n");
  });
  // A file is no terminal: each line carries its priority for the journal.
  EXPECT_EQ(printed,
            "<6>Fres \xC3\x85s | navn | Fres \xC3\x85s\n"
            "<6>Fres \xC3\x85s | status | Mottar data\n"
            "<3>Maskin4 | melding | Kan ikke \xC3\xA5pne COM7  \n");
}

TEST(HeadlessFrontEnd, FailuresReachTheJournalAsErrorsAndCutTransfersAsWarnings) {
  struct Case {
    int column;
    const char* text;
    ConsolePriority priority;
  } cases[] = {
      {StatusGrid::kStatus, "Kan ikke \xE5pne COM9", ConsolePriority::kError},
      {StatusGrid::kMessage, "Startet ikke - kunne ikke \xE5pne COM9", ConsolePriority::kError},
      {StatusGrid::kMessage, "Lagring av O1.NC feilet - mottatte data ligger i X",
       ConsolePriority::kError},
      {StatusGrid::kMessage, "Klarer ikke \xE5 lukke/rename filen", ConsolePriority::kError},
      {StatusGrid::kMessage, "Enheten /dev/ttyUSB0 finnes ikke", ConsolePriority::kError},
      {StatusGrid::kStatus, "Henting avbrutt", ConsolePriority::kWarning},
      {StatusGrid::kMessage, "Data forkastet - mangler startkode", ConsolePriority::kWarning},
      {StatusGrid::kMessage, "Linjen ble brutt under mottaket - lagret som O1.Gal",
       ConsolePriority::kWarning},
      {StatusGrid::kStatus, "Mottar data", ConsolePriority::kInfo},
      {StatusGrid::kStatus, "Kj\xF8rer kommunikasjon", ConsolePriority::kInfo},
      // Names and files are never failures, whatever they are called.
      {StatusGrid::kName, "Feilfri fres", ConsolePriority::kInfo},
      {StatusGrid::kFileName, "FEIL.NC", ConsolePriority::kInfo},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HeadlessFrontEnd::CellPriority(c.column, c.text), c.priority) << c.text;
}

TEST_F(HeadlessFrontEndTest, AMachineIsPrintedUnderItsNameOrItsSection) {
  // Machine 2's column 0 reads MASKIN2, machine 3's is empty (Navn= with no
  // text); both keep the section's spelling.
  UseIni("[Program]\r\nMaskiner=3\r\n[Maskin1]\r\nNavn=M1\r\n[Maskin3]\r\nNavn=\r\n");
  std::string printed = Printed([](StatusGrid& grid) {
    for (int n = 1; n <= 3; ++n)
      grid.SetCell(n, StatusGrid::kStatus, "Kj\xF8rer");
  });
  EXPECT_EQ(printed,
            "<6>M1 | status | Kj\xC3\xB8rer\n"
            "<6>Maskin2 | status | Kj\xC3\xB8rer\n"
            "<6>Maskin3 | status | Kj\xC3\xB8rer\n");
}

}  // namespace
}  // namespace tavo
