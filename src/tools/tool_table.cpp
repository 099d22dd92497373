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

struct WriterRow {
  int protocol;
  Writer writer;
};

// Protocol number to writer. Protocols missing here have no writer yet and
// fail with a text.
constexpr WriterRow kWriters[] = {
    {1, WriteMillTable},          {2, WriteSiemens880Table},
    {19, WriteHeidenhainProgram}, {3, WriteHeidenhainCentralTable},
    {4, WriteFanucTable},         {5, WriteStandardTable},
    {6, WriteLatheTable},         {7, WriteLatheTable},
    {8, WriteLatheTable},         {9, WriteMillTable},
    {10, WriteMillTable},         {11, WriteMillTable},
    {12, WriteLatheTable},        {13, WriteLatheTable},
    {14, WriteLatheTable},        {15, WriteFanucTable},
    {16, WriteMillTable},         {17, WriteMillTable},
    {18, WriteSiemensMillTable},  {20, WriteLatheTable},
    {21, WriteMillTable},         {22, WriteToolTTable},
    {23, WriteToolTTable},        {24, WriteMillTable},
    {25, WriteMillTable},         {26, WriteLatheTable},
    {27, WriteMillTable},         {28, WriteToolTTable},
    {29, WriteFanucTable},        {30, WriteMillTable},
    {31, WriteSiemensMillTable},  {32, WriteLatheTable},
    {33, WriteFanucTable},        {34, WriteMillTable},
    {36, WriteSiemensMillTable},  {37, WriteLatheTable},
    {38, WriteSiemensTotalTable}, {39, WriteSiemensTotalTable},
    {40, WriteToolTTable},        {41, WriteSiemensMillTable},
    {42, WriteMillTable},
};

Writer FindWriter(int protocol) {
  for (const WriterRow& row : kWriters)
    if (row.protocol == protocol) return row.writer;
  return nullptr;
}

// A name beside the target that no other writer of this process or another
// one uses at the same time.
std::string TemporaryName(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".~" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace

ToolTableResult WriteToolTable(const ToolTableJob& job) {
  ToolTableResult result;
  const int protocol = job.protocol.number;
  if (protocol == 0) return result;
  if (protocol == 35) {
    // The machine's own table is sent as it was stored.
    result.ok = true;
    result.sendFile = job.registerFile;
    return result;
  }
  if (protocol == 19 && !HostFs::FileExists(job.registerFile)) {
    // Without measured tools the program goes as it is.
    result.ok = true;
    result.sendFile = job.programFile;
    return result;
  }
  Writer writer = FindWriter(protocol);
  if (!writer) {
    result.message = "Verkt\xF8yprotokoll " + job.protocol.name + " kan ikke skrives";
    return result;
  }
  std::string importMessage;
  ImportNominalFile(
      WithExtension(job.nominalFile, ReadIniUpper(kProgramSection, "NomMillExt", ".MIL")),
      &importMessage);

  const std::string temp = TemporaryName(job.tableFile);
  TextFile file;
  bool opened = true;
  OpenTextWrite(temp, file, opened);
  if (!opened) {
    result.message = "Kan ikke lage verkt\xF8ytabell " + HostFs::ShownPath(job.tableFile);
    return result;
  }
  TableOutput out(job, result, file);
  bool ok = writer(out);
  bool closed = true;
  CloseText(file, closed);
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
  if (!HostFs::FileExists(job.registerFile)) return true;  // an empty register
  for (bool more = FirstRecord(d, r); more && ok; more = NextRecord(d, r)) {
    result.sent.push_back(r);
    fn(r);
  }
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
  if (millNominalThere_ < 0) millNominalThere_ = HostFs::FileExists(file) ? 1 : 0;
  if (millNominalThere_ == 0) {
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
  e.noseRadius = e.nominal ? n.noseRadius : r.noseRadius;
  e.cuttingPosition = e.nominal ? n.cuttingPosition : fallbackPosition;
  return e;
}

}  // namespace tavo
