/*
 * Checks a settings file against the known key tables and returns its findings without changing
 * the file. The entries are first split into sections, noting repeated sections and keys. Maskiner
 * is then read, and the ports each machine opens are gathered. Each section is checked against the
 * table for its kind: Program, machine, port or service. Ports and serial devices shared between
 * machines are then reported. Findings are sorted by line, and each carries an error or warning
 * level with a UTF-8 Norwegian text.
 */
#include "engine/settings_check.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>

#include "core/config.h"
#include "core/console_line.h"
#include "core/host_fs.h"
#include "core/ini_file.h"
#include "core/settings_table.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "engine/settings_tables.h"
#include "protocols/protocol_registry.h"
#include "protocols/protocol_settings.h"

// Texts here are UTF-8, as the tables' are; what comes from the file
// (Windows-1252 once read) is converted where it joins them.

namespace tavo {

int SettingsCheck::Errors() const {
  // Counts only findings at error level.
  return static_cast<int>(std::count_if(findings.begin(), findings.end(), [](const auto& f) {
    return f.level == SettingsFinding::kError;
  }));
}

int SettingsCheck::Warnings() const {
  // Every finding that is not an error counts as a warning.
  return static_cast<int>(findings.size()) - Errors();
}

std::string FindingLine(const SettingsFinding& f) {
  // For example: "linje 12: FEIL [Maskin1] Port: ..."; the key part is left out when the finding
  // has no key.
  std::string line = "linje " + std::to_string(f.line) + ": " +
                     (f.level == SettingsFinding::kError ? "FEIL" : "ADVARSEL") + " [" +
                     AnsiToUtf8(f.section) + "]";
  if (!f.key.empty()) line += " " + AnsiToUtf8(f.key);
  return line + ": " + f.text;
}

namespace {

// Bounds both the machine numbers recognised in section names and the value taken from Maskiner.
constexpr int kMaxMachines = 100;

struct Key {
  int line;
  std::string name, value;
};

struct Section {
  int line;
  std::string name;
  std::vector<Key> keys;
  bool duplicate = false;  // a later section of a name already seen: never read
};

// A machine section: "Maskin" and a number from 1 without leading zeros.
int MachineNumber(const std::string& name) {
  // Matching is case-insensitive. "Maskin", "Maskin07" and any non-digit tail give 0; "Maskin12"
  // gives 12.
  const std::string upper = AnsiUpper(name);
  if (!upper.starts_with("MASKIN") || upper.size() == 6 || upper[6] == '0') return 0;
  int n = 0;
  for (size_t i = 6; i < upper.size(); ++i) {
    // Stopping once n passes 100 keeps long digit strings from overflowing; "Maskin101" ends as
    // 101 and is rejected below.
    if (upper[i] < '0' || upper[i] > '9' || n > kMaxMachines) return 0;
    n = n * 10 + (upper[i] - '0');
  }
  return n <= kMaxMachines ? n : 0;
}

bool LooksLikePort(const std::string& upper) {
  // Expects an upper-cased name. "COM" with no digit or "COM1A" is not a port, but "COM0" is.
  return upper.size() > 3 && upper.starts_with("COM") &&
         upper.find_first_not_of("0123456789", 3) == std::string::npos;
}

const Key* FindKey(const Section& s, std::string_view name) {
  // Names match case-insensitively and the first key wins, which Split makes the only one.
  for (const Key& k : s.keys)
    if (SameText(k.name, name)) return &k;
  return nullptr;
}

std::string Quoted(const std::string& ansi) {
  return "\"" + AnsiToUtf8(ansi) + "\"";
}

class Checker {
 public:
  explicit Checker(SettingsCheck& out) : out_(out) {}

  void Run(const std::vector<IniEntry>& entries) {
    // Order matters: CollectPorts loops over the count read before it, and CheckSection uses the
    // ports collected to recognise port sections. The stable sort keeps findings of one line in
    // the order they were added.
    Split(entries);
    ReadMachineCount();
    CollectPorts();
    for (const Section& s : sections_)
      CheckSection(s);
    ReportSharedPorts();
    ReportSharedDevices();
    std::stable_sort(out_.findings.begin(), out_.findings.end(),
                     [](const auto& a, const auto& b) { return a.line < b.line; });
  }

