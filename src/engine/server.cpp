/*
 * The Server owns the status grid, console, label, counts and machine table, and hands references
 * to them to every channel through links_. The constructor fills links_ completely before the
 * ChannelManager is made, and builds the network servers last, because they use the grid, records
 * and channels. Operator actions mostly leave request flags in the machine's MesgType record for
 * its channel to act on. Some actions write a setting and restart the channel instead. SendByFtp
 * and PrepareEdit turn the file-name cell into an FTP send or an editor call.
 */
#include "engine/server.h"

#include "channels/base/machine_records.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/operator.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "engine/file_name_lookup.h"
#include "engine/network_servers.h"
#include "engine/operator_actions.h"
#include "servers/ftp/ftp_exchange.h"

namespace tavo {
namespace {

// The file-name cell without the mark of a name already used.
std::string WithoutUsedMark(std::string name) {
  // Only one trailing '!' is dropped, so "P1.NC!" gives "P1.NC"; an empty name stays empty.
  if (!name.empty() && name.back() == '!') name.pop_back();
  return name;
}

bool ContainsText(const std::string& text, const std::string& part) {
  // An empty part never counts as contained, whatever text holds.
  return !part.empty() && Pos(part, text) > 0;
}

}  // namespace

// grid_ is declared before counts_, so it is already built when counts_ is given it here.
Server::Server(UiThread& ui, ServerOptions options) : counts_(ui, grid_) {
  links_.ui = &ui;
  links_.grid = &grid_;
  links_.console = &console_;
  links_.counts = &counts_;
  links_.label = &label_;
  links_.appActive = &appActive_;
  // The lambda captures this, so it is valid only while this Server lives.
  links_.refreshFileName = [this](int machine) { RefreshFileNameCell(machine, grid_); };
  links_.services = options.services;
  // The tool layer's own writer and merger, unless the caller brings others.
  if (!links_.services.toolTableWriter) links_.services.toolTableWriter = WriteToolTable;
  if (!links_.services.toolDataMerger) links_.services.toolDataMerger = ReadBackToolTable;
  FillFtpServices(links_.services);
  // Event-log lines also go to the status page (once the network servers
  // are there; no channel runs before).
  links_.services.eventLine = [this, outer = std::move(links_.services.eventLine)](
                                  int machine, const std::string& line) {
    if (outer) outer(machine, line);
    if (network_) network_->EventLine(machine, line);
  };
  links_.records = &records_;
  // Every links_ member is set by now, so the manager's channels see the complete set.
  channels_ = std::make_unique<ChannelManager>(links_, options.timing);
  if (options.factory) channels_->SetFactory(std::move(options.factory));

  console_.SetScroll(ReadIniInt(kProgramSection, "Scroll", 4));
  machineCount_ = ChannelManager::ReadMachineCount();
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    grid_.SetCell(0, c, kHeadings[c]);
  for (int n = 1; n <= machineCount_; ++n) {
    const std::string section = MachineSection(n);
    grid_.SetCell(n, StatusGrid::kName,
                  ReadIniUpper(section, "Navn", "Maskin" + std::to_string(n)));
    grid_.SetTag(n, StatusGrid::kName, StatusGrid::kNoLineState);
    // Read raw with an empty default, so an empty Navn counts as unnamed even though the cell then
    // shows the default name.
    named_[static_cast<size_t>(n)] = !ReadIniString(section, "Navn", "").empty();
  }
  // Made last, once channels_ and machineCount_ exist, since NetworkHost takes references to them.
  network_ = std::make_unique<NetworkServers>(
      NetworkHost{grid_, records_, console_, *channels_, links_.services.op, &appActive_,
                  machineCount_, links_.services.journal},
      ui);
}

Server::~Server() {
  network_->Stop();
}

void Server::StartNetworkServers() {
  network_->Start();
}

void Server::StopNetworkServers() {
  network_->Stop();
}

std::string Server::MachineName(int machine) const {
  return grid_.Cell(machine, StatusGrid::kName);
}

bool Server::Named(int machine) const {
  return Valid(machine) && named_[static_cast<size_t>(machine)];
}

void Server::SetCloseRequest(std::function<void()> fn) {
  channels_->SetCloseRequest(std::move(fn));
}

void Server::StartAll() {
  channels_->StartAllChannels();
}

void Server::StopAll(std::function<void()> stopped) {
  channels_->StopAll(std::move(stopped));
}

bool Server::RestartChannel(int machine, std::function<void(bool restarted)> done) {
  return channels_->RestartChannel(machine, std::move(done));
}

Server::SendMode Server::SendModeOf(int machine) const {
  // The two-way set is tested first, so a machine in both sets is treated as two-way.
  if (channels_->InTwoWaySet(machine)) return SendMode::kTwoWay;
  if (channels_->InCommandSet(machine)) return SendMode::kCommand;
  return SendMode::kOneWay;
}

bool Server::RequestSend(int machine) {
  if (!Valid(machine)) return false;
  MesgType& record = records_[static_cast<size_t>(machine)];
  record.sendRequest = true;
  // For example, a one-way send drops a pending fetch and tool-data request. A two-way send keeps
  // the fetch. A command keeps both.
  switch (SendModeOf(machine)) {
    case SendMode::kOneWay:
      record.fetchRequest = false;
      record.toolDataRequest = false;
      break;
    case SendMode::kTwoWay:
      record.toolDataRequest = false;
      break;
    case SendMode::kCommand:
      break;
  }
  return true;
}

bool Server::SendByFtp(int machine) {
  if (!Valid(machine)) return false;
  // byFilerKey false: a cell that names a directory sends the whole directory.
  auto target = FtpSendTargetOf(machine, FileName(machine), false);
  if (!target) return false;
  const std::string name = MachineName(machine);
  // A missing file is reported in a box. When the operator declines, nothing happens and true is
  // still returned.
  if (!target->exists) {
    Op().ShowMessage("FTP", NetworkServers::kNothingSent);
  } else if (target->directory
                 ? Op().AskYesNo("Sende katalog med ftp til " + name,
                                 "Katalogen " + target->pathText + " vil bli sendt")
                 : Op().AskYesNo("Sende fil med ftp til " + name,
                                 "Filen " + ExtractFileName(target->pathText) + " vil bli sendt")) {
    if (!network_->StartOperatorFtpSend(machine, *target))
      Op().ShowMessage("FTP", NetworkServers::kNothingSent);
  }
  // True whenever the machine has an FTP target, whether or not anything went out.
  return true;
}

Operator& Server::Op() const {
  return links_.services.op ? *links_.services.op : CurrentOperator();
}

bool Server::RequestFetch(int machine) {
  if (!Valid(machine)) return false;
  MesgType& record = records_[static_cast<size_t>(machine)];
  record.fetchRequest = true;
  record.toolDataRequest = false;
  return true;
}

std::string Server::FileName(int machine) const {
  return grid_.Cell(machine, StatusGrid::kFileName);
}

void Server::SetFileName(int machine, const std::string& text) {
  if (Valid(machine)) grid_.SetCell(machine, StatusGrid::kFileName, text);
}

std::optional<bool> Server::Blockwise(int machine) const {
  if (!Valid(machine)) return std::nullopt;
  // The port's own section is named by the machine's Port key; Blokkvis lives there.
  const std::string port = ReadIniUpper(MachineSection(machine), "Port", "");
  if (port.empty()) return std::nullopt;
  return ReadIniBool(port, "Blokkvis", false);
}

bool Server::ToggleBlockwise(int machine) {
  std::optional<bool> on = Blockwise(machine);
  if (!on) return false;
  WriteIniBool(ReadIniUpper(MachineSection(machine), "Port", ""), "Blokkvis", !*on);
  // The restart's result is not awaited, so true means only that the setting was written.
  channels_->RestartChannel(machine);
  return true;
}

std::optional<Server::EditTarget> Server::PrepareEdit(int machine) {
  if (!Valid(machine)) return std::nullopt;
  const std::string section = MachineSection(machine);
  // The name is upper-cased and the used mark removed before it is tested and stored.
  std::string name = WithoutUsedMark(AnsiUpper(FileName(machine)));
  if (name.empty()) return std::nullopt;
  enum class Kind { kProgram, kLatheTools, kMillTools } kind = Kind::kProgram;
  // The mill extension is tested first and matches anywhere in the name, so a name containing both
  // extensions opens the mill editor.
  if (ContainsText(name, ToolFileExt(false, false)))
    kind = Kind::kMillTools;
  else if (ContainsText(name, ToolFileExt(true, false)))
    kind = Kind::kLatheTools;
  // ExtPos 0 means no extension. The cell is rewritten with the upper-cased, unmarked name plus
  // NcExt.
  if (ExtPos(name) == 0) {
    name += NcExt();
    grid_.SetCell(machine, StatusGrid::kFileName, name);
  }
  // Applied after the cell update: with forInst set, even a tool-table name opens the program
  // editor.
  if (Conf().forInst > 0) kind = Kind::kProgram;
  std::string base;
  // An absolute name is used as it stands, with an empty base.
  if (!IsAbsolutePath(name)) {
    if (kind != Kind::kProgram) {
      base = ToolRegName(machine, kind == Kind::kLatheTools);
    } else {
      base = ReadIniUpper(section, "Katalog", MachineDir(machine));
      if (ReadIniBool(section, "UtKatalog", false)) {
        const std::string second = ReadIniUpper(section, "Katalog2", base);
        // The question is asked only when the file exists under Katalog2, which defaults to the
        // base already chosen.
        if (HostFs::FileExists(second + name) &&
            CurrentOperator().AskYesNo("\xC5pne fil", "\xC5pne filen som er kommet fra CNC ?"))
          base = second;
      }
    }
    base = BaseDirFor(name, base);
  }
  switch (kind) {
    case Kind::kProgram:
      return EditTarget{"TavoEdit.Exe", base + name, std::to_string(machine)};
    case Kind::kLatheTools:
      return EditTarget{"VerkDrei.Exe", base + name, ""};
    case Kind::kMillTools:
      return EditTarget{"VerkFres.Exe", base + name, ""};
  }
  // Reached only if kind held a value outside its three enumerators.
  return std::nullopt;
}

void Server::SetLogging(bool on) {
  WriteIniBool(kProgramSection, "Logging", on);
}

void Server::DeleteLogFiles() {
  // Removes everything matching Maskin*.* in the log directory.
  DeleteFiles(Conf().logDir + "Maskin*.*");
}

}  // namespace tavo
