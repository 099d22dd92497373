/*
 * Writes a machine's tool table. WriteToolTable picks the writer of the protocol's dialect,
 * imports the mill nominal file, and lets the writer fill a temporary file through a TableOutput;
 * it renames that file over the target only when the output, the close and the rename all succeed.
 * TableOutput walks the tool register, adding each raw record to result.sent before passing it,
 * decoded for the mill and lathe helpers, to the writer. It looks up nominal records, checking
 * whether each nominal file exists only once per output. EdgeOf prefers a lathe nominal's nose
 * radius and cutting position over the tool register's values.
 */
#include "tools/tool_table.h"

#include <unistd.h>

#include <atomic>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "tools/nominal_data.h"
#include "tools/table_output.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using Writer = bool (*)(TableOutput&);

using D = ToolDialect;

struct WriterRow {
  ToolDialect dialect;
  Writer writer;
};

// Dialect to writer. Dialects missing here have no writer yet and fail
// with a text.
constexpr WriterRow kWriters[] = {
    {D::kMandelliTcase, WriteMillTable},
    {D::kSiemens880, WriteSiemens880Table},
    {D::kHeidenhain, WriteHeidenhainProgram},
    {D::kHeidenhainSentral, WriteHeidenhainCentralTable},
    {D::kFanuc, WriteFanucTable},
    {D::kStandard, WriteStandardTable},
    {D::kSchiess, WriteLatheTable},
    {D::kHessApp, WriteLatheTable},
    {D::kHeynumat, WriteLatheTable},
    {D::kMandelli, WriteMillTable},
    {D::kSajo, WriteMillTable},
    {D::kSiemensFres, WriteMillTable},
    {D::kSiemensDrei, WriteLatheTable},
    {D::kTraub, WriteLatheTable},
    {D::kSiemensDrei32, WriteLatheTable},
    {D::kFanucLengde, WriteFanucTable},
    {D::kKtm, WriteMillTable},
    {D::kTosnuc, WriteMillTable},
    {D::kSiemens880Fres, WriteSiemensMillTable},
    {D::kEmcoDrei, WriteLatheTable},
    {D::kEmcoFres, WriteMillTable},
    {D::kHeidenhain407, WriteToolTTable},
    {D::kHeidenhain426, WriteToolTTable},
    {D::kPhilipsFres, WriteMillTable},
    {D::kOkumaFres, WriteMillTable},
    {D::kOkumaDrei, WriteLatheTable},
    {D::kEcs, WriteMillTable},
    {D::kHeidenhain430, WriteToolTTable},
    {D::kFanuc15M, WriteFanucTable},
    {D::kNum, WriteMillTable},
    {D::kSiemens8M, WriteSiemensMillTable},
    {D::kFanucDrei, WriteLatheTable},
    {D::kFanucLomme, WriteFanucTable},
    {D::kMazatrolMPlus, WriteMillTable},
    {D::kSiemens800Fres, WriteSiemensMillTable},
    {D::kSiemens800Drei, WriteLatheTable},
    {D::kSiemens800, WriteSiemensTotalTable},
    {D::kSiemens840D, WriteSiemensTotalTable},
    {D::kHeidenhain415, WriteToolTTable},
    {D::kSiemens840DFres, WriteSiemensMillTable},
    {D::kDmg, WriteMillTable},
};

// This is a linear search: the first row for a dialect wins, and a dialect with no row gets
// nullptr.
Writer FindWriter(ToolDialect dialect) {
  for (const WriterRow& row : kWriters)
    if (row.dialect == dialect) return row.writer;
  return nullptr;
}

