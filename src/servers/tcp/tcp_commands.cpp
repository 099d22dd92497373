/*
 * Carries out the line commands. Execute splits a line at its first ';' into an upper-cased verb
 * and the rest, looks up the verb or its alias in kCommands and runs the handler, through ui_.Sync
 * for those marked onUi. Handlers split the rest with Fields, resolve a machine with MachineRow
 * and Valid, and reply with OK, a value or an error text. The request commands share SetRequest.
 * The machine forms of SKRIV and LES rebuild a plain SKRIV or LES line, so the same key checks and
 * write options apply to them.
 */
#include "servers/tcp/tcp_commands.h"

#include <algorithm>

#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "servers/tcp/machine_directory.h"
#include "servers/tcp/protected_ini_keys.h"

namespace tavo {
namespace {

// At most nine digits keeps stoi within int range: 999999999 fits, while a tenth digit could
// overflow.
bool WholeNumber(const std::string& s) {
  return !s.empty() && s.size() <= 9 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool HasLineBytes(const std::string& s) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
  return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

// A section or key name that the ini file can hold as written.
bool IniName(const std::string& s) {
  // Brackets and '=' would change how the written line parses as a section header or as key=value.
  return !s.empty() && !HasLineBytes(s) && s.find_first_of("[]=") == std::string::npos;
}

// Keys that hold passwords are never handed out.
bool SecretKey(const std::string& key) {
  // Matches the password parts that ProtectedIniKey also names; LES and KATALOG use it to refuse
  // such keys.
  std::string k = AnsiUpper(key);
  return k.find("PASSORD") != std::string::npos || k.find("PASSWORD") != std::string::npos ||
         k.find("PWD") != std::string::npos;
}

}  // namespace

// The first entry whose name or alias equals the verb wins. KONTAKT, KATALOG, SKRIV and LES run on
// the connection's thread; Directory does its own Sync for the row lookup.
const TcpCommands::Command TcpCommands::kCommands[] = {
    {"KONTAKT", "CONTACT", false, &TcpCommands::Contact},
    {"STATUS", nullptr, true, &TcpCommands::Status},
    {"FILNAVN", "FILENAME", true, &TcpCommands::FileName},
    {"SEND", nullptr, true, &TcpCommands::Send},
    {"HENT", "GET", true, &TcpCommands::Fetch},
    {"SENDTOOLS", nullptr, true, &TcpCommands::SendTools},
    {"SLETT", "DELETE", true, &TcpCommands::Delete},
    {"KNAPPER", "BUTTONS", true, &TcpCommands::Buttons},
    {"RESULTAT", "RESULT", true, &TcpCommands::Result},
    {"RESTART", nullptr, true, &TcpCommands::Restart},
    {"KATALOG", "DIRECTORY", false, &TcpCommands::Directory},
    {"MASKIN", "MACHINE", true, &TcpCommands::Machine},
    {"MASKINER", "MACHINES", true, &TcpCommands::Machines},
    {"SKRIV", nullptr, false, &TcpCommands::Write},
    {"LES", nullptr, false, &TcpCommands::Read},
    {"MASKIN-SKRIV", nullptr, true, &TcpCommands::MachineWrite},
    {"MASKIN-LES", nullptr, true, &TcpCommands::MachineRead},
};

// Example: Fields("3;A.NC", 3) gives "3", "A.NC" and "". After the second field pos is 7, past the
// size of 6, so the last field is empty.
std::vector<std::string> TcpCommands::Fields(const std::string& rest, std::size_t count) {
  std::vector<std::string> out;
  size_t pos = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    // pos passes the size only after a field ran to the end of rest (pos = size + 1); every later
    // field is then empty.
    if (pos > rest.size()) {
      out.emplace_back();
      continue;
    }
    size_t end = rest.find(';', pos);
    if (end == std::string::npos) end = rest.size();
    out.push_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }
  // The last field keeps any further ';', so an ini value may contain them.
  out.push_back(pos <= rest.size() ? rest.substr(pos) : std::string());
  return out;
}

std::string TcpCommands::Execute(const std::string& line, const std::string& client) {
  // Stored so that Refuse can name the client in the log.
  client_ = client;
  size_t semi = line.find(';');
  // With no ';', npos makes substr take the whole line as the verb.
  std::string verb = AnsiUpper(line.substr(0, semi));
  std::string rest = semi == std::string::npos ? std::string() : line.substr(semi + 1);
  for (const Command& c : kCommands) {
    if (verb != c.name && (c.alias == nullptr || verb != c.alias)) continue;
    if (!c.onUi) return (this->*c.handler)(rest);
    std::string reply;
    // A failed Sync is answered as the server stopping.
    if (!ui_.Sync([&] { reply = (this->*c.handler)(rest); })) return "Serveren stopper";
    return reply;
  }
  return "Ukjent kommando: " + verb;
}

int TcpCommands::MachineRow(const std::string& field) const {
  // A number is returned as it is, even past the machine count, and callers check it with Valid.
  // Names are searched from the last row down to row 1, so the last match wins and row 0 is never
  // matched.
  if (WholeNumber(field)) return std::stoi(field);
  std::string name = AnsiUpper(field);
  for (int r = StatusGrid::kRows - 1; r >= 1; --r)
    if (host_.Grid().Cell(r, StatusGrid::kName) == name) return r;
  return 0;
}

bool TcpCommands::NameAllowed(int row, const std::string& name) const {
  for (unsigned char c : name)
    if (c < 32 || c == 127) return false;
  // Rejected anywhere in the name, even in a plain one such as "A..B".
  if (name.find("..") != std::string::npos) return false;
  // A relative name is accepted without the directory check. Only a name that is absolute or
  // starts with a delimiter must lie inside the machine's directory or its Katalog2 setting, which
  // defaults to that directory.
  if (!IsAbsolutePath(name) && !(name.size() > 0 && IsPathDelimiter(name[0]))) return true;
  std::string section = MachineSection(row);
  std::string dir = MachineDir(row);
  std::vector<std::string> roots{dir, ReadIniUpper(section, "Katalog2", dir)};
  std::string host;
  // Only Confine's verdict matters here; the host path it produces is discarded.
  return HostFs::Confine(BaseDirFor(name, dir) + name, roots, host);
}

std::string TcpCommands::Contact(const std::string&) {
  return "OK";
}

std::string TcpCommands::Status(const std::string& rest) {
  auto f = Fields(rest, 2);
  // A ';' with two numbers reads a single cell. Row 0 is allowed here, unlike in the per-machine
  // form, and the column cannot be negative because WholeNumber admits only digits.
  if (rest.find(';') != std::string::npos && WholeNumber(f[0]) && WholeNumber(f[1])) {
    int r = std::stoi(f[0]), c = std::stoi(f[1]);
    if (r < 0 || r > host_.MachineCount() || c >= StatusGrid::kColumns)
      return "Ugyldig celle: " + f[0] + ";" + f[1];
    return host_.Grid().Cell(r, c);
  }
  // Otherwise the whole rest names the machine. The reply is every cell followed by ';', then the
  // message and the result code; cells a and b with message m and code 0 give "a;b;m;0".
  int r = MachineRow(rest);
  if (!Valid(r)) return BadMachine(r);
  std::string reply;
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    reply += host_.Grid().Cell(r, c) + ";";
  const MesgType& m = host_.Records()[static_cast<size_t>(r)];
  if (m.messageBuffer) reply += *m.messageBuffer;
  return reply + ";" + std::to_string(m.resultCode);
}

std::string TcpCommands::FileName(const std::string& rest) {
  auto f = Fields(rest, 2);
  int r = MachineRow(f[0]);
  if (!Valid(r)) return BadMachine(r);
  if (!NameAllowed(r, f[1])) return "Ugyldig filnavn: " + f[1];
  host_.Grid().SetCell(r, StatusGrid::kFileName, f[1]);
  return "OK";
}

std::string TcpCommands::SetRequest(const std::string& rest, bool send, bool fetch, bool tools,
                                    bool del) {
  auto f = Fields(rest, 2);
  int r = MachineRow(f[0]);
  if (!Valid(r)) return BadMachine(r);
  // An empty file field leaves the file-name cell as it is, so "SEND;3" sends the file already
  // shown.
  if (!f[1].empty()) {
    if (!NameAllowed(r, f[1])) return "Ugyldig filnavn: " + f[1];
    host_.Grid().SetCell(r, StatusGrid::kFileName, f[1]);
  }
  MesgType& m = host_.Records()[static_cast<size_t>(r)];
  // Delete sets only its own flag. The other requests set all three flags, which clears the two
  // not asked for.
  if (del) {
    m.deleteRequest = true;
  } else {
    m.sendRequest = send;
    m.fetchRequest = fetch;
    m.toolDataRequest = tools;
  }
  // Reset before any transfer starts, so that RESULTAT does not report the previous outcome.
  m.resultCode = kResultPending;
  if (m.messageBuffer) m.messageBuffer->clear();
  // Machines with an FtpUser start their transfer right away. A failed start is recorded in the
  // result and the message, while the reply stays OK.
  if (!del && !ReadIniString(MachineSection(r), "FtpUser", "").empty() &&
      !host_.StartFtpTransfer(r)) {
    m.resultCode = kResultFailed;
    if (m.messageBuffer) *m.messageBuffer = "FTP-overf\xF8ringen kunne ikke startes";
  }
  return "OK";
}

std::string TcpCommands::Send(const std::string& rest) {
  return SetRequest(rest, true, false, false, false);
}

std::string TcpCommands::Fetch(const std::string& rest) {
  return SetRequest(rest, false, true, false, false);
}

std::string TcpCommands::SendTools(const std::string& rest) {
  return SetRequest(rest, false, false, true, false);
}

std::string TcpCommands::Delete(const std::string& rest) {
  return SetRequest(rest, false, false, false, true);
}

std::string TcpCommands::Buttons(const std::string& rest) {
  int r = MachineRow(rest);
  if (!Valid(r)) return BadMachine(r);
  std::string s = MachineSection(r);
  std::string protocol = ReadIniUpper(s, "Protokoll", "");
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (protocol == n) return true;
    return false;
  };
  bool ftpServer = !ReadIniUpper(s, "FtpServer", "").empty();
  // The reply starts and ends with ';'. A FILER machine whose channel is active but not running,
  // with InnKatalog off, gives ";KONTAKT;SEND;HENT;AUTO;RESTART;FEILET;".
  std::string reply = ";KONTAKT;";
  if (ReadIniBool(s, "SendKnapp", false) || ftpServer ||
      is({"FILER", "FILTEMP", "KATTEMP", "WINTOOL"}))
    reply += "SEND;";
  if (is({"FILER", "WINTOOL"})) reply += "HENT;";
  if (is({"WINTOOL"}) && ReadIniBool(s, "Mazak", false)) reply += "SLETT;";
  // Under the FTP protocol, AUTO is offered only when FtpServer is set.
  if (is({"FILER", "KATTEMP", "WINTOOL"}) || (protocol == "FTP" && ftpServer)) reply += "AUTO;";
  if (host_.ChannelActive(r)) {
    reply += "RESTART;";
    if (!host_.ChannelRunning(r)) reply += "FEILET;";
  }
  // The machine's InnKatalog overrides the program section's, which serves as its default.
  if (ReadIniBool(s, "InnKatalog", ReadIniBool(kProgramSection, "InnKatalog", false)))
    reply += "GODKJENN;";
  return reply;
}

