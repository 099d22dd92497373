/*
 * Reads one line per call, a character at a time, ending it at CR, LF or the end of the file.
 */
#include "programs/file_format_lines.h"

namespace tavo {

SourceLines::Status SourceLines::Next(std::string& line) {
  line.clear();
  char c = 0;
  if (!file_.Get(c)) return file_.Failed() ? Status::kError : Status::kEnd;
  for (;;) {
    if (c == '\n') return Status::kLine;
    if (c == '\r') {
      char next = 0;
      // CR LF counts as one line end; without this the LF would give an extra empty line.
      if (file_.Peek(next) && next == '\n') file_.Get(next);
      return file_.Failed() ? Status::kError : Status::kLine;
    }
    if (line.size() >= kMaxSourceLine) return Status::kTooLong;
    line.push_back(c);
    if (!file_.Get(c)) return file_.Failed() ? Status::kError : Status::kLine;
  }
}

}  // namespace tavo
