#pragma once
// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.

#include <string>
#include <string_view>

namespace tavo::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Host path of the directory, without a trailing slash.
  const std::string& path() const { return path_; }
  // Host path of a name inside the directory.
  std::string operator/(std::string_view name) const;

  // Writes a file (creating parent directories); returns its host path.
  std::string Write(std::string_view name, std::string_view content) const;
  // Whole content of a file inside the directory ("" when missing).
  std::string Read(std::string_view name) const;

 private:
  std::string path_;
};

// Whole content of a file at a host path ("" when missing).
std::string ReadFileBytes(const std::string& path);

}  // namespace tavo::test