 private:
  void Add(SettingsFinding::Level level, int line, const std::string& section,
           const std::string& key, std::string text) {
    out_.findings.push_back({level, line, section, key, std::move(text)});
  }
  void Error(const Section& s, const Key& k, std::string text) {
    Add(SettingsFinding::kError, k.line, s.name, k.name, std::move(text));
  }
  void Warning(const Section& s, const Key& k, std::string text) {
    Add(SettingsFinding::kWarning, k.line, s.name, k.name, std::move(text));
  }

  // Sections in file order; a repeated key or section is noted, since a
  // read takes the first one only.
  void Split(const std::vector<IniEntry>& entries) {
    // Upper-cased section name mapped to the line where it first appears.
    std::map<std::string, int> seen;
    for (const IniEntry& e : entries) {
      if (e.section) {
        Section s{e.line, e.name, {}};
        auto [it, fresh] = seen.emplace(AnsiUpper(e.name), e.line);
        if (!fresh) {
          s.duplicate = true;
          Add(SettingsFinding::kWarning, e.line, e.name, "",
              "seksjonen står også på linje " + std::to_string(it->second) +
                  "; bare den første leses");
        }
        sections_.push_back(std::move(s));
        continue;
      }
      // A comment that holds "=" is a key no one reads, as meant.
      if (e.name.starts_with(';') || e.name.starts_with('#')) continue;
      if (sections_.empty()) {
        Add(SettingsFinding::kWarning, e.line, "", e.name,
            "nøkkelen står foran første seksjon og leses ikke");
        continue;
      }
      Section& s = sections_.back();
      // Keys of a repeated section are dropped without findings of their own; its section warning
      // covers them.
      if (s.duplicate) continue;
      if (const Key* first = FindKey(s, e.name)) {
        Add(SettingsFinding::kWarning, e.line, s.name, e.name,
            "nøkkelen står også på linje " + std::to_string(first->line) +
                "; bare den første leses");
        continue;
      }
      s.keys.push_back({e.line, e.name, e.value});
    }
  }

  const Section* FindSection(std::string_view name) const {
    for (const Section& s : sections_)
      if (!s.duplicate && SameText(s.name, name)) return &s;
    return nullptr;
  }

  void ReadMachineCount() {
    // The count stays 1 without a Program section or Maskiner key, or when the value does not
    // parse. countLine_ is still set in that last case. A value of 250 becomes 100, and -3 becomes
    // 0.
    machineCount_ = 1;
    if (const Section* p = FindSection("Program"))
      if (const Key* k = FindKey(*p, "Maskiner")) {
        int n = 0;
        countLine_ = k->line;
        if (ParseIntText(k->value, n)) machineCount_ = std::clamp(n, 0, kMaxMachines);
      }
  }

  std::string ProtocolOf(const Section& s) const {
    const Key* k = FindKey(s, "Protokoll");
    // A machine without Protokoll runs the STANDARD protocol.
    return k ? AnsiUpper(k->value) : std::string("STANDARD");
  }