std::string TcpCommands::Result(const std::string& rest) {
  int r = MachineRow(rest);
  // The ";0" keeps the reply in the same message;code shape as a valid one.
  if (!Valid(r)) return BadMachine(r) + ";0";
  const MesgType& m = host_.Records()[static_cast<size_t>(r)];
  if (m.messageBuffer) return *m.messageBuffer + ";" + std::to_string(m.resultCode);
  return "Ikke implementert for denne protokollen;0";
}

std::string TcpCommands::Restart(const std::string& rest) {
  int r = MachineRow(rest);
  if (!Valid(r)) return BadMachine(r);
  MesgType& m = host_.Records()[static_cast<size_t>(r)];
  // Cleared so that the old message is not shown after the restart.
  if (m.messageBuffer) m.messageBuffer->clear();
  host_.RestartSoon(r);
  return "OK";
}

std::string TcpCommands::Directory(const std::string& rest) {
  // The machine is found on the UI thread (it reads the names); the
  // listing itself touches no model.
  auto f = Fields(rest, 4);
  // Only the row lookup runs on the UI thread; r and valid are copied out for use after it.
  int r = 0;
  bool valid = false;
  if (!ui_.Sync([&] {
        r = MachineRow(f[0]);
        valid = Valid(r);
      }))
    return "Serveren stopper";
  if (!valid) return BadMachine(r);
  std::string s = MachineSection(r);
  // Katalog2, when set, replaces Katalog. A key named in the second field then replaces both,
  // provided it is a valid name and not a password key.
  std::string dir = ReadIniUpper(s, "Katalog", "");
  dir = ReadIniUpper(s, "Katalog2", dir);
  if (!f[1].empty()) {
    if (!IniName(f[1]) || SecretKey(f[1])) return "Ugyldig n\xF8kkel: " + f[1];
    dir = ReadIniUpper(s, f[1], dir);
  }
  std::string share = ReadIniString(s, "Share", "");
  // A configured share that cannot be reached is answered before any listing.
  if (!share.empty() && !HostFs::DirectoryExists(share)) return "Kan ikke kople til maskinen";
  // Depth defaults to 1 for an empty or non-numeric field; ListMachineDirectory clamps it to
  // 1..16.
  int depth = WholeNumber(f[3]) ? std::stoi(f[3]) : 1;
  // Flags such as "DF" ask for directories and files. With neither letter nothing is gathered, and
  // the reply is "Ingen program funnet".
  std::string flags = AnsiUpper(f[2]);
  DirectoryListing l = ListMachineDirectory(dir, flags.find('D') != std::string::npos,
                                            flags.find('F') != std::string::npos, depth);
  if (!l.connected) return "Kan ikke kople til maskinen";
  if (l.entries.empty()) return "Ingen program funnet";
  std::string reply = "OK";
  for (const std::string& e : l.entries)
    reply += ";" + e;
  return reply;
}

