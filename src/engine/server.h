#pragma once
// The running system as the front ends see it: the models the channels
// report to (status grid, console, active-machine label), the channel
// manager, and the links every channel is created with. The Qt window and
// the headless front end present one Server; the operator's actions (from
// buttons, menus or, later, the TCP command server) are its operations.
//
// Everything here lives on the UI thread: construct it there, call every
// member there. Destroy it once every channel has ended (StopAll has called
// back) or after the UI loop has stopped.

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channels/base/channel_links.h"
#include "channels/base/console_model.h"
#include "channels/base/status_grid.h"
#include "engine/channel_manager.h"
#include "engine/network_servers.h"

namespace tavo {

struct ServerOptions {
  ChannelTiming timing;
  // The channel class table; empty for the real one.
  ChannelManager::Factory factory;
  // What every channel is given besides its models (operator, clock, tool
  // hooks); empty members fall back to the process's defaults.
  ChannelServices services;
};

class Server {
 public:
  // The heading row of the status grid (row 0), column by column.
  static constexpr const char* kHeadings[StatusGrid::kColumns] = {"Maskin", "Filnavn", "Status",
                                                                  "Melding", "Tegn"};

  // Reads the machine count and the machine names, fills the grid's heading
  // row and name column, and builds the channel links on ui. No channel
  // starts before StartAll.
  explicit Server(UiThread& ui, ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  StatusGrid& Grid() { return grid_; }
  const StatusGrid& Grid() const { return grid_; }
  ConsoleModel& Console() { return console_; }
  ActiveLabel& Label() { return label_; }
  // The machine table: requests for the channels, their results.
  MachineTable& Records() { return records_; }
  ChannelManager& Channels() { return *channels_; }
  const ChannelManager& Channels() const { return *channels_; }
  // What every channel of this server is created with (for channels made
  // outside the manager, such as benchmarks').
  const ChannelLinks& Links() const { return links_; }

  // Key Maskiner as read when the server was made.
  int MachineCount() const { return machineCount_; }
  // The name in column 0: key Navn of the machine's section, upper-cased,
  // or MASKIN<n> without it.
  std::string MachineName(int machine) const;
  // Whether the machine's section gives it a name (a non-empty Navn).
  bool Named(int machine) const;

  // Whether the program is the active application; console text is shown
  // only while it is (unless demo is on). True until a front end says
  // otherwise.
  void SetApplicationActive(bool active) { appActive_ = active; }

  // Called when the last running channel has ended on its own; the front end
  // closes (see ChannelManager::SetCloseRequest).
  void SetCloseRequest(std::function<void()> fn);

  // The operator's actions.

  // Creates and starts every machine's channel (only the first call does).
  void StartAll();
  // Asks every channel to end; stopped runs once the last one has.
  void StopAll(std::function<void()> stopped);
  // Stops machine n's channel and creates it anew (see
  // ChannelManager::RestartChannel). False when refused at once.
  bool RestartChannel(int machine, std::function<void(bool restarted)> done = {});

  // How a send request is understood by the machine's protocol.
  enum class SendMode {
    kOneWay,   // the program in the file-name cell goes to the machine
    kTwoWay,   // the operator chooses between sending and fetching
    kCommand,  // a command goes to the machine
  };
  SendMode SendModeOf(int machine) const;
  // Leaves a send request for the machine's channel (the program in its
  // file-name cell, or a command for a command protocol); a one-way send
  // replaces a pending fetch. A tool-data request gives way to it, except
  // for a command. False for a machine out of range.
  bool RequestSend(int machine);
  // The operator's Send for a machine with its own FTP server (FtpServer
  // and FtpUser): the file or directory named in its file-name cell goes
  // there once the operator confirms; nothing there to send is said in a
  // box. False for any other machine, whose send goes through RequestSend.
  bool SendByFtp(int machine);
  // Who answers the engine's boxes: the services' operator, else the
  // process's.
  Operator& Op() const;
  // Leaves a fetch request for the machine's channel (a tool-data request
  // gives way to it). False for a machine out of range.
  bool RequestFetch(int machine);

  // The file-name cell of a machine.
  std::string FileName(int machine) const;
  void SetFileName(int machine, const std::string& text);

  // Blokkvis of the machine's port; nothing for a machine without a port.
  std::optional<bool> Blockwise(int machine) const;
  // Switches Blokkvis of the machine's port and restarts its channel so
  // that the new setting applies. False for a machine without a port.
  bool ToggleBlockwise(int machine);

  // What the operator's editor is started with for the machine's file.
  struct EditTarget {
    std::string program;   // the editor, as named beside the program
    std::string file;      // the file's path text
    std::string argument;  // the machine number for the program editor, else empty
  };
  // The editor for the file in the machine's file-name cell: the program
  // editor for a program, the lathe or mill tool editor for a tool table. A
  // name without an extension gets the NC extension (in the cell too). With
  // UtKatalog, a copy that came from the machine may be opened instead, when
  // the operator says so. Nothing for an empty cell or a machine out of
  // range.
  std::optional<EditTarget> PrepareEdit(int machine);

  // The FTP server and the TCP command server, each when its settings say
  // it runs. Start once the channels have started; stop once the UI loop
  // has ended (the destructor does it too).
  void StartNetworkServers();
  void StopNetworkServers();
  NetworkServers& Network() { return *network_; }

  // Key Logging of Program, written for the next start.
  void SetLogging(bool on);
  // Deletes the machines' log files in the log directory.
  void DeleteLogFiles();

 private:
  bool Valid(int machine) const { return machine >= 1 && machine <= machineCount_; }

  StatusGrid grid_;
  MachineTable records_;
  ConsoleModel console_;
  ActiveLabel label_;
  std::atomic<bool> appActive_{true};
  CountBoard counts_;
  ChannelLinks links_;
  std::unique_ptr<ChannelManager> channels_;
  int machineCount_ = 1;
  std::array<bool, kMaxMachines + 1> named_{};
  // Last, so that it goes first: its connections use everything above.
  std::unique_ptr<NetworkServers> network_;
};

}  // namespace tavo