  // The machines' ports: key Port (else COM and the machine number plus
  // two) of each machine whose channel opens one, and the further ports
  // its keys name.
  void CollectPorts() {
    // Machines without a section are included too, since their channels still open a default port.
    for (int n = 1; n <= machineCount_; ++n) {
      const std::string name = "Maskin" + std::to_string(n);
      const Section* s = FindSection(name);
      const std::string protocol = s ? ProtocolOf(*s) : std::string("STANDARD");
      const ProtocolEntry* e = Protocol(ProtocolNumber(protocol));
      // Protocols that cannot create a channel or have no key tables open no port.
      if (!e || !e->create || !e->keys) continue;
      if (e->keys->usesPort) {
        const Key* k = s ? FindKey(*s, "Port") : nullptr;
        std::string port = k ? AnsiUpper(k->value) : std::string();
        const bool byDefault = port.empty();
        if (byDefault) port = "COM" + std::to_string(n + 2);
        // For example, machine 3 without Port uses COM5. The line is Port's line, else the
        // section's line, else Maskiner's line (0 when it is unset).
        uses_[port].push_back({n, "Port", s ? (k ? k->line : s->line) : countLine_, byDefault});
      }
      if (!s) continue;
      for (const Key& k : s->keys) {
        const SettingKey* key = KeyOf(*e, k.name);
        // Only other non-empty keys of port type are added; Port itself was handled above.
        if (!key || key->type != SettingType::kPort || SameText(k.name, "Port") || k.value.empty())
          continue;
        uses_[AnsiUpper(k.value)].push_back({n, k.name, k.line, false});
      }
    }
  }

  // The key a machine of the protocol reads under the name: its protocol's
  // tables first (a key may mean something else there), then every machine's.
  static const SettingKey* KeyOf(const ProtocolEntry& e, std::string_view name) {
    // Protocol tables are searched first, so their meaning of a name wins over the common machine
    // table.
    if (e.keys)
      for (const SettingsTable* t : e.keys->tables)
        if (const SettingKey* k = FindSettingKey(*t, name)) return k;
    return FindSettingKey(MachineSettings(), name);
  }

  void ReportSharedPorts() {
    for (const auto& [port, uses] : uses_) {
      // The first use belongs to the lowest machine number, since CollectPorts runs in ascending
      // order. Later uses by that same machine are not conflicts.
      const Use& first = uses[0];
      for (size_t i = 1; i < uses.size(); ++i) {
        const Use& u = uses[i];
        if (u.machine == first.machine) continue;
        // The error is placed at the later use's line and section.
        std::string text =
            u.byDefault ? "standardporten " + AnsiToUtf8(port) + " (COM og maskinnummeret + 2)"
                        : "porten " + AnsiToUtf8(port);
        text += " brukes også av Maskin" + std::to_string(first.machine);
        if (first.byDefault) text += " (dens standardport)";
        Add(SettingsFinding::kError, u.line, "Maskin" + std::to_string(u.machine), u.key,
            std::move(text));
      }
    }
  }

  // Two port sections of different machines naming one device: key Enhet,
  // else /dev/ttyS and the COM number less one.
  void ReportSharedDevices() {
    std::map<std::string, std::pair<std::string, int>> devices;  // device -> port, machine
    for (const auto& [port, uses] : uses_) {
      const Section* s = FindSection(port);
      const Key* k = s ? FindKey(*s, "Enhet") : nullptr;
      std::string device;
      if (k && !k->value.empty()) {
        device = k->value;
      } else {
        int n = 0;
        // A port with no Enhet is skipped unless it is COMn with n at least 1; COM1 maps to
        // /dev/ttyS0.
        if (!LooksLikePort(port) || !ParseIntText(port.substr(3), n) || n < 1) continue;
        device = "/dev/ttyS" + std::to_string(n - 1);
      }
      auto [it, fresh] = devices.emplace(device, std::make_pair(port, uses[0].machine));
      // The first port to claim a device keeps it. Only each port's first machine is compared, and
      // ports of one machine may share a device.
      if (fresh || it->second.second == uses[0].machine) continue;
      // The error is placed at the Enhet line if there is one, else the port section's line, else
      // the port's first use.
      Add(SettingsFinding::kError, k ? k->line : (s ? s->line : uses[0].line), s ? s->name : port,
          k ? k->name : std::string(),
          "enheten " + AnsiToUtf8(device) + " brukes også av porten " +
              AnsiToUtf8(it->second.first) + " (Maskin" + std::to_string(it->second.second) + ")");
    }
  }

  // The port a machine's channel opens: key Port, else COM and the machine
  // number plus two.
  std::string PortOf(const Section& s, int n) const {
    const Key* k = FindKey(s, "Port");
    // An empty Port falls back too. The value is not upper-cased here because it is used only in
    // message text.
    return k && !k->value.empty() ? k->value : "COM" + std::to_string(n + 2);
  }