// A name beside the target that no other writer of this process or another
// one uses at the same time.
std::string TemporaryName(const std::string& target) {
  // The process id keeps processes apart and the atomic counter keeps calls within one process
  // apart. For example, the second call in process 100 for "T.TAB" gives "T.TAB.~100-2".
  static std::atomic<unsigned> counter{0};
  return target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

ToolTableResult WriteToolTable(const ToolTableJob& job) {
  ToolTableResult result;
  const ToolDialect dialect = job.protocol.dialect;
  // With no protocol the result stays not ok with an empty message and no file to send.
  if (dialect == D::kNone) return result;
  if (dialect == D::kOriginal) {
    // The machine's own table is sent as it was stored.
    result.ok = true;
    result.sendFile = job.registerFile;
    return result;
  }
  // This shortcut is taken only for the plain Heidenhain dialect; the other Heidenhain dialects go
  // on to their writers.
  if (dialect == D::kHeidenhain && !HostFs::FileExists(job.registerFile)) {
    // Without measured tools the program goes as it is.
    result.ok = true;
    result.sendFile = job.programFile;
    return result;
  }
  Writer writer = FindWriter(dialect);
  if (!writer) {
    result.message = "Verkt\xF8yprotokoll " + job.protocol.name + " kan ikke skrives";
    return result;
  }
  std::string importMessage;
  // The import's outcome is not checked; its message is shown only when writing the table left no
  // message of its own.
  ImportNominalFile(
      WithExtension(job.nominalFile, ReadIniUpper(kProgramSection, "NomMillExt", ".MIL")),
      &importMessage);

  const std::string temp = TemporaryName(job.tableFile);
  TextFile file;
  bool opened = true;
  // OpenTextWrite clears opened on failure; nothing has been written at that point, so there is no
  // temporary file to remove.
  OpenTextWrite(temp, file, opened);
  if (!opened) {
    result.message = "Kan ikke lage verkt\xF8ytabell " + HostFs::ShownPath(job.tableFile);
    return result;
  }
  TableOutput out(job, result, file);
  bool ok = writer(out);
  bool closed = true;
  CloseText(file, closed);
  // The writer's own return value becomes result.ok only once the file is in place. If out.ok, the
  // close or the rename fails, the temporary file is deleted, and any message the writer already
  // set is kept over the generic one.
  if (out.ok && closed && HostFs::Rename(temp, job.tableFile, true)) {
    result.ok = ok;
    result.sendFile = job.tableFile;
  } else {
    HostFs::DeleteFile(temp);
    result.ok = false;
    if (result.message.empty())
      result.message = "Kan ikke skrive verkt\xF8ytabell " + HostFs::ShownPath(job.tableFile);
  }
  if (result.message.empty()) result.message = importMessage;
  return result;
}

// ---- TableOutput ----

bool TableOutput::ForEach(RegisterKind kind, const std::function<void(const RegisterRecord&)>& fn) {
  FilBesk d = SetupRegister(kind, job.registerFile);
  RegisterRecord r;
  // A missing register counts as empty and as success, with nothing added to sent.
  if (!HostFs::FileExists(job.registerFile)) return true;  // an empty register
  // The walk stops early once out.ok turns false, for example after a failed write inside fn. Each
  // record is added to sent before fn runs, so the record whose callback failed is still listed.
  for (bool more = FirstRecord(d, r); more && ok; more = NextRecord(d, r)) {
    result.sent.push_back(r);
    fn(r);
  }
  // The result reports only read failures of the register; a failed output shows in out.ok
  // instead.
  return !d.failed;
}

bool TableOutput::ForEachMill(const std::function<void(const MillToolRecord&)>& fn) {
  return ForEach(RegisterKind::kMillTool,
                 [&](const RegisterRecord& r) { fn(MillToolRecord::Decode(r)); });
}

bool TableOutput::ForEachLathe(const std::function<void(const LatheToolRecord&)>& fn) {
  return ForEach(RegisterKind::kLatheTool,
                 [&](const RegisterRecord& r) { fn(LatheToolRecord::Decode(r)); });
}

std::string TableOutput::MillNominalFile() const {
  return WithExtension(job.nominalFile, ReadIniUpper(kProgramSection, "NomMillExt", ".MIL"));
}

std::string TableOutput::LatheNominalFile() const {
  return WithExtension(job.nominalFile, ReadIniUpper(kProgramSection, "NomTurnExt", ".TRN"));
}

bool TableOutput::MillNominal(int tool, MillNominalRecord& n) const {
  const std::string file = MillNominalFile();
  // A value of -1 means not yet checked. The first lookup caches whether the file exists, so a
  // file created later during the same output is not seen.
  if (millNominalThere_ < 0) millNominalThere_ = HostFs::FileExists(file) ? 1 : 0;
  if (millNominalThere_ == 0) {
    // A missing nominal file gives a default-built record and false, without opening the register.
    n = MillNominalRecord{};
    return false;
  }
  return GetToolRecord(file, tool, n);
}

bool TableOutput::LatheNominal(int tool, LatheNominalRecord& n) const {
  const std::string file = LatheNominalFile();
  if (latheNominalThere_ < 0) latheNominalThere_ = HostFs::FileExists(file) ? 1 : 0;
  if (latheNominalThere_ == 0) {
    n = LatheNominalRecord{};
    return false;
  }
  return GetToolRecord(file, tool, n);
}

LatheEdge EdgeOf(const TableOutput& out, const LatheToolRecord& r, int fallbackPosition) {
  LatheEdge e;
  LatheNominalRecord n;
  e.nominal = out.LatheNominal(r.number, n);
  // Without a nominal record, the tool's own nose radius is used, with the caller's fallback
  // position rather than the position stored in the tool record.
  e.noseRadius = e.nominal ? n.noseRadius : r.noseRadius;
  e.cuttingPosition = e.nominal ? n.cuttingPosition : fallbackPosition;
  return e;
}

}  // namespace tavo
