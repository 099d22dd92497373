/*
 * Exercises RefreshFileNameCell for machine 1. It reads the machine's DBMaskin key, finds the
 * matching Nummer row in an SQLite Maskiner table reached through the [ADO] section, moves a
 * non-empty FilNavn into the grid's file-name cell and blanks that FilNavn in the database. Each
 * test first writes the ini and the table with UseShop, presets the cells with known texts, and
 * reads the table back with FileNames. A cell that still shows its preset text proves the look-up
 * wrote nothing. The cases cover missing keys, empty and null names, bound machine numbers,
 * unknown machines and database failures.
 */
#include "engine/file_name_lookup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.h"
#include "db/database.h"
#include "support/ini_fixture.h"

namespace tavo {
namespace {

// One row of the Maskiner table. UseShop binds a null filNavn as SQL NULL, which is not the same
// as an empty string.
struct ShopRow {
  const char* kode;
  const char* nummer;
  const char* filNavn;  // nullptr: null
};

// A shop database in SQLite with the machine table, and machine 1's cells.
class FileNameLookupTest : public test::IniFixture {
 protected:
  // The database file sits in the fixture's directory, so every UseShop call within one test opens
  // the same file.
  std::string DbLine() const { return "DataBase=sqlite3://db=" + dir_.path() + "/shop.db\n"; }

  // The ini has to be written first, because OpenConnection reads the [ADO] section of the
  // configured ini file.
  void UseShop(const std::string& dbMaskin, const std::vector<ShopRow>& rows) {
    UseIni("[ADO]\nKilde=CONNECTIONBUILDER\n" + DbLine() + "[Maskin1]\nDBMaskin=" + dbMaskin +
           "\n");
    DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
    ASSERT_TRUE(conn.IsOpen()) << conn.LastError();
    DbCommand cmd = PrepareCommand(conn);
    // Dropping the table first means each call starts over with exactly the rows it is given.
    ASSERT_TRUE(cmd.Execute("drop table if exists Maskiner")) << cmd.LastError();
    ASSERT_TRUE(cmd.Execute(
        "create table Maskiner (Kode varchar(20), Nummer varchar(40), FilNavn varchar(80))"))
        << cmd.LastError();
    for (const auto& r : rows) {
      // The :kode, :nummer and :fil placeholders of the insert are filled by binding, so values
      // that contain quotes are stored exactly as written.
      cmd.Bind("kode", r.kode).Bind("nummer", r.nummer);
      if (r.filNavn)
        cmd.Bind("fil", r.filNavn);
      else
        cmd.BindNull("fil");
      ASSERT_TRUE(cmd.Execute("insert into Maskiner values (:kode, :nummer, :fil)"))
          << cmd.LastError();
    }
  }

  // Every row's FilNavn, by Kode ("<null>" for null).
  std::vector<std::string> FileNames() {
    // Rows are ordered by Kode so the comparisons are stable. A NULL FilNavn reads as "<null>",
    // while an empty one gives "A=".
    std::vector<std::string> names;
    DbQuery q =
        PrepareQuery(Conf().iniFileName, "ADO", "select Kode, FilNavn from Maskiner order by Kode");
    EXPECT_TRUE(q.Open()) << q.LastError();
    for (; !q.Eof(); q.Next())
      names.push_back(std::string(q.AsString("Kode")) + "=" +
                      (q.IsNull("FilNavn") ? "<null>" : q.AsString("FilNavn")));
    return names;
  }

  void PresetCells() {
    // The preset file name marks "nothing written": a look-up that changes the cell must replace
    // it.
    grid_.SetCell(1, StatusGrid::kFileName, "O1000.NC");
    grid_.SetCell(1, StatusGrid::kStatus, "Klar");
    grid_.SetCell(1, StatusGrid::kMessage, "");
  }

  std::string Cell(int column) const { return grid_.Cell(1, column); }

