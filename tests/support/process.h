#pragma once
// Runs a program for a test and captures what it printed.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace tavo::test {

struct ProcessResult {
  int exitCode = -1;  // -1 when it did not end normally
  std::string out, err;
};

// Runs program with args and extra environment, feeding input on standard
// input; kills it after the time-out.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::string& input = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A program left running in the background, its output going to files.
class BackgroundProcess {
 public:
  // With append, the output is added to what outFile holds (a program
  // started again on the same installation), else outFile starts empty.
  BackgroundProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& outFile,
                    bool append = false);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Waits until the output file holds text; false on time-out or exit.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::string Output() const;
  void Signal(int sig);
  // The process id while it runs (-1 once it has ended and been waited for).
  pid_t pid() const { return pid_; }
  // Peak resident memory so far (VmHWM), in kB; -1 when unknown.
  long PeakRssKb() const;
  // Waits for the end; the exit code, or -1 on time-out or abnormal end.
  int Wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::string outFile_;
};

// The tavo-sim binary the build names in TAVO_SIM_BIN ("" when unset).
std::string SimBinary();

}  // namespace tavo::test
