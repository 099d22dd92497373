#pragma once
// The next program of a machine from the shop database: the machine table
// (Maskiner: Kode, Nummer, FilNavn) names the file a machine is to run next.
// Channels reach this through ChannelLinks::refreshFileName before they read
// their file-name cell.

#include "channels/base/status_grid.h"

namespace tavo {

// Looks the machine's DBMaskin (upper-cased) up in the table Maskiner of the
// database in section ADO of the main ini file. Nothing happens without
// Kilde in ADO or without DBMaskin. A row with a file name puts it into the
// machine's file-name cell and clears it in the database (the order is
// taken); a row without one changes nothing. No row: status "Feil i
// DB-oppsett", message "Finner ikke maskin " + DBMaskin. A failing database:
// status "DB Exception", message the error text.
// Runs on the UI thread; the values reach the database as bound parameters.
void RefreshFileNameCell(int machine, StatusGrid& grid);

}  // namespace tavo
