#include "engine/file_name_lookup.h"

#include <string>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/win1252.h"
#include "db/database.h"

namespace tavo {
namespace {

constexpr const char* kSection = "ADO";

void ShowDbError(int machine, StatusGrid& grid, const std::string& error) {
  grid.SetCell(machine, StatusGrid::kStatus, "DB Exception");
  grid.SetCell(machine, StatusGrid::kMessage, error);
}

}  // namespace

void RefreshFileNameCell(int machine, StatusGrid& grid) {
  const std::string& iniFile = Conf().iniFileName;
  if (ReadDatabaseSettings(iniFile, kSection).kilde.empty()) return;
  const std::string dbMachine = ReadIniUpper(MachineSection(machine), "DBMaskin", "");
  if (dbMachine.empty()) return;

  // The query has a connection of its own: a database that cannot be reached
  // is reported in the machine's cells, not in a box on every look-up.
  DbQuery query = PrepareQuery(iniFile, kSection,
                               "Select Kode, Nummer, FilNavn From Maskiner Where Nummer = :nr");
  query.Bind("nr", dbMachine);
  if (!query.Open()) return ShowDbError(machine, grid, query.LastError());
  bool found = false;
  std::string number;
  std::string fileName;
  for (; !query.Eof(); query.Next()) {
    if (SameText(query.AsString("Nummer"), dbMachine)) {
      found = true;
      number = query.AsString("Nummer");
      fileName = query.AsString("FilNavn");
      break;
    }
  }
  if (!query.LastError().empty()) return ShowDbError(machine, grid, query.LastError());
  // The reading cursor goes before the row is written (a file database
  // would otherwise stay locked against the update).
  query.Close();

  if (!found) {
    grid.SetCell(machine, StatusGrid::kStatus, "Feil i DB-oppsett");
    grid.SetCell(machine, StatusGrid::kMessage, "Finner ikke maskin " + dbMachine);
    return;
  }
  if (fileName.empty()) return;

  // The order is taken: only once the database says so does the file go to
  // the cell, so that a failed update cannot hand the same order out twice.
  DbConnection connection = OpenConnection(iniFile, kSection);
  if (!connection.IsOpen()) return ShowDbError(machine, grid, connection.LastError());
  DbCommand command = PrepareCommand(connection);
  command.Bind("nr", number);
  if (!command.Execute("update Maskiner set FilNavn = '' where Nummer = :nr"))
    return ShowDbError(machine, grid, command.LastError());
  grid.SetCell(machine, StatusGrid::kFileName, fileName);
}

}  // namespace tavo
