#pragma once
// Ini files as the system reads and writes them: sections in square brackets
// and key=value lines; section and key names compared without regard to
// case; blanks around names and values dropped and one pair of enclosing
// double quotes removed from a value; values capped at 4095 characters; the
// first matching section and, in it, the first matching key count.
//
// Every call opens, reads and closes the file. Nothing is cached, so hand
// edits to a file take effect at the very next read, without a restart. A
// read holds a shared lock on the file and a write an exclusive one (open
// file description locks, which hold between threads of one process as well
// as between processes); a write goes to a temporary file beside the original
// that replaces it in one rename, so no reader ever sees half a file.
//
// Files are Windows-1252; a line that is valid UTF-8 with non-ASCII
// characters is converted on reading, and new text written into a UTF-8 file
// is written as UTF-8.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavo {

// A section heading or a key=value line of an ini file, with its line number
// (from 1); a key's value is as a read gets it (blanks and quotes dropped).
struct IniEntry {
  int line = 0;
  bool section = false;
  std::string name;
  std::string value;
};

class IniFile {
 public:
  static constexpr size_t kMaxValue = 4095;

  // The value of a key; false when the file cannot be read or the section or
  // key is missing (a line without "=" has no value).
  static bool Read(std::string_view file, std::string_view section, std::string_view key,
                   std::string& value);
  // True when the file has the section.
  static bool HasSection(std::string_view file, std::string_view section);
  // Every key=value pair of the first matching section, in file order.
  static bool ReadSection(std::string_view file, std::string_view section,
                          std::vector<std::pair<std::string, std::string>>& pairs);

  // The section headings and key lines of the whole file, in file order
  // (lines without "=" left out); false when the file cannot be read.
  static bool ReadEntries(std::string_view file, std::vector<IniEntry>& entries);

  // Sets key to value: an existing key keeps its line and gets the new value,
  // a new key goes at the end of its section; a missing section (or file) is
  // created. An empty key only makes sure the section exists. False when the
  // file cannot be written.
  static bool Write(std::string_view file, std::string_view section, std::string_view key,
                    std::string_view value);

  // The lookup of Read over text already in memory (for fuzzing and tests).
  static bool FindInText(std::string_view content, std::string_view section, std::string_view key,
                         std::string& value);
};

}  // namespace tavo
