/*
 * Keeps registry-style keys and named values as sections and entries of ini files, one file per
 * root. RootFile picks the file, and every other Registry call passes that file to IniFile.
 * ReadDriveMap merges the drive entries of both roots, and the personal integer settings live
 * under a key built from the program name, which a mutex guards.
 */
#include "registry.h"

#include <cstdlib>
#include <mutex>

#include "ini_file.h"
#include "path_text.h"
#include "text_format.h"
#include "win1252.h"

namespace tavo {
namespace {

std::mutex gNameMutex;
std::string gProgramName = "tavo";

// An unset variable and an empty one are treated alike.
std::string EnvDir(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string();
}

}  // namespace

std::string Registry::RootFile(Root root) {
  if (std::string dir = EnvDir("TAVO_REGISTRY_DIR"); !dir.empty())
    return dir + (root == Root::kLocalMachine ? "/machine.ini" : "/user.ini");
  if (root == Root::kLocalMachine) return "/etc/tavo/registry.ini";
  std::string config = EnvDir("XDG_CONFIG_HOME");
  // Fallback order is XDG_CONFIG_HOME, then HOME/.config, then /tmp; with HOME=/home/op alone the
  // file is /home/op/.config/tavo/registry.ini.
  if (config.empty()) config = EnvDir("HOME").empty() ? "/tmp" : EnvDir("HOME") + "/.config";
  return config + "/tavo/registry.ini";
}

bool Registry::OpenKey(Root root, std::string_view key) {
  return IniFile::HasSection(RootFile(root), key);
}

bool Registry::CreateKey(Root root, std::string_view key) {
  std::string file = RootFile(root);
  if (IniFile::HasSection(file, key)) return true;
  // The file's directory is created first, then an entry with an empty name and value is written
  // under the key.
  return HostFs::ForceDirectories(ExtractFilePath(file)) && IniFile::Write(file, key, "", "");
}

bool Registry::ReadString(Root root, std::string_view key, std::string_view name,
                          std::string& value) {
  return IniFile::Read(RootFile(root), key, name, value);
}

bool Registry::WriteString(Root root, std::string_view key, std::string_view name,
                           std::string_view value) {
  // The value is written only when the key exists or could be created.
  return CreateKey(root, key) && IniFile::Write(RootFile(root), key, name, value);
}

HostFs::DriveMap Registry::ReadDriveMap() {
  HostFs::DriveMap map;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The machine root is read before the user root. Each entry first removes any earlier one of the
  // same name, ignoring case, so a user entry overrides a machine entry and a later duplicate in
  // one file beats an earlier one.
  for (Root root : {Root::kLocalMachine, Root::kCurrentUser}) {
    IniFile::ReadSection(RootFile(root), "Stasjoner", pairs);
    for (auto& entry : pairs) {
      std::erase_if(map, [&](const auto& e) { return SameText(e.first, entry.first); });
      map.push_back(entry);
    }
  }
  return map;
}

namespace {

std::string PersonalKey() {
  return std::string(Registry::kTavoKey) + "\\Personal\\" + ProgramName();
}

}  // namespace

int ReadPersonalInt(std::string_view name, int defaultValue) {
  std::string key = PersonalKey(), text;
  // Reading also creates the personal key and its file.
  Registry::CreateKey(Registry::Root::kCurrentUser, key);
  int value;
  // A missing value and text that does not parse as an integer both give defaultValue.
  if (!Registry::ReadString(Registry::Root::kCurrentUser, key, name, text) ||
      !ParseIntText(text, value))
    return defaultValue;
  return value;
}

void WritePersonalInt(std::string_view name, int value) {
  Registry::WriteString(Registry::Root::kCurrentUser, PersonalKey(), name, std::to_string(value));
}

std::string ProgramName() {
  std::lock_guard lock(gNameMutex);
  // A copy is returned, so callers never hold the shared string outside the lock.
  return gProgramName;
}

void SetProgramName(std::string_view name) {
  std::lock_guard lock(gNameMutex);
  gProgramName = name;
}

}  // namespace tavo