  void CheckSection(const Section& s) {
    // Already warned about in Split, and never read.
    if (s.duplicate) return;
    const std::string upper = AnsiUpper(s.name);
    if (upper == "PROGRAM") return CheckKeys(s, {&ProgramSettings()}, nullptr);
    if (int n = MachineNumber(s.name)) return CheckMachine(s, n);
    // A port section is recognised either because some machine uses it or because it is named like
    // COMn.
    if (uses_.contains(upper) || LooksLikePort(upper))
      return CheckKeys(s, {&PortSettings()}, nullptr);
    if (const ServiceSection* service = FindServiceSection(s.name)) {
      // A service table with no keys accepts any key.
      if (service->table->keys.empty()) return;  // any key
      return CheckKeys(s, {service->table}, nullptr);
    }
    std::string text = "ukjent seksjon; ingen del av systemet leser den";
    if (std::string near = NearestSection(s.name); !near.empty())
      text += " - mente du " + near + "?";
    Add(SettingsFinding::kWarning, s.line, s.name, "", std::move(text));
  }

  void CheckMachine(const Section& s, int n) {
    // The section is still checked, so its mistakes show before it is enabled.
    if (n > machineCount_)
      Add(SettingsFinding::kWarning, s.line, s.name, "",
          "maskinen er utenfor Maskiner=" + std::to_string(machineCount_) + " og startes ikke");
    const std::string protocol = ProtocolOf(s);
    const ProtocolEntry* e = Protocol(ProtocolNumber(protocol));
    std::vector<const SettingsTable*> tables;
    if (e && e->keys) tables.assign(e->keys->tables.begin(), e->keys->tables.end());
    tables.push_back(&MachineSettings());
    // Set before CheckKeys so that a port key misplaced in the machine section can name the right
    // port section.
    port_ = PortOf(s, n);
    CheckKeys(s, tables, &protocol);
  }

  // The keys of a section against its tables. For a machine, protocol is
  // its protocol's name: a key of another protocol is then only doubtful.
  void CheckKeys(const Section& s, const std::vector<const SettingsTable*>& tables,
                 const std::string* protocol) {
    const bool machine = protocol != nullptr;
    for (const Key& k : s.keys) {
      const SettingKey* key = nullptr;
      for (const SettingsTable* t : tables)
        if ((key = FindSettingKey(*t, k.name))) break;
      if (!key) {
        if (machine) {
          if (FindSettingKey(PortSettings(), k.name)) {
            Warning(s, k,
                    "nøkkelen hører til portseksjonen [" + AnsiToUtf8(port_) +
                        "] og leses ikke i maskinens seksjon");
            continue;
          }
          // The machine's own tables were already searched, so a match here belongs to another
          // protocol.
          if (const SettingsTable* other = OtherProtocolTable(k.name)) {
            Warning(s, k,
                    std::string("nøkkelen hører til ") + other->name + ", ikke til protokollen " +
                        AnsiToUtf8(*protocol) + "; den leses ikke");
            continue;
          }
        }
        std::string text = "ukjent nøkkel";
        if (std::string near = NearestKey(k.name, tables, machine); !near.empty())
          text += " - mente du " + near + "?";
        Error(s, k, std::move(text));
        continue;
      }
      // A value problem stops further checks of this key, so a bad directory value is not also
      // checked on disk.
      if (std::string problem = SettingValueProblem(*key, k.value); !problem.empty()) {
        Error(s, k, "verdien " + Quoted(k.value) + " " + problem);
        continue;
      }
      if (key->type == SettingType::kDirectory && !k.value.empty())
        CheckDirectory(s, k, *key, machine);
    }
  }

