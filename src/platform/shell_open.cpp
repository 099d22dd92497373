/*
 * Starts a program file directly, or hands any other path to xdg-open, and returns without waiting
 * for it. A path counts as a program when stat finds a regular file and access grants execute.
 * Only then are the parameters split and each one converted from ANSI to UTF-8. The file and
 * directory names go through HostFs::ToHost. The child is started with posix_spawnp, changing into
 * the directory first when one is given, and a detached thread waits on it so it is reaped.
 */
#include "shell_open.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "core/host_fs.h"
#include "core/win1252.h"

extern char** environ;

namespace tavo {
namespace {

// Keeps the first 255 characters; a shorter text comes back whole.
std::string Limit(const std::string& s) {
  return s.substr(0, 255);
}

// Splits parameters at blanks, keeping double-quoted runs together.
std::vector<std::string> SplitParameters(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  bool quoted = false, any = false;
  // Runs of blanks give no empty entries, but a quoted empty run does. For example, a "b c" ""
  // yields a, then b c, then an empty string.
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (c == ' ' && !quoted) {
      if (any) out.push_back(current);
      current.clear();
      any = false;
    } else {
      current += c;
      any = true;
    }
  }
  if (any) out.push_back(current);
  return out;
}

}  // namespace

bool ShellOpen(const std::string& file, const std::string& parameters,
               const std::string& directory) {
  std::string host = HostFs::ToHost(Limit(file));
  struct stat st;
  bool executable =
      ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(host.c_str(), X_OK) == 0;
  std::vector<std::string> argv;
  if (executable) {
    argv.push_back(host);
    for (auto& p : SplitParameters(Limit(parameters)))
      argv.push_back(AnsiToUtf8(p));
  } else {
    argv = {"xdg-open", host};
  }
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string dir = directory.empty() ? std::string() : HostFs::ToHost(Limit(directory));
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid;
  // posix_spawnp searches PATH when args[0] has no slash, which is how a bare xdg-open is found.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  // Reap the child when it ends, so no zombie is left behind.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace tavo
