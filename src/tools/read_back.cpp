/*
 * Reads a tool table sent back by a machine and stores its tools in the tool register.
 * ReadBackToolTable copies the received file over the register for the ORIGINAL dialect or when
 * ForInst is set. Otherwise it reads the file record by record, joins the lines of multi-line
 * entries, and hands each entry to a Reader. The Reader picks a parser by the protocol's dialect;
 * the parser finds number, length and radius, or X and Z, after fixed prefixes or columns and
 * stores a mill or lathe record. Reading stops at the first failed store; the Reader counts stores
 * and keeps the failure message.
 */
#include "tools/read_back.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/text_format.h"
#include "core/text_util.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

bool ValueChar(char c) {
  return c == '+' || c == ',' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// The value that starts at a 0-based position.
bool ValueAt(const std::string& line, std::size_t at, double& value) {
  // Takes the run of sign, comma, dot and digit characters from at, turns the first comma into a
  // dot, and from a minus after the first character keeps only the part that begins there; e.g.
  // "+12,5" reads 12.5 and "5-3" reads -3. value is left untouched on failure.
  std::string taken;
  for (std::size_t i = at; i < line.size() && ValueChar(line[i]); ++i)
    taken += line[i];
  if (std::size_t comma = taken.find(','); comma != std::string::npos) taken[comma] = '.';
  if (std::size_t minus = taken.find('-', 1); minus != std::string::npos)
    taken = taken.substr(minus);
  double v = 0;
  if (taken.empty() || !ParseRealText(taken, v)) return false;
  value = v;
  return true;
}

std::string WithoutBlanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// A tool number the register can hold, or nothing.
std::optional<std::int32_t> ToolNumber(double v) {
  // NaN fails the comparison as well, so it gives nothing, like any value that rounds outside
  // int32.
  double r = std::round(v);
  if (!(r >= std::numeric_limits<std::int32_t>::min() &&
        r <= std::numeric_limits<std::int32_t>::max()))
    return std::nullopt;
  return static_cast<std::int32_t>(r);
}

// Negative values and NaN give 0, and values above the type's maximum give that maximum, e.g. 300
// as uint8_t gives 255.
template <class Int>
Int Clamped(double v) {
  double r = std::round(v);
  if (!(r >= 0)) return 0;
  return r > std::numeric_limits<Int>::max() ? std::numeric_limits<Int>::max()
                                             : static_cast<Int>(r);
}

struct MillRule {
  const char* number;
  const char* radius;  // nullptr: no radius
  const char* length;
  // e.g. 0.0001 skips a line with L 0 and R 0.
  double minSum;  // |L| + |R| below this is not stored; 0: no test
};

struct LatheRule {
  const char* number;
  const char* x;
  const char* z;
  const char* nose;      // optional
  const char* position;  // optional
  double minSum;         // |X| + |Z| + |Rn| below this is not stored
};

enum class Prep { kNone, kBlanks };

// Holds the job and its protocol by reference, so the job must outlive the Reader.
class Reader {
 public:
  explicit Reader(const ReadBackJob& job) : job_(job), p_(job.protocol) {}

  // Handles one (joined) line; false when a store failed.
  bool Line(const std::string& raw);
  // Counts records written, not lines read.
  int stored = 0;
  std::string message;

 private:
  bool Mill(const std::string& line, const MillRule& rule);
  bool Lathe(const std::string& line, const LatheRule& rule);
  bool Pockets(const std::string& line);
  bool Siemens8M(const std::string& line);
  bool ToolT(const std::string& line, std::size_t shift);
  bool Fanuc15M(const std::string& line);
  bool Siemens880(const std::string& line);
  bool Store(MillToolRecord r);
  bool Store(LatheToolRecord r);
  // A mill tool with its length and radius; a tool number out of range
  // fails the read-back.
  bool StoreMill(double tool, double length, double radius);
  bool Failed() {
    message = kToolStoreFailed;
    return false;
  }
  // The radius of an existing tool, for the dialects that keep lengths and
  // radii under different offset numbers.
  bool SetRadiusOf(double tool, double radius);

  const ReadBackJob& job_;
  const ToolProtocol& p_;
  // The number of the last lathe record stored; only Siemens880 reads it, to pass over a tool's
  // second edge.
  std::optional<std::int32_t> lastStored_;
};

bool Reader::Store(MillToolRecord r) {
  // A number of 0 or below is passed over as success and not counted.
  if (r.number <= 0) return true;
  r.expired = p_.expireAfter ? 1 : 0;
  if (!StoreToolRecord(job_.registerFile, r)) return Failed();
  ++stored;
  return true;
}

bool Reader::Store(LatheToolRecord r) {
  if (r.number <= 0) return true;
  r.expired = p_.expireAfter ? 1 : 0;
  if (!StoreToolRecord(job_.registerFile, r)) return Failed();
  ++stored;
  lastStored_ = r.number;
  return true;
}

bool Reader::Mill(const std::string& line, const MillRule& rule) {
  double n = 0, l = 0, r = 0;
  // A line missing any required field is skipped, not failed.
  if (!ValueAfter(line, rule.number, n) || !ValueAfter(line, rule.length, l) ||
      (rule.radius && !ValueAfter(line, rule.radius, r)))
    return true;
  if (rule.minSum > 0 && std::fabs(l) + std::fabs(r) < rule.minSum) return true;
  return StoreMill(n, l, r);
}

bool Reader::StoreMill(double tool, double length, double radius) {
  auto number = ToolNumber(tool);
  if (!number) return Failed();
  MillToolRecord rec;
  rec.number = *number;
  rec.length = length;
  rec.radius = radius;
  return Store(rec);
}

bool Reader::Lathe(const std::string& line, const LatheRule& rule) {
  double n = 0, x = 0, z = 0;
  if (!ValueAfter(line, rule.number, n) || !ValueAfter(line, rule.x, x) ||
      !ValueAfter(line, rule.z, z))
    return true;
  LatheToolRecord rec;
  double v = 0;
  if (rule.nose && ValueAfter(line, rule.nose, v)) rec.noseRadius = v;
  if (rule.position && ValueAfter(line, rule.position, v))
    rec.cuttingPosition = Clamped<std::uint8_t>(v);
  // The minimum-sum test comes before the tool number check, so an empty entry with an unusable
  // number is skipped instead of failing the read-back.
  if (rule.minSum > 0 && std::fabs(x) + std::fabs(z) + std::fabs(rec.noseRadius) < rule.minSum)
    return true;
  auto number = ToolNumber(n);
  if (!number) return Failed();
  rec.number = *number;
  rec.x = x;
  rec.z = z;
  return Store(rec);
}

bool Reader::SetRadiusOf(double tool, double radius) {
  auto number = ToolNumber(tool);
  if (!number) return Failed();
  MillToolRecord rec;
  // Only an existing record is changed; the radius of a tool not yet in the register is dropped,
  // so its length entry must come first in the file.
  if (*number <= 0 || !GetToolRecord(job_.registerFile, *number, rec)) return true;
  rec.radius = radius;
  return Store(rec);
}

// FANUC6M, FANUCLENGDE: "P" offset number, "R" value; lengths up to Lommer,
// radii above.
bool Reader::Pockets(const std::string& raw) {
  const std::string line = WithoutBlanks(raw);
  double k = 0, v = 0;
  // Offset numbers above p_.limit are skipped, and values are divided by p_.mult before use.
  if (!ValueAfter(line, "P", k) || k > p_.limit || !ValueAfter(line, "R", v)) return true;
  v /= p_.mult;
  // e.g. with 40 pockets, P45 is the radius of tool 5, while P5 stores tool 5's length with radius
  // 0.
  if (k > p_.pockets) return SetRadiusOf(k - p_.pockets, v);
  return StoreMill(k, v, 0);
}

// SIEMENS8M: "G92 Dk D value", the same split of offset numbers.
bool Reader::Siemens8M(const std::string& raw) {
  const std::string line = WithoutBlanks(raw);
  // e.g. "G92 D12 D+3.5" becomes "G92D12D+3.5": the digits after the first D give k = 12, the next
  // character must be D again, and its value 3.5 follows.
  std::size_t d = line.find('D');
  if (d == std::string::npos) return true;
  std::size_t end = d + 1;
  while (end < line.size() && line[end] >= '0' && line[end] <= '9')
    ++end;
  double k = 0, v = 0;
  // end == d + 1 means no digit follows the first D, e.g. a sign alone, and the line is skipped.
  if (!ValueAt(line, d + 1, k) || end == d + 1 || k > p_.limit) return true;
  if (line.compare(end, 1, "D") != 0 || !ValueAt(line, end + 1, v)) return true;
  if (k > p_.pockets) return SetRadiusOf(k - p_.pockets, v);
  return StoreMill(k, v, 0);
}

// TOOL.T lines: number, name, length and radius at fixed columns.
bool Reader::ToolT(const std::string& line, std::size_t shift) {
  double n = 0, l = 0, r = 0;
  // The number is read at column 0, the length at 22 and the radius at 34; the Heidenhain 430
  // layout shifts every column by one.
  const std::size_t lengthAt = 22 + shift, radiusAt = 34 + shift;
  if (line.size() <= radiusAt || !ValueAt(line, 0, n) || !ValueAt(line, lengthAt, l) ||
      !ValueAt(line, radiusAt, r))
    return true;
  if (std::fabs(l) + std::fabs(r) < 0.001) return true;
  auto number = ToolNumber(n);
  if (!number) return Failed();
  if (*number <= 0) return true;
  MillToolRecord rec;
  rec.number = *number;
  rec.length = l;
  rec.radius = r;
  if (!Store(rec)) return false;
  std::string name = line.substr(5 + shift, 15);
  // An all-blank name gives npos + 1, which is 0, so the whole name is erased and it ends up
  // empty.
  name.erase(name.find_last_not_of(' ') + 1);
  MillNominalRecord nominal;
  // A nominal record is written only for a non-empty name and only when the tool has none yet; an
  // existing one is kept as it is.
  if (!name.empty() && !GetToolRecord(job_.nominalFile, *number, nominal)) {
    nominal = MillNominalRecord{};
    nominal.number = *number;
    nominal.name = name;
    nominal.flag117 = 0;
    if (!StoreToolRecord(job_.nominalFile, nominal)) return Failed();
  }
  return true;
}

// FANUC15M: four joined G10 lines per tool, L10 + L11 the length, L12 +
// L13 the radius.
bool Reader::Fanuc15M(const std::string& raw) {
  const std::string line = WithoutBlanks(raw);
  double n = 0;
  if (!ValueAfter(line, "P", n)) return true;
  auto number = ToolNumber(n);
  if (!number) return Failed();
  // e.g. tool 7 gives "007", so the parts are looked for as "L10P007R" and so on; a missing part
  // counts 0, so a two-line entry gets radius 0.
  const std::string nnn = ZeroPadInt(*number, 3);
  auto part = [&](const char* l) {
    double v = 0;
    ValueAfter(line, std::string(l) + "P" + nnn + "R", v);
    return v;
  };
  MillToolRecord rec;
  rec.number = *number;
  rec.length = part("L10") + part("L11");
  rec.radius = part("L12") + part("L13");
  return Store(rec);
}

// SIEMENS880: joined "D" lines with the parameters of one cutting edge; the
// second edge of a tool repeats its number and is passed over.
bool Reader::Siemens880(const std::string& line) {
  double n = 0, x = 0, z = 0;
  if (!ValueAfter(line, "P 0=", n) || !ValueAfter(line, "P 8=", x) || !ValueAfter(line, "P 9=", z))
    return true;
  auto number = ToolNumber(n);
  if (!number) return Failed();
  // An entry whose number equals the last stored lathe number is passed over.
  if (lastStored_ && *lastStored_ == *number) return true;
  LatheToolRecord rec;
  rec.number = *number;
  rec.x = x;
  rec.z = z;
  double v = 0;
  if (ValueAfter(line, "P 4=", v)) rec.noseRadius = v;
  if (ValueAfter(line, "P 1=", v)) rec.cuttingPosition = Clamped<std::uint8_t>(v);
  if (ValueAfter(line, "P14=", v)) rec.group = Clamped<std::uint8_t>(v);
  return Store(rec);
}

bool Reader::Line(const std::string& line) {
  switch (p_.dialect) {
    case ToolDialect::kMandelliTcase:
    case ToolDialect::kStandard:
    case ToolDialect::kMandelli:
    case ToolDialect::kSajo:
    case ToolDialect::kKtm:
      // A minSum of 0 means a tool with length and radius 0 is still stored.
      return Mill(line, {"T", "D", "L", 0});
    case ToolDialect::kHeidenhainSentral:
      // e.g. "T0 L50 R2" becomes "T100 L50 R2", so entry T0 is stored as tool 100.
      if (line.starts_with("T0 L")) return Mill("T100" + line.substr(2), {"T", "R", "L", 0.0001});
      return Mill(line, {"T", "R", "L", 0.0001});
    case ToolDialect::kFanuc:
    case ToolDialect::kFanucLengde:
      return Pockets(line);
    case ToolDialect::kSchiess:
    case ToolDialect::kHessApp:
    case ToolDialect::kHeynumat:
    case ToolDialect::kEmcoDrei:
      return Lathe(line, {"T", "X", "Z", "R", nullptr, 0});
    case ToolDialect::kSiemensFres: {
      double n = 0, l = 0, r = 0;
      if (!ValueAfter(line, "G92 D", n) || !ValueAfter(line, "P", r)) return true;
      // The length follows D+ or D-; a D- value is negated, so "D-12" gives -12.
      if (!ValueAfter(line, "D+", l)) {
        if (!ValueAfter(line, "D-", l)) return true;
        l = -l;
      }
      if (std::fabs(l) + std::fabs(r) < 0.0001) return true;
      return StoreMill(n, l, r);
    }
    case ToolDialect::kSiemensDrei:
    case ToolDialect::kSiemensDrei32:
      return Lathe(line, {"T", "X", "Z", "B", "A", 0.0001});
    case ToolDialect::kTraub:
      return Lathe(line, {"H", "X", "Z", "R", "P", 0});
    case ToolDialect::kTosnuc:
      return Mill(line, {"H", nullptr, "/", 0});
    case ToolDialect::kSiemens880Fres:
      return Mill(WithoutBlanks(line), {"P0=", "P4=", "P2=", 0});
    case ToolDialect::kEmcoFres:
      return Mill(line, {"T", "R", "Z", 0});
    case ToolDialect::kHeidenhain407:
    case ToolDialect::kHeidenhain426:
      return ToolT(line, 0);
    case ToolDialect::kHeidenhain430:
      return ToolT(line, 1);
    case ToolDialect::kPhilipsFres:
      return Mill(line, {"T", "R", "L", 0.0001});
    case ToolDialect::kEcs:
      return Mill(WithoutBlanks(line), {"T", "R", "L", 0});
    case ToolDialect::kFanuc15M:
      return Fanuc15M(line);
    case ToolDialect::kNum:
      return Mill(WithoutBlanks(line), {"D", "R", "L", 0});
    case ToolDialect::kSiemens8M:
      return Siemens8M(line);
    case ToolDialect::kFanucDrei:
      return Lathe(line, {"P", "X", "Z", "R", "Q", 0});
    case ToolDialect::kFanucLomme: {
      double n = 0, place = 0, r = 0, l = 0;
      if (!ValueAfter(line, "T", n) || !ValueAfter(line, "P", place) || !ValueAfter(line, "R", r) ||
          !ValueAfter(line, "K", l))
        return true;
      auto number = ToolNumber(n);
      if (!number) return Failed();
      MillToolRecord rec;
      rec.number = *number;
      // The place is clamped into 0..65535.
      rec.place = Clamped<std::uint16_t>(place);
      rec.radius = r;
      rec.length = l;
      return Store(rec);
    }
    case ToolDialect::kMazatrolMPlus:
      return Mill(line, {"G10L41T", "E", "H", 0});
    case ToolDialect::kSiemens880:
      return Siemens880(line);
    default:
      return true;  // no read-back for this dialect
  }
}

// How many lines after the first one a line is joined with, at the most.
int JoinedLines(ToolDialect dialect, const std::string& line) {
  // A SIEMENS880 D line takes one more line; a FANUC15M G10 line takes up to three more.
  if (dialect == ToolDialect::kSiemens880 && line.starts_with("D")) return 1;
  if (dialect == ToolDialect::kFanuc15M && line.find("G10") != std::string::npos) return 3;
  return 0;
}

// Whether a following line belongs to the same entry as the first. A
// FANUC15M tool has four G10 lines only when it is within ToolGrense, two
// (its length) otherwise: the lines of one tool share their P number, and a
// line of the next tool starts an entry of its own.
bool JoinsWith(ToolDialect dialect, const std::string& first, const std::string& next) {
  // Every other dialect joins whatever line follows; for FANUC15M, e.g. a line with P8 after a
  // first line with P7 starts a new entry.
  if (dialect != ToolDialect::kFanuc15M) return true;
  double a = 0, b = 0;
  return next.find("G10") != std::string::npos && ValueAfter(WithoutBlanks(first), "P", a) &&
         ValueAfter(WithoutBlanks(next), "P", b) && a == b;
}

bool CopyOver(const std::string& from, const std::string& to) {
  // The copy goes to a temporary file named with the process id beside the target and is then
  // renamed over it, so a failed copy leaves the register as it was; the temporary is removed on
  // either failure.
  const std::string temp = to + ".~" + std::to_string(::getpid());
  if (!HostFs::CopyFile(from, temp, false)) {
    HostFs::DeleteFile(temp);
    return false;
  }
  if (HostFs::Rename(temp, to, true)) return true;
  HostFs::DeleteFile(temp);
  return false;
}

}  // namespace