  void CheckDirectory(const Section& s, const Key& k, const SettingKey& key, bool machine) {
    const std::string shown = AnsiToUtf8(HostFs::ToHost(k.value));
    // A missing directory is an error only for a machine key flagged kMustExist; elsewhere it is a
    // warning.
    if (!HostFs::DirectoryExists(k.value)) {
      std::string text = "katalogen finnes ikke: " + shown;
      if (machine && (key.flags & SettingKey::kMustExist))
        Error(s, k, std::move(text));
      else
        Warning(s, k, std::move(text));
    } else if (!HostFs::DirectoryWritable(k.value)) {
      Warning(s, k, "brukeren som kjører tavo kan ikke skrive i katalogen: " + shown);
    }
  }

  static const SettingsTable* OtherProtocolTable(std::string_view name) {
    for (const SettingsTable* t : ProtocolSettingsTables())
      if (FindSettingKey(*t, name)) return t;
    return nullptr;
  }

  // The known name closest to a misspelt one, when it is close enough to be
  // what was meant.
  static std::string Nearest(std::string_view name, const std::vector<std::string>& names) {
    std::string best;
    // The allowed distance is a third of the length plus one, at most 3: a 4-character name allows
    // 2, and a 12-character name allows 3.
    int bestDistance = static_cast<int>(name.size()) / 3 + 1;
    bestDistance = std::min(bestDistance, 3);
    for (const std::string& candidate : names) {
      int d = NameDistance(name, candidate);
      // Only a strictly closer candidate replaces the best, so among ties the earliest name in the
      // list is kept.
      if (d <= bestDistance && (best.empty() || d < NameDistance(name, best))) best = candidate;
    }
    return best;
  }

  static void AddNames(const SettingsTable& t, std::vector<std::string>& names) {
    for (const SettingKey& k : t.keys)
      names.push_back(k.name);
  }

  static std::string NearestKey(const std::string& name,
                                const std::vector<const SettingsTable*>& tables, bool machine) {
    std::vector<std::string> names;
    for (const SettingsTable* t : tables)
      AddNames(*t, names);
    if (machine)
      for (const SettingsTable* t : ProtocolSettingsTables())
        AddNames(*t, names);
    // Converted because the table names it is compared with are UTF-8.
    return Nearest(AnsiToUtf8(name), names);
  }

  static std::string NearestSection(const std::string& name) {
    std::vector<std::string> names{"Program"};
    for (const ServiceSection& s : ServiceSections())
      names.push_back(s.name);
    // A misspelt machine or port section keeps its number.
    const size_t digits = name.find_last_not_of("0123456789") + 1;
    if (digits < name.size()) {
      names.push_back("Maskin" + name.substr(digits));
      names.push_back("COM" + name.substr(digits));
    }
    return Nearest(AnsiToUtf8(name), names);
  }

  struct Use {
    int machine;
    std::string key;
    int line;
    bool byDefault;
  };

  SettingsCheck& out_;
  std::vector<Section> sections_;
  int machineCount_ = 1;
  // Used as the line of a default port for a machine that has no section.
  int countLine_ = 0;  // where Maskiner is set
  std::string port_;   // the port of the machine whose keys are checked
  // Keyed by upper-cased port name, each with its uses in machine order.
  std::map<std::string, std::vector<Use>> uses_;
};

}  // namespace

SettingsCheck CheckSettingsFile(const std::string& iniFile) {
  SettingsCheck check;
  std::vector<IniEntry> entries;
  // An unreadable file gives readable false and no findings.
  if (!IniFile::ReadEntries(iniFile, entries)) return check;
  check.readable = true;
  Checker(check).Run(entries);
  return check;
}

int ReportSettingsAtStart() {
  SettingsCheck check = CheckSettingsFile(Conf().iniFileName);
  // Every finding goes to stderr as a warning, prefixed with the file name. The count returned
  // covers errors and warnings alike.
  for (const SettingsFinding& f : check.findings)
    WriteConsoleLine(stderr, ConsolePriority::kWarning,
                     "tavo: " + AnsiToUtf8(Conf().iniFileName) + ": " + FindingLine(f));
  return static_cast<int>(check.findings.size());
}

}  // namespace tavo
