/*
 * Spawns child processes for tests with posix_spawn. RunProcess connects standard input, output
 * and error to pipes and feeds the input from a separate thread. Meanwhile the calling thread
 * polls both output pipes until they close or the deadline passes, then reaps the child.
 * BackgroundProcess sends output and errors to one file and leaves the child running for
 * WaitForOutput, Wait and PeakRssKb to watch. Its destructor kills and reaps the child if nothing
 * reaped it before. Both paths share Spawn, which builds argv and an environment in which the
 * extra variables replace inherited ones.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavo::test {
namespace {

// Inherited entries whose name appears in extra are dropped. For example, extra {TMPDIR: /x} with
// an inherited TMPDIR=/tmp leaves a single TMPDIR=/x, appended after all other entries.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!extra.count(name)) env.push_back(entry);
  }
  for (const auto& [k, v] : extra)
    env.push_back(k + "=" + v);
  return env;
}

// The pointers point into strings, so strings must outlive the result and stay unchanged. The
// trailing nullptr ends the list as posix_spawn requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> p;
  for (auto& s : strings)
    p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
  // argv[0] is the program path itself.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = Environment(extraEnv);
  auto argp = Pointers(argv);
  auto envp = Pointers(env);
  // The child starts with no signal blocked, whatever this thread has blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  // posix_spawn returns an error number instead of setting errno, and every failure is mapped to
  // -1.
  if (posix_spawn(&pid, program.c_str(), actions, &attr, argp.data(), envp.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

int ExitCode(int status) {
  // A child ended by a signal yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env, const std::string& input,
                         std::chrono::milliseconds timeout) {
  ProcessResult result;
  int in[2], out[2], err[2];
  // O_CLOEXEC keeps the pipe ends out of the child's program. The dup2 actions give the child its
  // own copies on 0, 1 and 2, and those copies stay open across exec.
  if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = Spawn(program, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends, so the output pipes report end-of-file once every holder
  // of the write ends has exited. The child's input ends when the feeder closes in[1].
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return result;
  }
  // Writing from a separate thread keeps a child that fills its output pipe before reading all its
  // input from blocking both sides. A failed write ends feeding early.
  std::thread feeder([fd = in[1], input] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At the deadline the child is killed and any further output is dropped. exitCode then becomes
    // -1 no matter how the child ended.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    // A failed poll, for example one interrupted by a signal, just loops, and the remaining time
    // is recomputed on each pass.
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // End-of-file or a read error closes that pipe, and an fd of -1 makes poll skip the entry.
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  // waitpid blocks until the child is reaped, and join waits until the feeder has written
  // everything or failed.
  waitpid(pid, &status, 0);
  feeder.join();
  result.exitCode = killed ? -1 : ExitCode(status);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::map<std::string, std::string>& env,
                                     const std::string& outFile, bool append)
    : outFile_(outFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input reads /dev/null, and fd 2 is a copy of fd 1, so both streams land in the one
  // file in the order written.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(),
                                   O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // If spawning fails, pid_ stays -1. Signal, Wait and the destructor then do nothing, and Wait
  // returns -1.
  pid_ = Spawn(program, args, env, &actions);
  posix_spawn_file_actions_destroy(&actions);
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    // Reaping right after SIGKILL leaves no zombie behind.
    waitpid(pid_, nullptr, 0);
  }
}

std::string BackgroundProcess::Output() const {
  std::ifstream in(outFile_, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool BackgroundProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Each 20 ms round rereads the whole file from the start.
    if (Output().find(text) != std::string::npos) return true;
    // Once the child has exited, the file is read one last time, so text written just before exit
    // still counts. The child is reaped here, which is why pid_ becomes -1.
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return Output().find(text) != std::string::npos;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void BackgroundProcess::Signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

long BackgroundProcess::PeakRssKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

int BackgroundProcess::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG polling every 20 ms lets the time-out apply. A child still running at the deadline
    // is left running with pid_ unchanged.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return ExitCode(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

std::string SimBinary() {
  const char* bin = std::getenv("TAVO_SIM_BIN");
  return bin ? bin : "";
}

}  // namespace tavo::test