  StatusGrid grid_;
};

TEST_F(FileNameLookupTest, OrderIsTakenAndClearedInTheDatabase) {
  // DBMaskin is upper-cased before the look-up.
  ASSERT_NO_FATAL_FAILURE(UseShop("m1", {{"A", "M1", "O4711.NC"}, {"B", "M2", "O4800.NC"}}));
  PresetCells();
  RefreshFileNameCell(1, grid_);
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O4711.NC");
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Klar");
  // The taken row's FilNavn becomes an empty string, not NULL. Row B, which belongs to another
  // machine, keeps its file name.
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"A=", "B=O4800.NC"}));

  // Taken: the next look-up leaves the cell as it is.
  grid_.SetCell(1, StatusGrid::kFileName, "O1000.NC");
  // Row A's FilNavn is now empty, so this second look-up has no order to hand out.
  RefreshFileNameCell(1, grid_);
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O1000.NC");
  EXPECT_TRUE(op_->boxes().empty());
}

TEST_F(FileNameLookupTest, RowWithoutFileNameChangesNothing) {
  struct Case {
    const char* what;
    const char* filNavn;
  };
  // An empty name and a NULL name both count as "no order". The row keeps the value it had.
  for (const Case& c : {Case{"empty", ""}, Case{"null", nullptr}}) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(UseShop("M1", {{"A", "M1", c.filNavn}}));
    PresetCells();
    RefreshFileNameCell(1, grid_);
    EXPECT_EQ(Cell(StatusGrid::kFileName), "O1000.NC");
    EXPECT_EQ(Cell(StatusGrid::kStatus), "Klar");
    EXPECT_EQ(Cell(StatusGrid::kMessage), "");
    EXPECT_EQ(FileNames(), (std::vector<std::string>{c.filNavn ? "A=" : "A=<null>"}));
  }
}

TEST_F(FileNameLookupTest, NothingHappensWithoutSourceOrMachineKey) {
  struct Case {
    const char* what;
    std::string extraIni;  // replaces the ADO section and machine 1's section
  };
  const std::vector<Case> cases = {
      {"no Kilde", "[ADO]\n" + DbLine() + "[Maskin1]\nDBMaskin=M1\n"},
      {"no DBMaskin", "[ADO]\nKilde=CONNECTIONBUILDER\n" + DbLine() + "[Maskin1]\nNavn=FRES\n"},
      {"DBMaskin of another machine",
       "[ADO]\nKilde=CONNECTIONBUILDER\n" + DbLine() + "[Maskin2]\nDBMaskin=M1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(UseShop("M1", {{"A", "M1", "O4711.NC"}}));
    // The table from UseShop still holds an order, but this ini lacks the source, lacks the key,
    // or puts the key under another machine. In every case the look-up must neither run nor show a
    // box.
    UseIni(c.extraIni);
    PresetCells();
    RefreshFileNameCell(1, grid_);
    EXPECT_EQ(Cell(StatusGrid::kFileName), "O1000.NC");
    EXPECT_EQ(Cell(StatusGrid::kStatus), "Klar");
    EXPECT_EQ(Cell(StatusGrid::kMessage), "");
    // Read through the connection of a complete section.
    UseIni("[ADO]\nKilde=CONNECTIONBUILDER\n" + DbLine());
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"A=O4711.NC"}));
    EXPECT_TRUE(op_->boxes().empty());
  }
}

TEST_F(FileNameLookupTest, MachineNumbersAreBoundNotPasted) {
  struct Case {
    const char* what;
    const char* dbMaskin;
    std::vector<ShopRow> rows;
    std::string cell;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"a quote in the number",
       "O'BRIEN",
       {{"A", "O'BRIEN", "O1.NC"}, {"B", "M2", "O2.NC"}},
       "O1.NC",
       {"A=", "B=O2.NC"}},
      {"text that would widen a pasted condition",
       "X' OR 'A'='A",
       {{"A", "X' OR 'A'='A", "O1.NC"}, {"B", "M2", "O2.NC"}},
       "O1.NC",
       {"A=", "B=O2.NC"}},
  };
  // Each machine number is bound as a value, so only the row whose Nummer is literally that text
  // matches. Row B always keeps its name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(UseShop(c.dbMaskin, c.rows));
    PresetCells();
    RefreshFileNameCell(1, grid_);
    EXPECT_EQ(Cell(StatusGrid::kFileName), c.cell);
    EXPECT_EQ(Cell(StatusGrid::kStatus), "Klar");
    EXPECT_EQ(FileNames(), c.after);
  }
}