std::string TcpCommands::Machine(const std::string& rest) {
  // The row as text, 0 when no name matches; a number is echoed unchecked.
  return std::to_string(MachineRow(rest));
}

std::string TcpCommands::Machines(const std::string&) {
  std::string reply;
  // Each name is followed by ';'; with no machines the reply is empty.
  for (int r = 1; r <= host_.MachineCount(); ++r)
    reply += host_.Grid().Cell(r, StatusGrid::kName) + ";";
  return reply;
}

std::string TcpCommands::Refuse(const std::string& reply) {
  // Control characters are replaced only in the logged copy so that the log entry stays on one
  // line; the reply is returned unchanged.
  if (options_.log) {
    std::string shown = reply;
    for (char& c : shown)
      if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    options_.log((client_.empty() ? std::string() : client_ + ": ") + shown);
  }
  return reply;
}

std::string TcpCommands::Write(const std::string& rest) {
  auto f = Fields(rest, 3);
  // Checked before the fields, so a terminal without write permission gets the same refusal for
  // any key.
  if (!options_.allowIniWrites) return Refuse("Skriving er ikke tillatt");
  if (!IniName(f[0]) || !IniName(f[1])) return "Ugyldig n\xF8kkel: " + f[0] + ";" + f[1];
  // A value holding CR, LF or NUL could not stay on the key's one line.
  if (HasLineBytes(f[2])) return "Ugyldig verdi";
  // Directories, devices, programs and addresses stay as the shop set them.
  if (!options_.allowPathWrites && ProtectedIniKey(f[0], f[1]))
    return Refuse("Ikke tillatt \xE5 endre " + f[0] + ";" + f[1] + " (TillatStier=False)");
  if (!WriteIniString(f[0], f[1], f[2])) return "Kunne ikke skrive " + f[0] + ";" + f[1];
  return "OK";
}

