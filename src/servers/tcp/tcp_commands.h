#pragma once
// The commands of the TCP command server: one line in, one reply line out.
// Each command has one handler in one table. Commands that read or write
// the grid or the machine table run as one unit on the UI thread, so that
// they cannot interleave with a channel taking its requests over; the
// others (ini keys, directory listings) run on the connection's thread.
// One object serves one connection at a time.

#include <functional>
#include <string>
#include <vector>

#include "channels/base/ui_thread.h"
#include "servers/tcp/tcp_command_host.h"

namespace tavo {

struct TcpCommandOptions {
  bool allowIniWrites = true;    // SKRIV and MASKIN-SKRIV
  bool allowPathWrites = false;  // ... of the keys ProtectedIniKey names too
  // Where refusals are logged (the text names the client); none: not logged.
  std::function<void(const std::string& text)> log;
};

class TcpCommands {
 public:
  TcpCommands(UiThread& ui, TcpCommandHost& host, TcpCommandOptions options = {})
      : ui_(ui), host_(host), options_(options) {}

  // The reply to one command line (without its line end); client: the
  // address it came from, for the log.
  std::string Execute(const std::string& line, const std::string& client = {});

  // The fields after the command: the first count-1 up to the next ";",
  // the last everything after the last ";" taken (missing ones empty).
  static std::vector<std::string> Fields(const std::string& rest, std::size_t count);

 private:
  using Handler = std::string (TcpCommands::*)(const std::string& rest);
  struct Command {
    const char* name;
    const char* alias;
    bool onUi;  // touches the models
    Handler handler;
  };
  static const Command kCommands[];

  // The row of a machine field: a whole number above 0 as it is, otherwise
  // the last row whose name equals it upper-cased; 0 when none.
  int MachineRow(const std::string& field) const;
  bool Valid(int row) const { return row >= 1 && row <= host_.MachineCount(); }
  static std::string BadMachine(int row) { return "Feil maskin: " + std::to_string(row); }
  // A file name for the file-name cell: no control characters, and a path
  // only inside the machine's directories.
  bool NameAllowed(int row, const std::string& name) const;
  std::string SetRequest(const std::string& rest, bool send, bool fetch, bool tools, bool del);

  std::string Contact(const std::string& rest);
  std::string Status(const std::string& rest);
  std::string FileName(const std::string& rest);
  std::string Send(const std::string& rest);
  std::string Fetch(const std::string& rest);
  std::string SendTools(const std::string& rest);
  std::string Delete(const std::string& rest);
  std::string Buttons(const std::string& rest);
  std::string Result(const std::string& rest);
  std::string Restart(const std::string& rest);
  std::string Directory(const std::string& rest);
  std::string Machine(const std::string& rest);
  std::string Machines(const std::string& rest);
  std::string Write(const std::string& rest);
  std::string Read(const std::string& rest);
  std::string MachineWrite(const std::string& rest);
  std::string MachineRead(const std::string& rest);
  // The refusal reply, logged.
  std::string Refuse(const std::string& reply);

  UiThread& ui_;
  TcpCommandHost& host_;
  TcpCommandOptions options_;
  std::string client_;  // of the command being executed
};

}  // namespace tavo
