// SIEMENS880: a complete tool offset program built around the machine's
// current program: the program itself, then the offsets (two cutting edges
// per tool) of every tool the program calls, in blocks of 100 offsets.

#include <algorithm>
#include <set>

#include "core/host_fs.h"
#include "core/pascal_string.h"
#include "core/text_format.h"
#include "tools/record_fields.h"
#include "tools/table_output.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// A block holds offsets D1 to D100; fill pads each block up to this count.
constexpr int kOffsetsPerBlock = 100;
// At most 100 distinct tool numbers are taken from the program.
constexpr std::size_t kMaxTools = 100;

// The tool number after "R10=" in a line, when it stands before any "(".
bool ToolCall(const std::string& line, int& number) {
  // Pos is 1-based and 0 when absent; in "N10 R10=12" it gives 5, and index at + 3 = 8 is the
  // first character after "=".
  std::size_t at = Pos("R10=", line);
  std::size_t comment = Pos("(", line);
  if (at == 0 || (comment != 0 && comment < at)) return false;
  std::string digits;
  for (std::size_t i = at + 3; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
    digits += line[i];
  int v = 0;
  // A call with no digits, or to tool 0, is not a tool call.
  if (digits.empty() || !ParseIntText(digits, v) || v == 0) return false;
  number = v;
  return true;
}

struct Edge {
  int position;
  double z, x, nose;
};

// One offset line: "D" + k and twenty parameters, without blanks.
std::string OffsetLine(int k, int tool, const Edge& e, const LatheNominalRecord& n, int group) {
  auto i = [](double v) { return FormatRealPadded(0, 0, v); };
  auto r = [](double v) { return FormatRealPadded(0, 3, v); };
  // P11, P12, P14 and P15 are 999 when word64 is nonzero, else 0.
  const double limit = n.word64 != 0 ? 999 : 0;
  // P1 becomes 1 when the edge's position is 0; P8 and P9 repeat z and x.
  const double values[20] = {static_cast<double>(tool),
                             static_cast<double>(e.position == 0 ? 1 : e.position),
                             e.z,
                             e.x,
                             e.nose,
                             0,
                             0,
                             0,
                             e.z,
                             e.x,
                             static_cast<double>(n.word64),
                             limit,
                             limit,
                             static_cast<double>(group),
                             limit,
                             limit,
                             GetReal48(n.raw, 66),
                             GetReal48(n.raw, 72),
                             static_cast<double>(n.byte78),
                             0};
  // Marks the values written with three decimals; the others are written with none.
  static constexpr bool kReal[20] = {false, false, true, true,  true,  true,  true,
                                     true,  true,  true, false, false, false, false,
                                     false, false, true, true,  false, false};
  std::string line = "D" + IntText(k);
  for (int p = 0; p < 20; ++p)
    line += "P" + IntText(p) + "=" + (kReal[p] ? r(values[p]) : i(values[p]));
  return line;
}

}  // namespace

bool WriteSiemens880Table(TableOutput& out) {
  const ToolProtocol& p = out.P();
  TextFile program;
  bool opened = true;
  OpenTextRead(out.job.programFile, program, opened);
  // Without the program the table is a short fixed program with no offsets, and the result is
  // out.ok alone.
  if (!opened) {
    for (const char* line : {"%RPA0", "R900=3", "R905=7", "M02", "$"})
      out.Line(line);
    return out.ok;
  }
  for (const char* line : {"%CLF", "SPF 100,499", "MPF 1,9499", "M30", "", ""})
    out.Line(line);
  std::set<int> calls;
  std::string line;
  for (bool more = true; more && out.ok;) {
    ReadTextLine(program, line, more);
    if (!more) break;
    // Lines holding '#' are left out of the table but are still searched for tool calls.
    if (line.find('#') == std::string::npos) out.Line(line);
    int n = 0;
    // The set keeps each number once and in ascending order; the size check stops collecting once
    // 100 distinct numbers are held.
    if (calls.size() < kMaxTools && ToolCall(line, n)) calls.insert(n);
  }
  bool closed = true;
  CloseText(program, closed);
  // A toolDiv of 0 or less counts as 1; dividing can merge calls, so with 100 the calls 1201 and
  // 1205 both become tool 12, listed twice.
  const int div = out.job.toolDiv > 0 ? out.job.toolDiv : 1;
  std::vector<int> tools;
  for (int n : calls)
    tools.push_back(n / div);

  if (!tools.empty()) {
    out.Line("");
    out.Line("");
    out.Line("%TOA1");
    int k = 0;
    // Offset lines after the last tool fill the block to 100; a block
    // already past 100 is not filled.
    auto fill = [&](const LatheNominalRecord& n, int group) {
      const Edge none{n.cuttingPosition, GetReal48(n.raw, 26), GetReal48(n.raw, 32), n.noseRadius};
      while (out.ok && k < kOffsetsPerBlock)
        out.Line(OffsetLine(++k, 0, none, n, group));
    };
    for (std::size_t t = 0; t < tools.size() && out.ok; ++t) {
      const int m = tools[t];
      LatheNominalRecord n;
      // Only a tool with a lathe nominal record gets offsets and advances k; a measured record
      // found for it is kept as sent.
      bool nominal = out.LatheNominal(m, n);
      LatheToolRecord r;
      const bool measured = GetToolRecord(out.job.registerFile, m, r);
      // The group is the measured record's when there is one, else the nominal's word64.
      const int group = measured ? r.group : n.word64;
      if (nominal) {
        if (measured) out.result.sent.push_back(r.raw);
        const Edge first{n.cuttingPosition, GetReal48(n.raw, 26), GetReal48(n.raw, 32),
                         n.noseRadius};
        const Edge second{n.cuttingPosition2, GetReal48(n.raw, 38), GetReal48(n.raw, 44),
                          n.noseRadius2};
        out.ToolLine(OffsetLine(++k, m, first, n, group));
        // The second edge is a plain line, so each tool adds one to toolLines.
        out.Line(OffsetLine(++k, m, second, n, group));
      }
      // Tools are ascending, so this happens at most once: at the step from below p.limit to
      // p.limit or above, the first block is filled, k restarts and the rest go into %TOA2.
      if (t + 1 < tools.size() && m < p.limit && tools[t + 1] >= p.limit) {
        LatheNominalRecord blank = LatheNominalRecord::Decode({});
        fill(blank, LatheToolRecord{}.group);
        k = 0;
        for (const char* l : {"M02", "", "", "%TOA2"})
          out.Line(l);
      }
    }
    // The last filler record has word64 and byte78 zeroed and is encoded and decoded again, so it
    // holds what those bytes read back as; it is filled with group 0.
    LatheNominalRecord blank = LatheNominalRecord::Decode({});
    blank.word64 = 0;
    blank.byte78 = 0;
    RegisterRecord bytes;
    blank.Encode(bytes);
    blank = LatheNominalRecord::Decode(bytes);
    fill(blank, 0);
    out.Line("M02");
  }
  // The closing $ is written raw, not as a line, and success is out.ok, so a program without tool
  // calls still succeeds.
  out.Raw("$");
  return out.ok;
}

}  // namespace tavo