std::string TcpCommands::Read(const std::string& rest) {
  auto f = Fields(rest, 3);
  if (!IniName(f[0]) || !IniName(f[1])) return "Ugyldig n\xF8kkel: " + f[0] + ";" + f[1];
  // Password keys are refused in any section; the third field is passed as the default.
  if (SecretKey(f[1])) return "Ikke tillatt: " + f[1];
  return ReadIniString(f[0], f[1], f[2], false);
}

std::string TcpCommands::MachineWrite(const std::string& rest) {
  auto f = Fields(rest, 3);
  int r = MachineRow(f[0]);
  if (!Valid(r)) return BadMachine(r);
  // The machine's section replaces the first field, and the rebuilt line goes through Write's full
  // checks. For example, "MASKIN-SKRIV;3;Katalog;X" is refused while TillatStier is off, because
  // KATALOG is a protected part.
  return Write(MachineSection(r) + ";" + f[1] + ";" + f[2]);
}

std::string TcpCommands::MachineRead(const std::string& rest) {
  auto f = Fields(rest, 3);
  int r = MachineRow(f[0]);
  if (!Valid(r)) return BadMachine(r);
  // Rebuilt the same way, so password keys are refused here too.
  return Read(MachineSection(r) + ";" + f[1] + ";" + f[2]);
}

}  // namespace tavo
