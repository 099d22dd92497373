#pragma once
// What every tool table writer shares: the output file, the walk over the
// tool register, the nominal look-ups and the values with offsets.

#include <functional>
#include <string>
#include <string_view>

#include "core/text_util.h"
#include "tools/tool_records.h"
#include "tools/tool_table.h"

namespace tavo {

class TableOutput {
 public:
  TableOutput(const ToolTableJob& job, ToolTableResult& result, TextFile& file)
      : job(job), result(result), file_(file) {}

  const ToolTableJob& job;
  ToolTableResult& result;
  bool ok = true;     // no write failed
  int toolLines = 0;  // tool lines written

  void Line(std::string_view text) { WriteTextLine(file_, text, ok); }
  void Raw(std::string_view text) { WriteTextRaw(file_, text, ok); }
  void ToolLine(std::string_view text) {
    Line(text);
    if (ok) ++toolLines;
  }
  // Filler lines "Tnn X0000.000 ..." from counter up to limit - 1.
  void Fillers(int limit, int& counter) { WriteFillerToolLines(file_, limit, counter, ok); }
  // ok and at least one tool line: the usual result of a writer.
  bool Written() const { return ok && toolLines > 0; }

  // Walks the job's tool register in key order while no write failed. Each
  // record read is kept as sent. False when the register could not be read.
  bool ForEach(RegisterKind kind, const std::function<void(const RegisterRecord&)>& fn);
  bool ForEachMill(const std::function<void(const MillToolRecord&)>& fn);
  bool ForEachLathe(const std::function<void(const LatheToolRecord&)>& fn);

  // The nominal records of a tool; false (default record) when missing.
  bool MillNominal(int tool, MillNominalRecord& n) const;
  bool LatheNominal(int tool, LatheNominalRecord& n) const;
  std::string MillNominalFile() const;
  std::string LatheNominalFile() const;

  double Lo() const { return job.lengthOffset; }
  double Ro() const { return job.radiusOffset; }
  const ToolProtocol& P() const { return job.protocol; }

 private:
  TextFile& file_;
  // Whether the nominal registers were there when the table began: a table
  // of a machine without nominal data does not look for it tool by tool.
  mutable int millNominalThere_ = -1, latheNominalThere_ = -1;
};

// One line of NUL bytes.
inline std::string Nuls(int n) {
  return std::string(static_cast<std::size_t>(n), '\0');
}

// The nose radius and cutting position of a lathe tool: from its lathe
// nominal record when there is one, else the record's radius and the
// fallback position.
struct LatheEdge {
  bool nominal = false;
  double noseRadius = 0;
  int cuttingPosition = 0;
};
LatheEdge EdgeOf(const TableOutput& out, const LatheToolRecord& r, int fallbackPosition);

// The writers of each family; each returns the writer's ok.
bool WriteStandardTable(TableOutput& out);
bool WriteMillTable(TableOutput& out);  // 1, 9, 10, 11, 16, 17, 21, 24, 25, 27, 30, 34, 42
bool WriteHeidenhainCentralTable(TableOutput& out);
bool WriteToolTTable(TableOutput& out);
bool WriteFanucTable(TableOutput& out);
bool WriteSiemensMillTable(TableOutput& out);
bool WriteSiemensTotalTable(TableOutput& out);
bool WriteLatheTable(TableOutput& out);
bool WriteSiemens880Table(TableOutput& out);
bool WriteHeidenhainProgram(TableOutput& out);

}  // namespace tavo
