/*
 * Builds the scdoc text of the settings manual by walking the settings tables in a fixed order:
 * the program keys, the machine keys, each protocol table, the port keys, then every service
 * section. Keys renders one entry per key: a bold name (with N for numbered keys), then type,
 * bounds, choices and default in parentheses, and the meaning as a capitalised sentence on an
 * indented line. ReadBy looks each protocol table up in the protocol registry to name the
 * protocols that read it.
 */
#include "engine/settings_manual.h"

#include "core/settings_table.h"
#include "core/text_format.h"
#include "engine/settings_tables.h"
#include "protocols/protocol_registry.h"
#include "protocols/protocol_settings.h"

namespace tavo {
namespace {

// Backslashes, stars and underscores are markup in scdoc.
std::string Escape(std::string_view text) {
  // Prefixes each markup character with a backslash, so "a_b*" becomes "a\_b\*". Other characters,
  // including UTF-8 bytes, pass through unchanged.
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '*' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string Bounds(const SettingKey& k) {
  // A side equal to kNoLimit is open. With min 1 and max 100 this gives " 1-100". With only min 0
  // it gives " fra 0", and with neither side set it gives an empty string.
  const bool low = k.min != SettingKey::kNoLimit, high = k.max != SettingKey::kNoLimit;
  if (low && high) return " " + IntText(k.min) + "-" + IntText(k.max);
  if (low) return " fra " + IntText(k.min);
  if (high) return " til " + IntText(k.max);
  return {};
}

// Joins the allowed values after a colon, so {"N", "E", "O"} gives ": N, E, O". When there are no
// choices the result stays empty, and the prefixChoice note is added only to a non-empty list.
std::string Choices(const SettingKey& k) {
  std::string list;
  for (const char* c : k.choices)
    list += (list.empty() ? ": " : ", ") + std::string(c);
  if (!list.empty() && k.prefixChoice) list += " (første bokstav)";
  return list;
}

void Keys(const SettingsTable& table, std::string& out) {
  for (const SettingKey& k : table.keys) {
    // The N after the name marks a key that may be written with a number suffix. It goes inside
    // the asterisks so that it is bold with the name.
    out += "*" + Escape(k.name) + ((k.flags & SettingKey::kNumbered) ? "N" : "") + "*";
    out += " (";
    // Choices is escaped as a whole after it is joined. Bounds holds only IntText output and is
    // left unescaped.
    out += SettingTypeName(k.type) + Bounds(k) + Escape(Choices(k));
    // Tests only the first character, so an empty default prints no "standard" part. This requires
    // def to be non-null.
    if (*k.def) out += std::string("; standard ") + Escape(k.def);
    // The meaning as a sentence.
    std::string meaning = Escape(k.meaning);
    // Capitalises only an ASCII lowercase first byte. A meaning starting with a multibyte UTF-8
    // letter such as "ø" is left as it is.
    if (!meaning.empty() && meaning[0] >= 'a' && meaning[0] <= 'z') meaning[0] -= 'a' - 'A';
    out += ")\n\t" + meaning + ".\n\n";
  }
}

std::string ReadBy(const SettingsTable& table) {
  std::string names;
  // Tables are matched by address, not by name. The break names a protocol once, even if its list
  // holds the table twice. Protocols without a key list are skipped, and each protocol is named by
  // the first entry in its names.
  for (int n = 0; n < ProtocolCount(); ++n) {
    const ProtocolEntry* e = Protocol(n);
    if (!e->keys) continue;
    for (const SettingsTable* t : e->keys->tables)
      if (t == &table) {
        names += (names.empty() ? "" : ", ") + std::string(e->names[0]);
        break;
      }
  }
  return names;
}

}  // namespace

std::string SettingsManualText() {
  std::string out;
  out += "# SEKSJONEN [Program]\n\n";
  Keys(ProgramSettings(), out);
  out += "# MASKINSEKSJONENE [MaskinN]\n\n";
  out +=
      "Nøklene alle maskiner har, uansett protokoll. Der standardverdien er\n"
      "Program, gjelder nøkkelen i *[Program]* for maskiner uten egen verdi.\n\n";
  Keys(MachineSettings(), out);
  out += "# PROTOKOLLENES NØKLER\n\n";
  out +=
      "Nøkler som bare kanalene til enkelte protokoller leser, i maskinens\n"
      "seksjon. *tavo config check* advarer om en nøkkel som hører til en\n"
      "annen protokoll enn maskinens.\n\n";
  // Writes one subsection per protocol table, in the order ProtocolSettingsTables returns them.
  for (const SettingsTable* t : ProtocolSettingsTables()) {
    out += "## " + Escape(t->name) + "\n\n";
    out += "Leses av: " + ReadBy(*t) + ".\n\n";
    Keys(*t, out);
  }
  out += "# PORTSEKSJONENE [COMn]\n\n";
  out +=
      "Seksjonen har portens navn (nøkkel *Port* i maskinens seksjon; uten den\n"
      "COM og maskinnummeret pluss 2: maskin 1 bruker *[COM3]*).\n\n";
  Keys(PortSettings(), out);
  out += "# TJENESTESEKSJONENE\n\n";
  for (const ServiceSection& s : ServiceSections()) {
    out += "## [" + Escape(s.name) + (s.numbered ? "N" : "") + "]\n\n";
    // A table with no keys has nothing for Keys to print, so this fixed sentence stands in its
    // place.
    if (s.table->keys.empty())
      out += "Hvilke nøkler som helst: svarene på spørsmål når serveren kjører uten vindu.\n\n";
    Keys(*s.table, out);
  }
  return out;
}

}  // namespace tavo
