/*
 * Defines, as constexpr tables, the settings keys each protocol family reads from a machine's
 * section, each key with its default, its limits and a Norwegian description. The tables are
 * grouped into sets that run from the table of the class a channel is built on to its own, e.g.
 * standard, then BTR, then OKUMA. Each set is wrapped in an exported ProtocolKeys object that a
 * registry row points to. kAll lists every table once, and two tables are also handed out by
 * reference for classes that give a lower class's key a meaning of their own.
 */
#include "protocols/protocol_settings.h"

#include <array>

#include "core/win1252.h"
#include "tools/bilz_chip_text.h"
#include "tools/presetter_parser.h"

namespace tavo {
namespace {

using T = SettingType;
// Short aliases for the tables below: kNone stands for SettingKey::kNoLimit as an IntKey bound, as
// in VenteTid's upper bound or Offset's two bounds.
constexpr int kNone = SettingKey::kNoLimit;
// kNumbered marks keys read once per numbered system (System, ToolReg, MaxTool...). kDerived
// (SettingKey::kNoDefault) marks keys whose default text is not a literal value but names the key
// it falls back to, as StoppKode on SluttKode or MaxNull on Trailer, or a rule such as
// COM<maskin+1>.
constexpr unsigned kNumbered = SettingKey::kNumbered, kDerived = SettingKey::kNoDefault;

// Check for the BilzFormat key: the value is upper-cased and must be a name BilzFormatFromName
// accepts; the parsed format in f is thrown away, so only the name is checked here.
bool IsBilzFormat(std::string_view value) {
  BilzFormat f{};
  return BilzFormatFromName(AnsiUpper(value), f);
}

// Check for both spellings of the presetter key: the upper-cased value is accepted unless
// PresetterTypeOf gives PresetterType::kNone.
bool IsPresetterType(std::string_view value) {
  return PresetterTypeOf(AnsiUpper(value)) != PresetterType::kNone;
}

// The tape loop every line channel on the standard protocol runs.
constexpr SettingKey kStandardKeys[] = {
    TypedKey("StartKode", T::kNotation, "%", "startkoden for et program"),
    TypedKey("StartKode2", T::kNotation, "", "en andre startkode"),
    TypedKey("SluttKode", T::kNotation, "", "sluttkoden (eldre navn på StoppKode)"),
    TypedKey("StoppKode", T::kNotation, "SluttKode", "sluttkoden for et program", kDerived),
    TypedKey("StoppTegn", T::kNotation, "", "tegnet som avslutter en overføring"),
    TypedKey("StartEkstra", T::kNotation, "", "tekst sendt foran startkoden"),
    TypedKey("StoppEkstra", T::kNotation, "", "tekst sendt etter sluttkoden"),
    TypedKey("StoppKode2", T::kNotation, "", "sluttsekvens for mottak"),
    TypedKey("StoppFeil", T::kNotation, "StoppKode2",
             "sluttsekvens for mottak (erstatter StoppKode2)", kDerived),
    BoolKey("LagreAlt", true, "lagrer alt som kom, også uten startkode"),
    BoolKey("HandShakeTest", false, "prøver håndtrykket før sending"),
    BoolKey("StartStoppKodeUt", false, "sender start- og sluttkoden med programmet"),
    BoolKey("StoppTegnUt", true, "sender stopptegnet etter programmet"),
    IntKey("VenteTid", "0", 0, kNone, "ventetid før sending, i tidsenheter"),
    IntKey("SendDelay", "0", 0, kNone, "pause før sending, i tidsenheter"),
    IntKey("PauseTid", "0", 0, kNone, "pause etter hvert pausetegn, i millisekunder"),
    TypedKey("PauseTegn", T::kNotation, "", "tegn det pauses etter"),
    IntKey("TegnDelay", "0", 0, kNone, "pause etter hvert forsinkelsestegn, i millisekunder"),
    TypedKey("DelayTegn", T::kNotation, "", "tegn med forsinkelse"),
    BoolKey("FjernDelayTegn", false, "forsinkelsestegnene sendes ikke"),
    BoolKey("DelayEtter", false, "forsinkelsen kommer etter tegnet i stedet for foran"),
    IntKey("Leader", "0", 0, 65536, "antall NUL-tegn foran programmet"),
    IntKey("FeedHoles", "Leader", 0, 65536, "antall NUL-tegn foran programmet (erstatter Leader)",
           kDerived),
    IntKey("Trailer", "60", 0, kNone, "antall NUL-tegn etter programmet"),
    IntKey("MaxNull", "Trailer", 0, 65536, "antall NUL-tegn etter programmet (erstatter Trailer)",
           kDerived),
    IntKey("SystemNuller", "0", 0, 65536, "antall NUL-tegn rundt systemprogrammer"),
    IntKey("KvitteringsTid", "0", 0, kNone, "ventetid før kvitteringen sendes"),
    BoolKey("HenteKommando", false, "maskinen ber om programmer med en kommando"),
    BoolKey("Hurtig", false, "sender uten pauser mellom blokkene"),
    BoolKey("HandShake", true, "bruker portens håndtrykk"),
    IntKey("KuttSystemStart", "0", 0, kNone, "byte som fjernes foran et systemprogram"),
    IntKey("KuttSystemSlutt", "0", 0, kNone, "byte som fjernes etter et systemprogram"),
};

// StartStoppKodeUt and StoppTegnUt also stand in kStandardKeys; this table gives them BTR's own
// defaults (StoppTegnUt false here, true in the standard table), which BTR-based classes read
// through BtrSettings.
constexpr SettingKey kBtrKeys[] = {
    BoolKey("LagreKoder", false, "lagrer start- og sluttkodene med programmet"),
    BoolKey("StartStoppKodeUt", false, "sender start- og sluttkoden (standard: ikke LagreKoder)",
            kDerived),
    BoolKey("StoppTegnUt", false, "sender stopptegnet etter programmet"),
    BoolKey("LedeNavn", false, "sender programnavnet i ledet foran programmet"),
};

// FeedHoles is redefined here with its own default of 0, without the standard table's fallback on
// Leader; OkumaNavn must be at least 1.
constexpr SettingKey kOkumaKeys[] = {
    BoolKey("FilNavnUt", true, "sender navnehodet foran programmet"),
    BoolKey("NullSpace", false, "NUL-tegn i navnehodet i stedet for mellomrom", kDerived),
    IntKey("OkumaNavn", "16", 1, kNone, "lengste programnavn i navnehodet"),
    TypedKey("Prefiks", T::kText, "P", "bokstaven foran et programnummer"),
    IntKey("FeedHoles", "0", 0, 65536, "antall NUL-tegn foran navnehodet"),
};

// Repeter here is the number of retries on a wrong echo, limited to 0..100.
constexpr SettingKey kEchoKeys[] = {
    BoolKey("RCC", false, "fjernstyring av båndleseren (RCC)"),
    BoolKey("RCCBareSend", false, "RCC bare ved sending"),
    BoolKey("RCCGammel", false, "gammel start av RCC"),
    IntKey("Repeter", "0", 0, 100, "antall nye forsøk når ekkoet er feil"),
};

// The same key name as ECHO's Repeter, but with a default of 1 and no limits; the DC2 set does not
// contain the ECHO table, so the two never meet in one set.
constexpr SettingKey kDc2Keys[] = {
    IntKey("Repeter", "1", kNone, kNone, "antall ganger DC2 sendes"),
};

// The LSV2 sets start with this table instead of kStandardKeys, so LSV2 channels read none of the
// tape-loop keys. BlockSize goes from 8 to 1024, default 120.
constexpr SettingKey kLsv2Keys[] = {
    BoolKey("KortClear", false, "kort sletting av styringens skjerm"),
    TypedKey("Clear", T::kNotation, "", "tekst som sletter styringens skjerm"),
    TypedKey("Terminator", T::kNotation, "[CR][LF]", "linjeslutt i meldinger"),
    BoolKey("Status", true, "viser styringens status"),
    TypedKey("AlarmFilter", T::kText, "", "alarmer som ikke vises"),
    IntKey("BlockSize", "120", 8, 1024, "største blokk i LSV2-telegrammer"),
};

// The one key OKUMALSV2 adds to the LSV2 table.
constexpr SettingKey kLsv2OkumaKeys[] = {
    BoolKey("Reset", false, "nullstiller styringen ved start"),
};

// Shared by LSV2TOOL and LSV2TPAL; BilzFormat's default text holds both defaults, XCASE in general
// and MSUPV for LSV2TPAL.
constexpr SettingKey kLsv2ToolKeys[] = {
    IntKey("Lommer", "100", 1, 100, "antall lommer i magasinet"),
    TypedKey("BilzPort", T::kPort, "COM<maskin+1>", "porten til Bilz-stasjonen", kDerived),
    CheckedKey("BilzFormat", "XCASE (LSV2TPAL: MSUPV)", &IsBilzFormat,
               "dataformatet på Bilz-brikkene", kDerived),
};

// The one key LSV2TPAL adds on top of the LSV2 and LSV2TOOL tables.
constexpr SettingKey kLsv2TPalKeys[] = {
    TypedKey("IPGKatalog", T::kDirectory, "C:\\Tavo\\", "katalogen for slitasjeloggen"),
};

// XonXoff is marked derived: its description makes its default follow XoffBrudd (not XoffBrudd),
// rather than the listed true.
constexpr SettingKey kHeidenhainKeys[] = {
    BoolKey("XoffBrudd", true, "XOFF avbryter en overføring"),
    BoolKey("StartSjekk", true, "sjekker startblokken"),
    BoolKey("EndSjekk", false, "sjekker sluttblokken"),
    BoolKey("LinjeSjekk", false, "sjekker hver linje"),
    BoolKey("Melding", false, "viser styringens meldinger"),
    BoolKey("MEModus", false, "ME-modus (magnetbånd)"),
    BoolKey("Maaling", false, "tar imot måledata"),
    BoolKey("UnderKataloger", false, "styringen ser underkataloger"),
    TypedKey("DefaultExt", T::kChar, "H", "filtype når navnet mangler en"),
    BoolKey("XonXoff", true, "XON/XOFF under overføring (standard: ikke XoffBrudd)", kDerived),
};

// HHLSV2's Terminator defaults to [NUL], LSV2's to [CR][LF]; the HHLSV2 set is built on the
// standard and HEIDENHAIN tables and holds no LSV2 table, so the two do not clash.
constexpr SettingKey kHhLsv2Keys[] = {
    TypedKey("Terminator", T::kNotation, "[NUL]", "tegnet som avslutter filnavn"),
    TypedKey("UnderKatalog", T::kNotation, "", "underkatalog i styringen"),
};

// Both spellings of the presetter type key are listed, each checked by IsPresetterType and
// defaulting to INGEN; the rest are per-system keys.
constexpr SettingKey kPresetterKeys[] = {
    CheckedKey("Forinnstiller", "INGEN", &IsPresetterType, "forinnstillerens type"),
    CheckedKey("Forinstiller", "INGEN", &IsPresetterType,
               "forinnstillerens type (gammel skrivemåte)"),
    TypedKey("System", T::kText, "", "systemets art (DREI for dreiing)", kNumbered),
    BoolKey("SnuL", false, "snur fortegnet på lengden i systemet", kNumbered),
    TypedKey("ToolReg", T::kFile, "", "verktøyregisteret til systemet", kNumbered),
    TypedKey("NomReg", T::kFile, "", "nominelt register til systemet", kNumbered),
    IntKey("Offset", "0", kNone, kNone, "forskyvning av verktøynummeret i systemet", kNumbered),
    IntKey("MaxTool", "0", 0, kNone, "største verktøynummer i systemet", kNumbered),
    BoolKey("Total", false, "systemet har et totalregister", kNumbered),
    IntKey("NomSjekk", "0", 0, 3, "kontroll mot nominelle data i systemet", kNumbered),
    IntKey("ProgDiv", "1", kNone, kNone, "deler programnummeret i fil og verktøy", kNumbered),
};

// Filnavn is read per system and limited to 0..100.
constexpr SettingKey kForInstKeys[] = {
    BoolKey("Print", false, "skriver ut hver måling"),
    IntKey("SpesialSystem", "99", kNone, kNone, "systemnummeret med egne regler"),
    BoolKey("StortProgNr", false, "et stort programnummer er et filnavn"),
    IntKey("SlettTool", "-1", kNone, kNone, "verktøynummeret som sletter et verktøy"),
    IntKey("Display", "1", kNone, kNone, "hvor meldinger vises"),
    IntKey("DisplayLinjer", "2", 1, kNone, "antall linjer på displayet"),
    BoolKey("KunUtskrift", false, "bare utskrift, ingen lagring"),
    IntKey("Filnavn", "0", 0, 100, "maskinen som får systemets data", kNumbered),
};

// TermPort defaults by rule to the COM port numbered one above the machine number.
constexpr SettingKey kForInstTermKeys[] = {
    TypedKey("TermPort", T::kPort, "COM<maskin+1>", "porten til terminalen", kDerived),
    BoolKey("BareTall", false, "terminalen tar bare tall"),
};

// The one per-system key FORINSTKARTOTEK adds on top of the FORINST set.
constexpr SettingKey kForInstKartotekKeys[] = {
    TypedKey("DBMaskin", T::kText, "", "maskinen i verktøydatabasen for systemet", kNumbered),
};

// FilNavn is marked derived with an empty default text.
constexpr SettingKey kElbKeys[] = {
    TypedKey("FilNavn", T::kFile, "", "filen med måledata", kDerived),
    IntKey("Side", "0", kNone, kNone, "siden av emnet"),
    BoolKey("AutoSend", false, "sender filen når maskinen ber om den"),
};

// Both Balluff addresses are limited to 0..65535 (StartAddress) and 1..65535 (NumberOfBytes);
// BalluffVariabel is 1 or 2.
constexpr SettingKey kBalluffKeys[] = {
    TypedKey("BalluffPort", T::kPort, "", "porten til lesehodet"),
    IntKey("StartAddress", "1", 0, 65535, "første adresse på brikken"),
    IntKey("NumberOfBytes", "386", 1, 65535, "antall byte som leses"),
    IntKey("BalluffVariabel", "1", 1, 2, "hva brikken holder: 1 verktøydata, 2 oppspenning"),
    IntKey("Display", "1", kNone, kNone, "hvor meldinger vises"),
    IntKey("DisplayLinjer", "2", 1, kNone, "antall linjer på displayet"),
    BoolKey("DisplayErstatt", false, "ny melding erstatter den forrige"),
    IntKey("DisplayTegnSett", "1", kNone, kNone, "displayets tegnsett"),
    TypedKey("DisplayPort", T::kPort, "", "porten til displayet"),
    TypedKey("ToolReg", T::kFile, "", "verktøyregisteret brikkedataene hentes fra"),
};

// A chain of fallbacks: UtvKatalog2 on UtvKatalog, UtvKatalog on FtpKatalog, FtpKatalog on
// Katalog; FtpServer on Server, FtpUser on User. TimeMultiplier must be at least 50.
constexpr SettingKey kFtpTempKeys[] = {
    TypedKey("FtpKatalog", T::kDirectory, "Katalog", "katalogen for utvekslingen", kDerived),
    TypedKey("UtvKatalog", T::kDirectory, "FtpKatalog", "katalogen det sendes til", kDerived),
    TypedKey("UtvKatalog2", T::kDirectory, "UtvKatalog", "katalogen det hentes fra", kDerived),
    TypedKey("FtpServer", T::kNotation, "Server", "FTP-tjeneren (vert:port)", kDerived),
    TypedKey("Server", T::kNotation, "127.0.0.1:<FTP-port>", "FTP-tjeneren (eldre navn)", kDerived),
    TypedKey("FtpUser", T::kNotation, "User", "brukeren på FTP-tjeneren", kDerived),
    TypedKey("User", T::kNotation, "Maskin1", "brukeren på FTP-tjeneren (eldre navn)"),
    IntKey("TimeMultiplier", "1000", 50, kNone, "tidsenheten i millisekunder"),
};

// Each table carries a title naming the protocols that read it; the table spans point into the key
// arrays above.
constexpr SettingsTable kStandard{"Standardprotokollen (alle linjekanaler)", kStandardKeys},
    kBtr{"BTR og båndleservariantene", kBtrKeys}, kOkuma{"OKUMA", kOkumaKeys},
    kEcho{"ECHO", kEchoKeys}, kDc2{"DC2", kDc2Keys}, kLsv2{"LSV2-kanalene", kLsv2Keys},
    kLsv2Okuma{"OKUMALSV2", kLsv2OkumaKeys}, kLsv2Tool{"LSV2TOOL og LSV2TPAL", kLsv2ToolKeys},
    kLsv2TPal{"LSV2TPAL", kLsv2TPalKeys}, kHeidenhain{"HEIDENHAIN og HHLSV2", kHeidenhainKeys},
    kHhLsv2{"HHLSV2", kHhLsv2Keys}, kPresetter{"Forinnstillerne", kPresetterKeys},
    kForInst{"FORINST, FORINSTTERM og FORINSTKARTOTEK", kForInstKeys},
    kForInstTerm{"FORINSTTERM", kForInstTermKeys},
    kForInstKartotek{"FORINSTKARTOTEK", kForInstKartotekKeys}, kElb{"ELB", kElbKeys},
    kBalluff{"BALLUFF", kBalluffKeys}, kFtpTemp{"FTPTEMP", kFtpTempKeys};

// Each set lists the class a channel is built on before its own table, e.g. kEchoSet is standard,
// BTR, ECHO; the array size is the number of tables in the set.
constexpr std::array<const SettingsTable*, 1> kStandardSet{&kStandard}, kLsv2Set{&kLsv2};
constexpr std::array<const SettingsTable*, 2> kBtrSet{&kStandard, &kBtr},
    kHeidenhainSet{&kStandard, &kHeidenhain}, kForInstFdSet{&kStandard, &kPresetter},
    kElbSet{&kStandard, &kElb}, kBalluffSet{&kStandard, &kBalluff},
    kLsv2OkumaSet{&kLsv2, &kLsv2Okuma}, kLsv2ToolSet{&kLsv2, &kLsv2Tool};
constexpr std::array<const SettingsTable*, 3> kOkumaSet{&kStandard, &kBtr, &kOkuma},
    kEchoSet{&kStandard, &kBtr, &kEcho}, kDc2Set{&kStandard, &kBtr, &kDc2},
    kLsv2TPalSet{&kLsv2, &kLsv2Tool, &kLsv2TPal}, kHhLsv2Set{&kStandard, &kHeidenhain, &kHhLsv2},
    kForInstSet{&kStandard, &kPresetter, &kForInst};
constexpr std::array<const SettingsTable*, 4> kForInstTermSet{&kStandard, &kPresetter, &kForInst,
                                                              &kForInstTerm},
    kForInstKartotekSet{&kStandard, &kPresetter, &kForInst, &kForInstKartotek};
constexpr std::array<const SettingsTable*, 1> kFtpTempSet{&kFtpTemp};

// Every table once. With std::array, more initializers than 18 do not compile, but fewer would
// leave the last elements as null pointers, so the size must be kept equal to the count when a
// table is added.
constexpr std::array<const SettingsTable*, 18> kAll{
    &kStandard,  &kBtr,         &kOkuma,           &kEcho,       &kDc2,     &kLsv2,
    &kLsv2Okuma, &kLsv2Tool,    &kLsv2TPal,        &kHeidenhain, &kHhLsv2,  &kPresetter,
    &kForInst,   &kForInstTerm, &kForInstKartotek, &kElb,        &kBalluff, &kFtpTemp};

}  // namespace

// The span refers to kAll, which has static storage, so callers may keep it.
std::span<const SettingsTable* const> ProtocolSettingsTables() {
  return kAll;
}

// For classes built on BTR that read the shared keys with BTR's meaning.
const SettingsTable& BtrSettings() {
  return kBtr;
}
// The same for classes built on OKUMA.
const SettingsTable& OkumaSettings() {
  return kOkuma;
}

// Some protocols share a set: Hybrid uses BTR's, and Linje and Blohm use the standard set. FTPTEMP
// alone is built with usesPort false, so its channel does not open the port of key Port.
const ProtocolKeys kStandardProtocolKeys{kStandardSet}, kBtrProtocolKeys{kBtrSet},
    kLsv2ProtocolKeys{kLsv2Set}, kOkumaProtocolKeys{kOkumaSet}, kEchoProtocolKeys{kEchoSet},
    kDc2ProtocolKeys{kDc2Set}, kHybridProtocolKeys{kBtrSet}, kForInstProtocolKeys{kForInstSet},
    kForInstFdProtocolKeys{kForInstFdSet}, kForInstTermProtocolKeys{kForInstTermSet},
    kForInstKartotekProtocolKeys{kForInstKartotekSet}, kLinjeProtocolKeys{kStandardSet},
    kLsv2ToolProtocolKeys{kLsv2ToolSet}, kLsv2TPalProtocolKeys{kLsv2TPalSet},
    kLsv2OkumaProtocolKeys{kLsv2OkumaSet}, kHeidenhainProtocolKeys{kHeidenhainSet},
    kHhLsv2ProtocolKeys{kHhLsv2Set}, kBlohmProtocolKeys{kStandardSet}, kElbProtocolKeys{kElbSet},
    kFtpTempProtocolKeys{kFtpTempSet, false}, kBalluffProtocolKeys{kBalluffSet};

}  // namespace tavo