TEST_F(FileNameLookupTest, UnknownMachineIsReported) {
  // The pasted condition would have found machine M2's row.
  for (const char* dbMaskin : {"M9", "X' OR 'A'='A"}) {
    SCOPED_TRACE(dbMaskin);
    ASSERT_NO_FATAL_FAILURE(UseShop(dbMaskin, {{"B", "M2", "O2.NC"}}));
    PresetCells();
    // Neither key matches a row. The status cell reports a setup error, the message cell names the
    // key exactly as configured, and the file-name cell keeps its preset.
    RefreshFileNameCell(1, grid_);
    EXPECT_EQ(Cell(StatusGrid::kStatus), "Feil i DB-oppsett");
    EXPECT_EQ(Cell(StatusGrid::kMessage), std::string("Finner ikke maskin ") + dbMaskin);
    EXPECT_EQ(Cell(StatusGrid::kFileName), "O1000.NC");
    EXPECT_EQ(FileNames(), (std::vector<std::string>{"B=O2.NC"}));
  }
}

TEST_F(FileNameLookupTest, DatabaseFailuresShowInTheCells) {
  struct Case {
    const char* what;
    std::string ini;
  };
  const std::vector<Case> cases = {
      {"no machine table",
       "[ADO]\nKilde=CONNECTIONBUILDER\n" + DbLine() + "[Maskin1]\nDBMaskin=M1\n"},
      {"database that cannot be opened",
       "[ADO]\nKilde=CONNECTIONBUILDER\nDataBase=sqlite3://db=" + dir_.path() +
           "/mangler/helt/shop.db\n[Maskin1]\nDBMaskin=M1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No UseShop runs here, so the Maskiner table does not exist, or the database path cannot be
    // opened. Either failure is shown only in the status and message cells.
    UseIni(c.ini);
    PresetCells();
    RefreshFileNameCell(1, grid_);
    EXPECT_EQ(Cell(StatusGrid::kStatus), "DB Exception");
    EXPECT_FALSE(Cell(StatusGrid::kMessage).empty());
    EXPECT_EQ(Cell(StatusGrid::kFileName), "O1000.NC");
    // Reported in the cells only: no box on every look-up.
    EXPECT_TRUE(op_->boxes().empty());
  }
}

TEST_F(FileNameLookupTest, OrderThatCannotBeMarkedTakenIsNotHandedOut) {
  ASSERT_NO_FATAL_FAILURE(UseShop("M1", {{"A", "M1", "O4711.NC"}}));
  {
    DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
    DbCommand cmd = PrepareCommand(conn);
    // The trigger makes every update of Maskiner abort. The file name must then stay in the table
    // and never reach the cell, because marking the row as taken comes first.
    ASSERT_TRUE(
        cmd.Execute("create trigger laast before update on Maskiner "
                    "begin select raise(abort, 'tabellen er laast'); end"))
        << cmd.LastError();
  }
  PresetCells();
  RefreshFileNameCell(1, grid_);
  EXPECT_EQ(Cell(StatusGrid::kStatus), "DB Exception");
  EXPECT_NE(Cell(StatusGrid::kMessage).find("tabellen er laast"), std::string::npos)
      << Cell(StatusGrid::kMessage);
  EXPECT_EQ(Cell(StatusGrid::kFileName), "O1000.NC");
  EXPECT_EQ(FileNames(), (std::vector<std::string>{"A=O4711.NC"}));
}

}  // namespace
}  // namespace tavo
