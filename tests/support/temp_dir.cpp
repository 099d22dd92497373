/*
 * Creates a uniquely named directory with mkdtemp under the system temporary directory and deletes
 * its whole tree on destruction. The helpers build paths inside it and read or write whole files
 * in binary mode.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavo::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tavo-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  // Plain concatenation: a name containing slashes gives a nested path, and the name is not
  // checked.
  return path_ + "/" + std::string(name);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::filesystem::path p = *this / name;
  // Creates missing parents, so "a/b/c.txt" can be written into a fresh directory.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return p.string();
}

std::string TempDir::Read(std::string_view name) const {
  return ReadFileBytes(*this / name);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that failed to open gives no characters, so the result is "".
  s << in.rdbuf();
  return s.str();
}

}  // namespace tavo::test
