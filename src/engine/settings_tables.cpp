/*
 * Defines the constexpr key tables for each ini section: program, machine, port and the service
 * sections. Each table is an array of SettingKey built with IntKey, BoolKey, TypedKey, ChoiceKey
 * or CheckedKey. Every array is wrapped in a SettingsTable with the heading the manual prints. The
 * service tables are listed in kServices, each with the section name to match and whether a number
 * follows it. Accessors hand out these static objects, and FindServiceSection maps a section name
 * read from a file to its entry. Keys built with CheckedKey validate a value through small
 * predicates that uppercase the text and run the matching parser.
 */
#include "engine/settings_tables.h"

#include <array>

#include "core/char_codes.h"
#include "core/win1252.h"
#include "programs/file_format.h"
#include "programs/listing.h"
#include "programs/macro.h"
#include "programs/name_rules.h"
#include "programs/post_process.h"
#include "programs/tool_protocol.h"
#include "protocols/protocol_registry.h"

namespace tavo {
namespace {

using T = SettingType;
// Passed as min or max to IntKey for a side with no limit; Bounds in the manual then omits that
// side.
constexpr int kNone = SettingKey::kNoLimit;
// kDerived is an alias for SettingKey::kNoDefault. In these tables it is set on keys whose default
// text names another key, a placeholder or the program section, such as "Katalog", "COM<N+2>" or
// "Program: Ext", and on some booleans. kMustExist appears only on directory keys, and kNumbered
// on keys that may take a number suffix.
constexpr unsigned kNumbered = SettingKey::kNumbered, kDerived = SettingKey::kNoDefault,
                   kMustExist = SettingKey::kMustExist;

// A protocol value is accepted when the registry gives it a number of 0 or more, or when
// IsNoChannelName accepts it. The meaning text of Protokoll shows "Ingen" as the value for no
// channel.
bool IsProtocolName(std::string_view value) {
  return ProtocolNumber(value) >= 0 || IsNoChannelName(value);
}
// Each checker uppercases the value with AnsiUpper before parsing, so the match ignores case. The
// parsed result goes into a local that is thrown away; only success matters.
bool IsFileFormat(std::string_view value) {
  FileFormat f{};
  return ParseFileFormat(AnsiUpper(value), f);
}
bool IsPostProcess(std::string_view value) {
  PostProcess p{};
  return ParsePostProcess(AnsiUpper(value), p);
}
bool IsListingType(std::string_view value) {
  ListingType t{};
  return ListingTypeOf(AnsiUpper(value), t);
}
bool IsMacroRule(std::string_view value) {
  MacroRule r{};
  return ParseMacroRule(AnsiUpper(value), r);
}
// NameRuleNumber and ToolDialectOf report recognition through the bool pointer rather than the
// return value. The flag starts false, so it stays false unless the call sets it.
bool IsNameRule(std::string_view value) {
  bool known = false;
  NameRuleNumber(AnsiUpper(value), &known);
  return known;
}
bool IsToolProtocol(std::string_view value) {
  bool known = false;
  ToolDialectOf(AnsiUpper(value), &known);
  return known;
}

// These are the allowed values of the port key Kode, and the default "ISO" is one of them.
constexpr const char* kCodes[] = {"ASCII",  "ISO",    "EIA",      "SOFTISO",
                                  "ISOEIA", "EIAISO", "ASCIIISO", "ISOASCII"};
// Parity choices for Paritet and listing formats for DirFormat. ChoiceKey takes these arrays by
// reference, so each must outlive the tables, which static storage ensures.
constexpr const char* kParities[] = {"N", "E", "O"};
constexpr const char* kDirFormats[] = {"DOS", "UNIX"};

// Keys of [Program], in the order the manual lists them. IntKey defaults are strings, so an IntKey
// default can also name another key. BoolKey defaults are bool values. Some keys come in pairs
// with one spelling derived from the other, such as Index and Indeks, and BakIndex and BakIndeks.
// Maskiner, for example, has default "1" and range 1 to 100, which the manual prints as "1-100;
// standard 1".
constexpr SettingKey kProgramKeys[] = {
    IntKey("Maskiner", "1", 1, 100, "antall maskiner"),
    TypedKey("Firma", T::kText, "BREKKO", "firmanavnet"),
    TypedKey("Ext", T::kText, ".NC", "filtypen til NC-programmer"),
    TypedKey("Temp", T::kDirectory, "C:\\Tavo\\Temp\\",
             "katalogen for midlertidige filer og logger"),
    TypedKey("ExeKatalog", T::kDirectory, "programmets katalog", "programkatalogen", kDerived),
    TypedKey("BackupKatalog", T::kDirectory, "<DataDir>Backup", "katalogen for sikkerhetskopier",
             kDerived),
    BoolKey("TestModus", false, "testmodus"),
    TypedKey("SysExt", T::kText, ".SPR", "filtypene til systemprogrammer"),
    IntKey("ForInst", "0", kNone, kNone, "forinnstillermodus"),
    IntKey("Scroll", "4", kNone, kNone, "linjer konsollet ruller om gangen"),
    IntKey("Restart", "0", 0, kNone, "minutter mellom omstarter av kanalene (0: aldri)"),
    BoolKey("FellesKataloger", false, "maskinene deler kataloger"),
    BoolKey("BakFiler", true, "beholder forrige versjon som .Bak"),
    BoolKey("LagKataloger", false, "lager manglende kataloger"),
    BoolKey("UtKatalog", false, "egen katalog for programmer ut"),
    BoolKey("InnKatalog", false, "mottatte programmer må godkjennes"),
    IntKey("MaksMottakMB", "2048", kNone, kNone, "største mottak i MB (0: ingen grense)"),
    TypedKey("DatoTid", T::kText, "", "datoformatet i loggene"),
    BoolKey("Logging", false, "logger trafikken"),
    BoolKey("Hendelser", false, "logger hendelser"),
    BoolKey("LeseHendelser", false, "logger også sendte programmer", kDerived),
    BoolKey("StatusLogg", false, "logger status (standard: Logging)", kDerived),
    BoolKey("Vis", true, "viser konsollet"),
    BoolKey("Demo", false, "demomodus"),
    TypedKey("ToolExt", T::kText, ".TD", "filtypen til totalregistre"),
    TypedKey("TurnExt", T::kText, ".TDT", "filtypen til dreieregistre"),
    TypedKey("MillExt", T::kText, ".TDM", "filtypen til freseregistre"),
    TypedKey("NomTurnExt", T::kText, ".TRN", "filtypen til nominelle dreieregistre"),
    TypedKey("NomMillExt", T::kText, ".MIL", "filtypen til nominelle freseregistre"),
    TypedKey("ToolReg", T::kFile, "", "verktøyregisteret"),
    TypedKey("ToolDReg", T::kFile, "ToolReg", "det andre verktøyregisteret", kDerived),
    BoolKey("Debug", false, "skriver feilsøkingsmeldinger for navn"),
    BoolKey("Index", false, "fører artikkelindeksen"),
    BoolKey("Indeks", false, "fører artikkelindeksen (standard: Index)", kDerived),
    BoolKey("BakIndex", false, "sikkerhetskopi av artikkelindeksen"),
    BoolKey("BakIndeks", false, "sikkerhetskopi av artikkelindeksen (standard: BakIndex)",
            kDerived),
    BoolKey("FilSjekk", false, "filkontroll før overføring"),
    TypedKey("Prefiks", T::kText, "A-", "prefiks for etterbehandlede FTP-filer"),
    BoolKey("VisFilHeading", false, "viser filhodet"),
    BoolKey("EditerFilnavn", true, "filnavnet kan redigeres", kDerived),
    BoolKey("VisAvsluttBoks", false, "spør før programmet avsluttes"),
    IntKey("VisMaskiner", "20", 1, 100, "synlige maskinrader", kDerived),
    BoolKey("CNCProgramKnapp", true, "viser knappen CNC-program"),
    BoolKey("AndreProgramKnapp", false, "viser knappen Andre program", kDerived),
    BoolKey("SendKnapp", true, "viser knappen Send"),
    BoolKey("RedigerKnapp", true, "viser knappen Rediger", kDerived),
    TypedKey("Webside", T::kText, "", "leverandørens nettside i menyen"),
    TypedKey("NyeFiler", T::kText, "", "siden med nye programfiler i menyen"),
    TypedKey("Fjernhjelp", T::kFile, "", "programmet for fjernhjelp i menyen"),
};

// Keys of each [MaskinN] section, grouped by the comments inside. Many machine keys repeat a
// [Program] key with a "standard: Program" note, and the manual tells readers that the program
// value then applies. Ext appears twice: once plain, and once with kNumbered for Ext3, Ext4 and
// on, so a lookup by name alone can meet either entry. Lommer and ToolGrense have an empty
// default, so the manual prints no default for them. MaxHent2 defaults to "MaxHent" with bounds 1
// to 65536, which prints as "1-65536; standard MaxHent".
constexpr SettingKey kMachineKeys[] = {
    // What the machine is
    TypedKey("Navn", T::kText, "Maskin<N>", "maskinens navn", kDerived),
    CheckedKey("Protokoll", "Standard", &IsProtocolName, "protokollen (Ingen: ingen kanal)"),
    TypedKey("Port", T::kPort, "COM<N+2>", "porten (navnet på portseksjonen)", kDerived),
    IntKey("Prioritet", "-1", kNone, kNone, "trådprioritet (-1: vanlig)"),
    BoolKey("Vis", true, "viser konsollet for maskinen"),
    BoolKey("KvitterAlarm", false, "alarmer må kvitteres"),
    TypedKey("DBMaskin", T::kText, "", "maskinens navn i verkstedsdatabasen"),
    TypedKey("Styring", T::kText, "", "styringen (for menyen)"),
    TypedKey("Alternativ", T::kText, "", "alternativ styring (for menyen)"),
    BoolKey("Bekreft", false, "spør om styringen er klar før sending"),
    BoolKey("SendKnapp", false, "maskinen kan få programmer fra TCP-klienter"),
    BoolKey("Mazak", false, "TCP-klienter kan slette programmer"),
    TypedKey("Share", T::kDirectory, "", "delt katalog som må være tilgjengelig"),
    TypedKey("FTPPassord", T::kText, "", "maskinens eget FTP-passord (ellers det felles)"),
    // Directories and files
    TypedKey("Katalog", T::kDirectory, "<DataDir>Maskin<N>\\", "maskinens katalog",
             kDerived | kMustExist),
    TypedKey("Katalog2", T::kDirectory, "Katalog", "katalogen for programmer ut",
             kDerived | kMustExist),
    TypedKey("AndreKatalog", T::kDirectory, "", "katalogen for andre program", kMustExist),
    TypedKey("AndreKatalog2", T::kDirectory, "", "en andre katalog for andre program", kMustExist),
    TypedKey("AltKatalog", T::kDirectory, "", "alternative kataloger å hente fra",
             kNumbered | kMustExist),
    TypedKey("BackupKatalog", T::kDirectory, "maskinens katalog", "katalogen for sikkerhetskopier",
             kDerived),
    TypedKey("HendelsesFil", T::kFile, "<Katalog>Maskin<N>.Txt", "hendelsesloggen", kDerived),
    TypedKey("LoggeFil", T::kFile, "<LogDir>Maskin<N>.SDV", "dataloggen", kDerived),
    TypedKey("Ext", T::kText, "Program: Ext", "filtypen til programmer", kDerived),
    TypedKey("Ext2", T::kText, "Ext", "filtypen til andre program", kDerived),
    TypedKey("Ext", T::kText, "", "flere filtyper i filvalget (Ext3, Ext4, ...)", kNumbered),
    TypedKey("Beskr", T::kText, "Andre program", "beskrivelsen av filtypen ExtN", kNumbered),
    BoolKey("Filer", true, "filvalget viser filer (False: kataloger)"),
    BoolKey("SystemProgram", false, "maskinen har systemprogrammer"),
    BoolKey("UtKatalog", false, "egen katalog for programmer ut (standard: Program)", kDerived),
    BoolKey("InnKatalog", false, "mottatte programmer må godkjennes (standard: Program)", kDerived),
    BoolKey("FastKatalog", true, "programmer lagres alltid i maskinens katalog"),
    BoolKey("LagKataloger", false, "lager manglende kataloger (standard: Program)", kDerived),
    // Logs
    BoolKey("Logging", false, "logger trafikken (standard: Program)", kDerived),
    BoolKey("Hendelser", false, "logger hendelser (standard: Program)", kDerived),
    BoolKey("LeseHendelser", false, "logger også sendte programmer (standard: Program)", kDerived),
    BoolKey("StatusLogg", false, "logger status (standard: Program)", kDerived),
    // Storing
    IntKey("SjekkTid", "250", kNone, kNone, "tid mellom sjekkene av filnavnfeltet"),
    TypedKey("ToolReg", T::kFile, "Program: ToolReg", "maskinens verktøyregister", kDerived),
    TypedKey("ToolDReg", T::kFile, "ToolReg", "maskinens andre verktøyregister", kDerived),
    TypedKey("NomReg", T::kFile, "", "maskinens nominelle register"),
    BoolKey("AutoToolLoad", false, "henter verktøydata av seg selv"),
    IntKey("BackupFiles", "0", 0, 999, "antall nummererte sikkerhetskopier (også ved FTP-lagring)"),
    BoolKey("BakFiler", true, "beholder forrige versjon som .Bak (standard: Program)", kDerived),
    IntKey("Revisjon", "0", kNone, kNone, "revisjonsnummerering av lagrede programmer"),
    BoolKey("FilNavnNullstill", false, "filnavnfeltet nullstilles etter overføring"),
    CheckedKey("FilFormat", "STANDARD", &IsFileFormat, "filformatet for sending"),
    CheckedKey("EtterBehandling", "Ingen", &IsPostProcess, "etterbehandling av mottatte filer"),
    IntKey("MaksMottakMB", "Program: 2048", kNone, kNone, "største mottak i MB (0: ingen grense)",
           kDerived),
    // Names in programs
    TypedKey("StartNavn", T::kNotation, "", "tekst som innleder navnet i programhodet"),
    TypedKey("KatalogTegn", T::kNotation, "/", "tegn som skiller kataloger i navn"),
    TypedKey("FilNavnTegn", T::kNotation, "", "flere tegn som er lov i filnavn"),
    CheckedKey("HenteProgram", "Standard", &IsNameRule, "regelen for programnavn"),
    TypedKey("StartHent", T::kNotation, "(", "innleder et hentenavn"),
    TypedKey("StoppHent", T::kNotation, ")", "avslutter et hentenavn"),
    TypedKey("StartHent2", T::kNotation, "StartHent", "innleder et andre hentenavn", kDerived),
    TypedKey("StoppHent2", T::kNotation, "StoppHent", "avslutter et andre hentenavn", kDerived),
    TypedKey("StartLagre", T::kNotation, "(", "innleder et lagringsnavn"),
    TypedKey("StoppLagre", T::kNotation, ")", "avslutter et lagringsnavn"),
    TypedKey("StartLagre2", T::kNotation, "StartLagre", "innleder et andre lagringsnavn", kDerived),
    TypedKey("StoppLagre2", T::kNotation, "StoppLagre", "avslutter et andre lagringsnavn",
             kDerived),
    TypedKey("Hent", T::kNotation, "M30", "ordet som ber om et program"),
    TypedKey("Hent2", T::kNotation, "Hent", "et andre ord som ber om et program", kDerived),
    TypedKey("Tool", T::kNotation, "", "ordet som ber om verktøydata"),
    TypedKey("HentDir", T::kNotation, "(D)(", "ordet som ber om en katalogliste"),
    TypedKey("DirHent", T::kNotation, "(D)(", "ordet som ber om en katalogliste (eldre navn)"),
    TypedKey("StartDir", T::kNotation, "HentDir", "innleder en katalog", kDerived),
    TypedKey("StoppDir", T::kNotation, ")", "avslutter en katalog"),
    TypedKey("Print", T::kNotation, "(P)(", "ordet som ber om en utskrift"),
    TypedKey("StartPrint", T::kNotation, "Print", "innleder en utskrift", kDerived),
    TypedKey("StoppPrint", T::kNotation, ")", "avslutter en utskrift"),
    BoolKey("TallSjekk", true, "sjekker tall i navn"),
    BoolKey("BareTall", false, "navn er bare tall"),
    IntKey("MaxLengde", "20", 1, kNone, "lengste navn"),
    IntKey("TallLengde", "0", 0, kNone, "antall sifre i et nummer"),
    IntKey("StartLinje", "1", kNone, kNone, "første linje navnet letes i"),
    IntKey("MaxLinjer", "4", kNone, kNone, "antall linjer navnet letes i"),
    IntKey("MaxLinjer2", "MaxLinjer", kNone, kNone, "antall linjer for andre navn", kDerived),
    BoolKey("FilNavnProgram", false, "navnet tas fra programnummeret"),
    IntKey("MaxHent", "100", 1, 65536, "størrelsen på programhodet som undersøkes"),
    IntKey("MaxHent2", "MaxHent", 1, 65536, "som MaxHent for andre navn", kDerived),
    TypedKey("IgnorerFilNavn", T::kNotation, "", "navn som ikke regnes som navn"),
    BoolKey("BrukHenteProgram", true, "bruker navneregelen også ved henting"),
    // Text of programs
    TypedKey("ToolLagre", T::kNotation, "", "ordet som lagrer verktøydata"),
    BoolKey("OrigToolNavn", true, "verktøyfiler beholder navnet"),
    TypedKey("FjernLinje", T::kNotation, "", "linjer som begynner med disse tegnene fjernes"),
    TypedKey("FjernTegn", T::kNotation, "", "tegn som fjernes"),
    TypedKey("IngenFil", T::kNotation, "", "svar når programmet mangler"),
    TypedKey("FeilFil", T::kNotation, "", "svar når programmet har feil"),
    IntKey("Noise", "5", kNone, kNone, "tegn som regnes som støy før starten"),
    TypedKey("UtvidEkstra", T::kNotation, "", "tekst lagt til utvidede navn"),
    TypedKey("Utvid", T::kNotation, "", "ordet som utvider navnet"),
    BoolKey("StoreBokstaver", false, "programmer gjøres om til store bokstaver"),
    TypedKey("ByttFra", T::kNotation, "", "tegn som byttes ..."),
    TypedKey("ByttTil", T::kNotation, "", "... med disse"),
    BoolKey("FjernSpace", false, "fjerner mellomrom"),
    BoolKey("TekstFormat", true, "programmer lagres som tekst"),
    BoolKey("TekstFormatCNC", true, "programmer lagres som tekst (standard: TekstFormat)",
            kDerived),
    TypedKey("Kvittering", T::kNotation, "[CR]%[CR](FIL LAGRET)[CR]%[CR]",
             "svar når et program er lagret"),
    TypedKey("FeilMelding", T::kNotation, "", "svar når lagringen feilet"),
    BoolKey("SubOK", false, "underprogrammer godtas"),
    // Macros
    CheckedKey("MakroProgram", "Ingen", &IsMacroRule, "makroregelen"),
    TypedKey("Makro", T::kNotation, "", "ordet som starter en makro", kDerived),
    TypedKey("MakroIkke", T::kNotation, "", "ordet som ikke er en makro", kDerived),
    TypedKey("StartHendelse", T::kNotation, "", "hendelse ved start"),
    TypedKey("StoppHendelse", T::kNotation, "", "hendelse ved stopp"),
    TypedKey("StartParameter", T::kNotation, "", "parameter ved start"),
    TypedKey("StoppParameter", T::kNotation, "", "parameter ved stopp"),
    // Directory listings
    CheckedKey("DirFilType", "Ingen", &IsListingType, "typen katalogliste"),
    TypedKey("DirProgramNr", T::kNotation, "", "programnummeret til katalogliste", kDerived),
    BoolKey("TimeSize", false, "kataloglisten viser tid og størrelse"),
    BoolKey("Time", false, "kataloglisten viser tid (standard: TimeSize)", kDerived),
    BoolKey("Size", false, "kataloglisten viser størrelse (standard: TimeSize)", kDerived),
    BoolKey("UnderKataloger", false, "kataloglisten viser underkataloger"),
    IntKey("MaxKatalogLinjer", "200", 0, kNone, "lengste katalogliste"),
    IntKey("Artikkel", "0", 0, kNone, "bredden av artikkelfeltet"),
    IntKey("Beskrivelse", "0", 0, kNone, "bredden av beskrivelsen"),
    TypedKey("StartKode", T::kNotation, "%", "startkoden"),
    TypedKey("StoppKode", T::kNotation, "SluttKode", "sluttkoden", kDerived),
    TypedKey("SluttKode", T::kNotation, "", "sluttkoden (eldre navn)"),
    TypedKey("DefaultExt", T::kChar, "H", "filtypen når navnet mangler en"),
    IntKey("Sector", "1024", kNone, kNone, "sektorstørrelsen i kataloglisten"),
    // Tool data
    CheckedKey("ToolProtokoll", "Ingen", &IsToolProtocol, "verktøyprotokollen"),
    BoolKey("SlettToolReg", false, "sletter registeret etter sending"),
    BoolKey("ToolRegUtgaar", false, "merker sendte verktøy som utgått"),
    IntKey("ToolMult", "1", kNone, kNone, "multiplikator for verktøymål", kDerived),
    IntKey("ToolDesimaler", "3", kNone, kNone, "antall desimaler", kDerived),
    TypedKey("ToolProgramNr", T::kNotation, "", "programnummeret til verktøytabellen", kDerived),
    IntKey("Lommer", "", 0, kNone, "antall lommer", kDerived),
    IntKey("ToolGrense", "", kNone, kNone, "største verktøynummer", kDerived),
    IntKey("MaksParm", "ToolGrense", kNone, kNone, "største parameter", kDerived),
    TypedKey("FirstToolLine", T::kNotation, "%", "første linje i verktøytabellen"),
    TypedKey("ToolLine", T::kNotation, "T#T3!T L#L4,3!L R#D4,3,0.5!D", "mal for en verktøylinje"),
    TypedKey("LastToolLine", T::kNotation, "%", "siste linje i verktøytabellen"),
    TypedKey("EmptyToolLine", T::kNotation, "%[CR][LF](INGEN DATA)[LF][CR]%",
             "tabellen uten verktøy"),
    IntKey("ToolDiv", "1", kNone, kNone, "deler verktøynummeret"),
    TypedKey("DOffset", T::kReal, "0", "tillegg til radius"),
    TypedKey("ROffset", T::kReal, "DOffset", "tillegg til radius", kDerived),
    TypedKey("XOffset", T::kReal, "ROffset", "tillegg til radius", kDerived),
    TypedKey("LOffset", T::kReal, "0", "tillegg til lengden"),
    TypedKey("ZOffset", T::kReal, "LOffset", "tillegg til lengden", kDerived),
    // Served over FTP
    TypedKey("FTPKatalog", T::kDirectory, "Katalog", "FTP-brukerens rot", kDerived | kMustExist),
    TypedKey("NCExt", T::kText, "Ext", "filtypen FTP gir programmer", kDerived),
    BoolKey("ByttAlltidExt", false, "FTP bytter alltid filtypen"),
    TypedKey("FTPExt", T::kText, "Ext", "filtypene FTP viser, og den som vises for FTP-maskiner",
             kDerived),
    BoolKey("FtpUnderKataloger", true, "FTP viser underkataloger"),
    BoolKey("SlettFil", true, "FTP-brukeren kan slette"),
    IntKey("Backupdirs", "0", 0, 99, "antall sikkerhetskopierte kataloger"),
    BoolKey("MakeDirBackup", true, "sikkerhetskopi ved nye kataloger"),
    TypedKey("FtpFilNavn", T::kText, "", "etterbehandling av FTP-navn"),
    TypedKey("FtpStartLagre", T::kNotation, "(", "innleder navnet i FTP-filer"),
    TypedKey("FtpStoppLagre", T::kNotation, ")", "avslutter navnet i FTP-filer"),
    TypedKey("FtpServer", T::kNotation, "", "FTP-tjeneren maskinen hentes fra"),
    TypedKey("FtpUser", T::kNotation, "", "brukeren på den FTP-tjeneren"),
};

// Keys of a port section. The manual says the section is named by the machine's Port key, or
// otherwise COM plus the machine number plus 2, so machine 1 reads [COM3]. Enhet's default uses
// the section number n. StoppByte's range runs from -1 to 255 and its default is -1, below the
// byte values. TimeOut and similar times count in units set by TimeMultiplier, which is at least
// 50 milliseconds.
constexpr SettingKey kPortKeys[] = {
    TypedKey("Enhet", T::kFile, "/dev/ttyS<n-1>",
             "enheten (eller rfc2217://vert:port, tcp://vert:port for en enhetsserver)", kDerived),
    IntKey("Baud", "9600", 50, 4000000, "hastigheten"),
    IntKey("Bit", "8", 5, 8, "databit"),
    ChoiceKey("Paritet", "N", kParities, "paritet: N, E eller O", 0, true),
    IntKey("StoppBit", "1", 1, 2, "stoppbit"),
    ChoiceKey("Kode", "ISO", kCodes, "tegnkoden på linjen"),
    IntKey("XOFF", "19", 0, 255, "XOFF-tegnet"),
    BoolKey("XonXoff", false, "XON/XOFF-håndtrykk"),
    BoolKey("XonXoffHosServer", false, "enhetsserverens port gjør XON/XOFF (ellers tavo selv)"),
    BoolKey("RtsCts", false, "RTS/CTS-håndtrykk", kDerived),
    BoolKey("DtrDsr", false, "DTR/DSR-håndtrykk (standard: ikke XonXoff)", kDerived),
    BoolKey("HardwareStart", false, "maskinen starter med modemlinjene (standard: ikke XonXoff)",
            kDerived),
    BoolKey("DsrOn", true, "DSR må være på"),
    BoolKey("HandShake", true, "bruker håndtrykk"),
    BoolKey("FjernNull", false, "fjerner NUL-tegn"),
    BoolKey("Buffer", false, "portserveren bufrer"),
    BoolKey("AbortOnError", false, "avbryter ved linjefeil"),
    BoolKey("TerminateOnError", false, "stopper kanalen ved linjefeil"),
    TypedKey("Ping", T::kText, "", "adresse som pinges før porten åpnes"),
    BoolKey("XOnTest", false, "venter på XON før sending"),
    BoolKey("XonStart", false, "XON starter sending", kDerived),
    BoolKey("SendDelay", false, "forsinket sending"),
    BoolKey("Blokkvis", false, "sender blokk for blokk"),
    TypedKey("BrytBlokkvis", T::kNotation, "[EOT][ETX][DC4]", "tegn som bryter blokkvis sending"),
    TypedKey("NyBlokkvis", T::kNotation, "[DC2]%", "tegn som ber om neste blokk"),
    IntKey("StartBlokkvis", "0", 0, kNone, "blokker sendt før blokkvis sending"),
    BoolKey("TVCheck", false, "TV-kontroll (like mange tegn per blokk)"),
    TypedKey("TVTegn", T::kChar, " ", "fylltegnet for TV-kontroll"),
    TypedKey("EOB", T::kNotation, "[CR][LF]", "blokkslutt"),
    IntKey("StoppTid", "0", 0, kNone, "stillhet som avslutter et mottak, i tidsenheter"),
    IntKey("StoppByte", "-1", -1, 255, "byte som avslutter et mottak"),
    TypedKey("GyldigeTegn", T::kNotation, "", "flere gyldige tegn"),
    TypedKey("UGyldigeTegn", T::kNotation, "", "ugyldige tegn"),
    BoolKey("BreakSignal", false, "break avslutter et mottak"),
    BoolKey("StoppFortsett", false, "mottaket fortsetter etter stopp"),
    IntKey("TimeOut", "3", 1, kNone, "tidsavbrudd i tidsenheter"),
    IntKey("Break", "TimeOut", 1, kNone, "forsøk før sending gis opp", kDerived),
    IntKey("Delay", "0", 0, kNone, "pause etter hvert tegn"),
    IntKey("LoopDelay", "0", kNone, kNone, "pause i løkker"),
    IntKey("TimeMultiplier", "1000", 50, kNone, "tidsenheten i millisekunder"),
};

// Keys of [FTPServer]. Active is a second spelling of Aktiv, with the same default, and it is
// marked derived. The passive data port bounds each allow 0, which is also their default.
constexpr SettingKey kFtpServerKeys[] = {
    BoolKey("Aktiv", true, "FTP-tjeneren kjører"),
    BoolKey("Active", true, "som Aktiv", kDerived),
    TypedKey("Host", T::kText, "", "adressen det lyttes på"),
    IntKey("Port", "21", 1, 65535, "porten det lyttes på"),
    IntKey("PASVBoundPortMin", "0", 0, 65535, "laveste passive dataport"),
    IntKey("PASVBoundPortMax", "0", 0, 65535, "høyeste passive dataport"),
    TypedKey("RouterIP", T::kText, "", "adressen klientene ser"),
    BoolKey("Passord", true, "passordet sjekkes"),
    TypedKey("Klienter", T::kText, "", "adressene som får koble seg til, skilt med ;"),
    ChoiceKey("DirFormat", "DOS", kDirFormats, "formatet på katalogliste"),
    IntKey("MaksForbindelser", "200", 1, 10000, "største antall forbindelser"),
    IntKey("TidsavbruddSek", "300", 5, 86400, "sekunder før en stille forbindelse lukkes"),
};

// Keys of [FTPClient]. Passive mirrors Passiv in the same way that Active mirrors Aktiv in the
// server table.
constexpr SettingKey kFtpClientKeys[] = {
    BoolKey("Passiv", true, "passiv overføring", kDerived),
    BoolKey("Passive", true, "som Passiv", kDerived),
    IntKey("Port", "21", 1, 65535, "porten på tjeneren"),
    IntKey("DataPortMin", "0", 0, 65535, "laveste dataport"),
    IntKey("DataPortMax", "0", 0, 65535, "høyeste dataport"),
    TypedKey("ExternalIP", T::kText, "", "adressen tjeneren ser"),
};

// Keys of [TcpServer]. TidsavbruddSek has a lower bound of 0 and a default of 0, unlike the FTP
// server's range of 5 to 86400.
constexpr SettingKey kTcpServerKeys[] = {
    BoolKey("Aktiv", false, "TCP-tjeneren kjører"),
    TypedKey("Host", T::kText, "", "adressen det lyttes på"),
    IntKey("Port", "50000", 1, 65535, "porten det lyttes på"),
    IntKey("MaksForbindelser", "20", 1, 1000, "største antall forbindelser"),
    TypedKey("Klienter", T::kText, "", "adressene som får koble seg til"),
    BoolKey("TillatSkriving", true, "klienter kan skrive innstillinger"),
    BoolKey("TillatStier", false,
            "SKRIV kan endre nøkler for kataloger, filer, enheter, programmer og adresser"),
    IntKey("TidsavbruddSek", "0", 0, kNone, "sekunder før en stille forbindelse lukkes"),
};

constexpr SettingKey kWebKeys[] = {
    BoolKey("Aktiv", false, "statussiden kjører"),
    TypedKey("Host", T::kText, "127.0.0.1", "adressen det lyttes på"),
    IntKey("Port", "50080", 1, 65535, "porten det lyttes på"),
    IntKey("MaksForbindelser", "20", 1, 1000, "største antall forbindelser"),
    TypedKey("Klienter", T::kText, "", "adressene som får koble seg til"),
    TypedKey("Vertsnavn", T::kText, "",
             "navn siden kan nås med, i tillegg til adresser, localhost og PC-ens navn"),
};

// Keys of [ADO], the five connection values of the database. All of them are plain text with empty
// defaults.
constexpr SettingKey kDatabaseKeys[] = {
    TypedKey("Kilde", T::kText, "", "datakilden"),
    TypedKey("Server", T::kText, "", "databasetjeneren"),
    TypedKey("DataBase", T::kText, "", "databasen"),
    TypedKey("Bruker", T::kText, "", "brukeren"),
    TypedKey("Passord", T::kText, "", "passordet"),
};

// Keys of [Journal]: the same five connection keys as [ADO], with longer meanings, plus the
// retention days and the installation name. The two arrays are separate, so a change to one table
// leaves the other as it is.
constexpr SettingKey kJournalKeys[] = {
    TypedKey("Kilde", T::kText, "",
             "datakilden (CONNECTIONBUILDER: DataBase er hele tilkoblingen)"),
    TypedKey("Server", T::kText, "", "databasetjeneren"),
    TypedKey("DataBase", T::kText, "",
             "databasen, med CONNECTIONBUILDER for eksempel postgresql://host=... dbname=..."),
    TypedKey("Bruker", T::kText, "", "brukeren"),
    TypedKey("Passord", T::kText, "", "passordet"),
    IntKey("Dager", "365", 1, 36500, "dager en overføring blir stående i overføringsjournalen"),
    TypedKey("Navn", T::kText, "maskinens vertsnavn",
             "navnet installasjonens overføringer står under i overføringsjournalen", kDerived),
};

// Keys of [Versjoner]. Dager here allows 0, which its meaning gives as keeping versions forever,
// while [Journal] Dager starts at 1.
constexpr SettingKey kVersionKeys[] = {
    TypedKey("Katalog", T::kDirectory, "<DataDir>Versjoner",
             "katalogen der hver versjon av et program lagres én gang", kDerived),
    IntKey("Dager", "365", 0, 36500,
           "dager en versjon blir stående etter siste overføring (0: for alltid)"),
    IntKey("MaksMB", "0", 0, kNone,
           "største samlede størrelse i MB; eldste versjoner går først (0: ingen grense)"),
};

// Keys of [Slipe]. Stage is the only key in these tables flagged kFromZero as well as kNumbered,
// and its default carries the placeholder <n>.
constexpr SettingKey kGrindingKeys[] = {
    TypedKey("Katalog", T::kDirectory, "C:\\WTUTOR\\MEAS\\", "katalogen med målefiler"),
    TypedKey("Stage", T::kText, "C:\\Tavo\\Temp\\<n>_", "hvor målefiler for trinnet kopieres",
             kNumbered | SettingKey::kFromZero),
};

// One-key tables for [TavoEdit] and [TextUtil].
constexpr SettingKey kEditorKeys[] = {
    TypedKey("StartKode", T::kNotation, "", "startkoden til Okuma-programmer"),
};

constexpr SettingKey kTextUtilKeys[] = {
    BoolKey("Debug", false, "melder feil ved åpning av tekstfiler"),
};

// Keys of [SystemN]. They repeat the tool data keys of the machine table with the same defaults,
// bounds and flags, apart from ToolProtokoll's meaning, and add ToolNavn. The entries are copies,
// so editing one table does not change the other.
constexpr SettingKey kSystemKeys[] = {
    CheckedKey("ToolProtokoll", "Ingen", &IsToolProtocol, "verktøyprotokollen til systemet"),
    BoolKey("SlettToolReg", false, "sletter registeret etter sending"),
    BoolKey("ToolRegUtgaar", false, "merker sendte verktøy som utgått"),
    IntKey("ToolMult", "1", kNone, kNone, "multiplikator for verktøymål", kDerived),
    IntKey("ToolDesimaler", "3", kNone, kNone, "antall desimaler", kDerived),
    TypedKey("ToolProgramNr", T::kNotation, "", "programnummeret til verktøytabellen", kDerived),
    IntKey("Lommer", "", 0, kNone, "antall lommer", kDerived),
    IntKey("ToolGrense", "", kNone, kNone, "største verktøynummer", kDerived),
    IntKey("MaksParm", "ToolGrense", kNone, kNone, "største parameter", kDerived),
    TypedKey("ToolNavn", T::kFile, "<register>.NC", "verktøytabellen", kDerived),
};

// Each SettingsTable pairs the heading printed in the manual with its key array. Headings keep
// their brackets and the N or n marker exactly as written. kAnswers has an empty key list, and the
// manual prints a fixed sentence for it instead of keys.
constexpr SettingsTable kProgram{"[Program]", kProgramKeys}, kMachine{"[MaskinN]", kMachineKeys},
    kPort{"[COMn]", kPortKeys}, kFtpServer{"[FTPServer]", kFtpServerKeys},
    kFtpClient{"[FTPClient]", kFtpClientKeys}, kTcpServer{"[TcpServer]", kTcpServerKeys},
    kWeb{"[Web]", kWebKeys}, kDatabase{"[ADO]", kDatabaseKeys}, kJournal{"[Journal]", kJournalKeys},
    kGrinding{"[Slipe]", kGrindingKeys}, kEditor{"[TavoEdit]", kEditorKeys},
    kTextUtil{"[TextUtil]", kTextUtilKeys}, kSystem{"[SystemN]", kSystemKeys},
    kAnswers{"[Svar]", {}}, kVersions{"[Versjoner]", kVersionKeys};

// The service list gives the name that FindServiceSection matches (without brackets), a flag for a
// trailing number, and the table. Only System is numbered here. The array order is the order in
// which the manual writes the service sections.
constexpr ServiceSection kServices[] = {
    {"FTPServer", false, &kFtpServer}, {"FTPClient", false, &kFtpClient},
    {"TcpServer", false, &kTcpServer}, {"Web", false, &kWeb},
    {"ADO", false, &kDatabase},        {"Journal", false, &kJournal},
    {"Slipe", false, &kGrinding},      {"TavoEdit", false, &kEditor},
    {"TextUtil", false, &kTextUtil},   {"System", true, &kSystem},
    {"Svar", false, &kAnswers},        {"Versjoner", false, &kVersions},
};

}  // namespace

// Each accessor returns a reference to a namespace-scope constexpr object, so the reference stays
// valid for the whole run.
const SettingsTable& ProgramSettings() {
  return kProgram;
}
const SettingsTable& MachineSettings() {
  return kMachine;
}
const SettingsTable& PortSettings() {
  return kPort;
}

// The span views the static kServices array directly, with no copy.
std::span<const ServiceSection> ServiceSections() {
  return kServices;
}

// Both the requested name and each service name are uppercased with AnsiUpper, so matching ignores
// case. A plain section must match exactly. A numbered one needs the name followed by at least one
// character, all of them digits. "system2" matches System, while "SYSTEM" fails the length test
// and "SYSTEMA" fails the digit test. The first match in array order wins.
const ServiceSection* FindServiceSection(std::string_view name) {
  const std::string upper = AnsiUpper(name);
  for (const ServiceSection& s : kServices) {
    const std::string sectionName = AnsiUpper(s.name);
    if (!s.numbered) {
      if (upper == sectionName) return &s;
      continue;
    }
    if (upper.size() > sectionName.size() && upper.starts_with(sectionName) &&
        upper.find_first_not_of("0123456789", sectionName.size()) == std::string::npos)
      return &s;
  }
  // Unknown names, including an empty one, fall through every entry to here.
  return nullptr;
}

}  // namespace tavo
