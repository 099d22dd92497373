#pragma once
// Reading a text file line by line for the converters of this layer. Lines
// end at CR LF, LF or CR; a last line without a line end is a line as well.
// No line may be longer than kMaxSourceLine characters: a longer one stops
// the reading with its own status, so that a file that is not a program text
// (or is damaged) is refused instead of being held in memory or cut apart.

#include <cstddef>
#include <string>

#include "core/text_util.h"

namespace tavo {

inline constexpr std::size_t kMaxSourceLine = 64 * 1024;

class SourceLines {
 public:
  enum class Status { kLine, kEnd, kTooLong, kError };

  // The file must be open for reading; it stays owned by the caller.
  explicit SourceLines(TextFile& file) : file_(file) {}

  // The next line without its line end. kEnd when the file holds no more,
  // kError on an I/O error, kTooLong when a line exceeds kMaxSourceLine.
  Status Next(std::string& line);

 private:
  TextFile& file_;
};

}  // namespace tavo
