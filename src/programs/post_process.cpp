/*
 * Turns the EtterBehandling setting into a post-processing kind and, for PROSJEKTOR, copies a
 * received file to a target with each pair of lines joined. ReadPostProcess warns on unknown
 * values and falls back to none. PostProcessFile refuses identical source and target paths,
 * streams the source through JoinPairs, and counts a close failure on the target as a failure.
 */
#include "programs/post_process.h"

#include <string>

#include "core/config.h"
#include "core/host_fs.h"
#include "core/shared_routines.h"
#include "core/text_util.h"
#include "programs/file_format_lines.h"

namespace tavo {
namespace {

// Joins the lines in pairs; false on any failure.
bool JoinPairs(TextFile& in, TextFile& out, bool& wrote) {
  SourceLines lines(in);
  std::string first, second;
  for (;;) {
    SourceLines::Status status = lines.Next(first);
    if (status == SourceLines::Status::kEnd) return true;
    if (status != SourceLines::Status::kLine) return false;
    // For an odd last line the second read gives kEnd, so first is written alone: three lines give
    // "12" and "3".
    status = lines.Next(second);
    if (status == SourceLines::Status::kLine)
      first += second;
    else if (status != SourceLines::Status::kEnd)
      return false;
    // Each output line ends in CRLF, whatever ending the source had.
    first += "\r\n";
    if (!out.Write(first)) return false;
    wrote = true;
    if (status == SourceLines::Status::kEnd) return true;
  }
}

}  // namespace

bool ParsePostProcess(std::string_view value, PostProcess& kind) {
  kind = PostProcess::kNone;
  if (value.empty() || value == "INGEN") return true;
  if (value != "PROSJEKTOR") return false;
  kind = PostProcess::kProsjektor;
  return true;
}

PostProcess ReadPostProcess(std::string_view section) {
  std::string value = ReadIniUpper(section, "EtterBehandling", "Ingen");
  PostProcess kind = PostProcess::kNone;
  if (!ParsePostProcess(value, kind))
    ShowWarning(std::string(section), "Ugyldig etterbehandling: " + value);
  return kind;
}

bool PostProcessFile(PostProcess kind, std::string_view source, std::string_view target) {
  if (kind != PostProcess::kProsjektor) return false;
  // Creating the target would destroy the received data.
  if (HostFs::ToHost(source) == HostFs::ToHost(target)) return false;
  TextFile in;
  if (!in.OpenRead(source)) return false;
  TextFile out;
  if (!out.OpenWrite(target)) return false;
  bool wrote = false;
  bool ok = JoinPairs(in, out, wrote);
  in.Close();
  if (!out.Close()) ok = false;
  // An empty source leaves an empty target behind, yet still returns false.
  return ok && wrote;
}

}  // namespace tavo
