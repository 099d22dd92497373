#include "tools/sent_records.h"

#include <cstring>
#include <set>

namespace tavo {
namespace {

// Orders records by length, then bytes. (The standard ordering of vectors
// gives the same set; this one keeps GCC 12's optimiser from warning about
// a memcmp bound it cannot prove.)
struct RecordLess {
  bool operator()(const RegisterRecord& a, const RegisterRecord& b) const {
    if (a.size() != b.size()) return a.size() < b.size();
    return a.empty() ? false : std::memcmp(a.data(), b.data(), a.size()) < 0;
  }
};
using RecordSet = std::set<RegisterRecord, RecordLess>;

}  // namespace

std::size_t ExpiredFlagOffset(RegisterKind kind) {
  return kind == RegisterKind::kTotalTool ? 93 : kExpiredFlagOffset;
}

bool ExpireSent(RegisterKind kind, const std::string& file,
                const std::vector<RegisterRecord>& sent) {
  FilBesk d = SetupRegister(kind, file);
  if (OpenRegister(d, RegisterMode::kModify) != kRegisterOk) return false;
  const RecordSet table(sent.begin(), sent.end());
  const std::size_t flag = ExpiredFlagOffset(kind);
  bool ok = true;
  RegisterRecord r;
  for (std::int64_t i = 0; ok && ReadRecord(d, i, r); ++i) {
    if (r[flag] != 0 || !table.contains(r)) continue;
    r[flag] = 1;
    ok = WriteRecord(d, i, r);
  }
  ok = ok && !d.failed;
  CloseRegister(d);
  return ok;
}

bool DeleteSent(RegisterKind kind, const std::string& file,
                const std::vector<RegisterRecord>& sent) {
  FilBesk d = SetupRegister(kind, file);
  if (OpenRegister(d, RegisterMode::kModify) != kRegisterOk) return false;
  const RecordSet table(sent.begin(), sent.end());
  bool ok = true;
  std::int64_t kept = 0;
  RegisterRecord r;
  for (std::int64_t i = 0; ok && ReadRecord(d, i, r); ++i) {
    if (table.contains(r)) continue;
    if (kept != i) ok = WriteRecord(d, kept, r);
    ++kept;
  }
  ok = ok && !d.failed && TruncateRegister(d, kept);
  // An empty register is deleted by the close, under the lock.
  CloseRegister(d);
  return ok;
}

}  // namespace tavo
