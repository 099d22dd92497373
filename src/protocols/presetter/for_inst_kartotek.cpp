/*
 * Rebuilds a nominal tool register from the shop's tool database. RewriteNominalRegister selects
 * the tools whose Operasjon the Maskiner table lists for the machine key. EncodeRow turns each row
 * into a mill or lathe nominal record; the records are gathered in key order and written through
 * an atomic file that is committed only after every record is written. DatabasePresetterChannel
 * tests the connection when built and runs the rewrite from PrepareNominal, using the system's
 * DBMaskin setting as the key.
 */
#include "protocols/presetter/for_inst_kartotek.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/shared_routines.h"
#include "db/database.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// Section of the main ini file holding the database connection.
constexpr const char* kDbSection = "ADO";
// More tools than any shop keeps for one machine: a query that returns more
// is not taken as a register.
constexpr std::size_t kMaxNominalRows = 100000;

bool EncodeRow(const DbQuery& row, std::int32_t number, bool milling, RegisterRecord& bytes) {
  const double lMin = row.AsReal("LMin"), lMax = row.AsReal("LMax");
  const double dMin = row.AsReal("DMin"), dMax = row.AsReal("DMax");
  if (milling) {
    MillNominalRecord r;
    r.number = number;
    r.name = row.AsString("Navn");
    r.lengthMin = lMin;
    r.lengthMax = lMax;
    r.radiusMin = dMin;
    r.radiusMax = dMax;
    r.readTwice = row.AsInt("Les2") == 1 ? 1 : 0;
    return r.Encode(bytes);
  }
  LatheNominalRecord r;
  r.number = number;
  r.name = row.AsString("Navn");
  r.x = row.AsReal("D");
  r.z = row.AsReal("L");
  // Lathe records keep one tolerance, half the wider band: LMin 99.9, LMax 100.1, DMin 9.95, DMax
  // 10.05 give max(0.2, 0.1) / 2 = 0.1.
  r.tolerance = std::max(lMax - lMin, dMax - dMin) / 2;
  return r.Encode(bytes);
}

}  // namespace

bool RewriteNominalRegister(const std::string& machineKey, bool milling,
                            const std::string& nominalFile, std::string& message) {
  // Only tools with a positive Nummer are selected, ordered by Nummer.
  DbQuery query = PrepareQuery(
      Conf().iniFileName, kDbSection,
      "Select Nummer, Navn, L, LMin, LMax, D, DMin, DMax, Les2 From Tools Where Nummer > 0 And "
      "Operasjon IN (Select ToolOperasjon From Maskiner Where Nummer = :maskin) Order By 1");
  query.Bind("maskin", machineKey);
  if (!query.Open()) {
    message = "Kan ikke lese verkt\xF8ykartoteket: " + query.LastError();
    return false;
  }
  // Sorted by key, one record a key, as the register keeps them.
  std::map<std::int32_t, RegisterRecord> records;
  for (; !query.Eof(); query.Next()) {
    // A number read as -1 fails the range check, which also keeps every key within int32.
    const long long number = query.AsInt("Nummer", -1);
    if (number <= 0 || number > std::numeric_limits<std::int32_t>::max()) {
      message = "Ugyldig verkt\xF8ynummer i verkt\xF8ykartoteket: " + query.AsString("Nummer");
      return false;
    }
    RegisterRecord bytes;
    if (!EncodeRow(query, static_cast<std::int32_t>(number), milling, bytes)) {
      message =
          "Ugyldige m\xE5l for verkt\xF8y " + std::to_string(number) + " i verkt\xF8ykartoteket";
      return false;
    }
    // A number listed twice keeps its last row, since map assignment replaces the earlier one.
    records[static_cast<std::int32_t>(number)] = std::move(bytes);
    // Checked after insertion, so the rewrite fails once one row beyond kMaxNominalRows is held.
    if (records.size() > kMaxNominalRows) {
      message = "For mange verkt\xF8y i verkt\xF8ykartoteket";
      return false;
    }
  }
  // An error that ended the loop early is caught here, so a partly read query never replaces the
  // register.
  if (!query.LastError().empty()) {
    message = "Kan ikke lese verkt\xF8ykartoteket: " + query.LastError();
    return false;
  }
  query.Close();

  // Readers of the old register keep reading it until they close; the next
  // open finds the new one whole.
  AtomicFile out;
  // An empty result still opens, writes nothing and commits, leaving an empty register.
  bool ok = out.Open(nominalFile);
  for (const auto& [key, bytes] : records) {
    if (!ok) break;
    ok = out.Write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  // A failed open or write skips the commit, so the old register stays.
  if (!ok || !out.Commit()) {
    message = std::string(kToolStoreFailed) + ": " + nominalFile;
    return false;
  }
  return true;
}

DatabasePresetterChannel::DatabasePresetterChannel(int machine, ChannelLinks links,
                                                   std::string section)
    : PresetterChannel(machine, std::move(links), std::move(section)) {
  // The probe only tests the connection; a failure shows a warning and the channel is still built.
  DbQuery probe =
      PrepareQuery(Conf().iniFileName, kDbSection, "Select * From Tools Where Kode = 0");
  if (!probe.Open()) ShowWarning("Teste databaseforbindelse", probe.LastError());
}

void DatabasePresetterChannel::PrepareNominal(bool milling, int system,
                                              const std::string& nominalFile) {
  // Each system has its own machine key setting; without it, or without a nominal file, the
  // register is left untouched.
  const std::string key = ctx_.Settings().Upper("DBMaskin" + std::to_string(system));
  if (key.empty() || nominalFile.empty()) return;
  std::string message;
  // A database that cannot be read leaves the register as it was; the check
  // then runs against what it holds.
  if (!RewriteNominalRegister(key, milling, nominalFile, message))
    ctx_.ReportStatusNow(StatusGrid::kMessage, message);
}

}  // namespace tavo
