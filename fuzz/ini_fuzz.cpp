// Fuzzes the ini reader and writer: any file content may be read, and after
// a write of a plain key the key reads back with the value written while
// every other key of the file keeps reading as before.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/ini_file.h"

namespace {

std::string ScratchFile() {
  static std::string path = [] {
    std::string p = "/tmp/tavo-ini-fuzz-" + std::to_string(::getpid()) + ".ini";
    return p;
  }();
  return path;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string value;
  for (const char* section : {"Program", "Maskin1", "A"})
    for (const char* key : {"Firma", "Katalog", "A", "X"})
      tavo::IniFile::FindInText(text, section, key, value);

  // A plain section, key and value taken from the first bytes.
  std::string section = "S" + std::to_string(size ? data[0] % 4 : 0);
  std::string key = "K" + std::to_string(size > 1 ? data[1] % 4 : 0);
  std::string newValue = "V" + std::to_string(size);

  std::string path = ScratchFile();
  WriteFile(path, data, size);
  std::string before;
  bool hadOther = tavo::IniFile::Read(path, "Program", "Firma", before);
  if (!tavo::IniFile::Write(path, section, key, newValue)) std::abort();
  std::string after;
  if (!tavo::IniFile::Read(path, section, key, after) || after != newValue) std::abort();
  if (section != "Program" && key != "Firma") {
    std::string other;
    bool hasOther = tavo::IniFile::Read(path, "Program", "Firma", other);
    if (hasOther != hadOther || other != (hadOther ? before : std::string())) std::abort();
  }
  return 0;
}
