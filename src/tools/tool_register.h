#pragma once
// Typed access to the tool and nominal registers: the register engine's get
// and store with the record codecs in between. A record whose values the
// register cannot hold (a real out of range) is never stored.

#include <cstdint>
#include <string>

#include "programs/register_file.h"
#include "tools/tool_records.h"

namespace tavo {

// The text shown and logged when tool data cannot be stored.
inline constexpr const char* kToolStoreFailed = "Feil ved lagring av verkt\xF8ydata";

template <class Record>
RegisterKind KindOf();
template <>
inline RegisterKind KindOf<MillToolRecord>() {
  return RegisterKind::kMillTool;
}
template <>
inline RegisterKind KindOf<LatheToolRecord>() {
  return RegisterKind::kLatheTool;
}
template <>
inline RegisterKind KindOf<TotalToolRecord>() {
  return RegisterKind::kTotalTool;
}
template <>
inline RegisterKind KindOf<MillNominalRecord>() {
  return RegisterKind::kMillNominal;
}
template <>
inline RegisterKind KindOf<LatheNominalRecord>() {
  return RegisterKind::kLatheNominal;
}

// The record of a tool; when it (or the file) is missing the result is false
// and the record is the kind's new-record default with key 0.
template <class Record>
bool GetToolRecord(const std::string& file, std::int32_t key, Record& out) {
  FilBesk d = SetupRegister(KindOf<Record>(), file);
  RegisterRecord bytes;
  bool found = GetRecord(d, key, bytes);
  out = Record::Decode(bytes);
  return found;
}

// Inserts or replaces the record (key above 0). False when the key is not
// above 0, a value cannot be held, or the register cannot be written.
template <class Record>
bool StoreToolRecord(const std::string& file, const Record& record) {
  RegisterRecord bytes;
  if (!record.Encode(bytes)) return false;
  FilBesk d = SetupRegister(KindOf<Record>(), file);
  return StoreRecord(d, bytes);
}

// The file name with its extension replaced (or added).
std::string WithExtension(const std::string& file, const std::string& ext);

// The kind of register a file is, from its extension and the extensions of
// [Program] (MillExt, TurnExt, ToolExt, NomMillExt, NomTurnExt); false for
// any other extension.
bool RegisterKindOfFile(const std::string& file, RegisterKind& kind);

}  // namespace tavo
