#pragma once
// The command layer of the Heidenhain line protocol, over bytes only: the
// command block (SOH, type letter, name, command letter), the ESC commands
// collected byte by byte, and the check of a name the control gives before
// it becomes part of a path.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavo::heidenhain {

// Most bytes an ESC command collects before it starts afresh.
inline constexpr size_t kMaxEscCommand = 250;

// A command block: SOH, type letter, name, command letter ("A": the control
// sends a program, "E": it asks for one).
struct CommandBlock {
  char type = 0;
  std::string name;
  char letter = 0;
};
// False when the block is not a command (shorter than 3 bytes, no SOH).
bool ParseCommandBlock(std::string_view block, CommandBlock& out);

// Collects the bytes after an ESC (feed the ESC first; XON and XOFF skipped
// by the caller) until they form a command.
class EscCollector {
 public:
  enum class Step {
    kMore,       // go on reading
    kSoh,        // SOH came: the control began a command block
    kDirectory,  // ESC "O D" CR LF: the control asks for the directory
    kFile,       // a file command: ESC, "D ", "N ", "F " or "P ", argument, CR LF
  };
  void Restart() {
    bytes_.clear();
    overflowed_ = false;
  }
  Step Feed(unsigned char byte);
  // What was collected (for the message when the line goes quiet).
  const std::string& Bytes() const { return bytes_; }
  // The collection reached its bound and started afresh at least once.
  bool Overflowed() const { return overflowed_; }

 private:
  std::string bytes_;
  bool overflowed_ = false;
};

// A file command taken apart. For D, N and P the byte after "X " is the
// type letter and the argument follows; for F the argument follows "F "
// directly. An argument with a comma holds two names: the first before the
// comma, the second from the second character after it.
struct FileCommand {
  char letter = 0;  // D, N, F or P
  char type = 0;    // 0 for F
  std::string argument, first, second;
};
bool ParseFileCommand(std::string_view bytes, FileCommand& out);

// Why a name from the control cannot name a file in the current directory,
// in words for the operator ("" when it can): empty, longer than maxLength,
// or holding "..", a path separator or drive colon, a wildcard or a
// control byte.
std::string NameProblem(std::string_view name, size_t maxLength);

}  // namespace tavo::heidenhain