bool ValueAfter(const std::string& line, const std::string& prefix, double& value) {
  // Only the first occurrence of the prefix is tried; if no value follows it, later occurrences
  // are not searched.
  std::size_t at = line.find(prefix);
  if (prefix.empty() || at == std::string::npos) return false;
  return ValueAt(line, at + prefix.size(), value);
}

ReadBackResult ReadBackToolTable(const ReadBackJob& job) {
  ReadBackResult result;
  // A ForInst setting above 0 in the program section also copies the file instead of reading it.
  if (job.protocol.dialect == ToolDialect::kOriginal ||
      ReadIniInt(kProgramSection, "ForInst", 0) > 0) {
    result.ok = CopyOver(job.receivedFile, job.registerFile);
    if (!result.ok) result.message = kToolStoreFailed;
    return result;
  }
  TextFile text;
  bool ok = true;
  OpenTextRead(job.receivedFile, text, ok);
  if (!ok) {
    result.message = kToolStoreFailed;
    return result;
  }
  Reader reader(job);
  char carry = 0;
  bool stored = true;
  // A line read ahead that turned out to begin the next entry.
  std::optional<std::string> ahead;
  while (stored) {
    std::string line;
    if (ahead) {
      line = std::move(*ahead);
      ahead.reset();
    } else {
      bool more = true;
      ReadRecordLine(text, carry, line, more);
      if (!more) break;
    }
    // Each following line is compared with the entry's first line, not with the text joined so
    // far.
    const std::string first = line;
    for (int extra = JoinedLines(job.protocol.dialect, line); extra > 0; --extra) {
      std::string next;
      bool got = true;
      ReadRecordLine(text, carry, next, got);
      if (!got) break;
      if (!JoinsWith(job.protocol.dialect, first, next)) {
        // A line that does not join is kept and read as the start of the next entry, so it is not
        // lost.
        ahead = std::move(next);
        break;
      }
      line += next;
    }
    stored = reader.Line(line);
  }
  bool closed = true;
  CloseText(text, closed);
  result.stored = reader.stored;
  result.message = reader.message;
  // Success needs every store to have worked and the text to have been read without failure; an
  // empty message is then filled with kToolStoreFailed.
  result.ok = stored && !text.Failed();
  if (!result.ok && result.message.empty()) result.message = kToolStoreFailed;
  return result;
}

}  // namespace tavo
