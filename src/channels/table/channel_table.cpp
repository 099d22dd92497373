/*
 * Maps configured protocol names to their table entries and says which operator actions and status
 * buffers each protocol's channel gets. A name is upper-cased and matched whole against every
 * alias of every entry, and the resulting table number is then the key for Protocol and for the
 * small membership sets below. All of these are compile-time arrays searched linearly. Names not
 * in the table, "INGEN" and "FTP" among them, give -1, and -1 is in none of the sets.
 */
#include "channel_table.h"

#include <array>

#include "core/win1252.h"

namespace tavo {
namespace {

// Each Names array converts to the span held in ProtocolEntry; the arrays live at namespace scope
// with static storage, so the spans stay valid for the whole run.
template <std::size_t N>
using Names = std::array<const char*, N>;

// Aliases share their entry; the first name is the one shown.
constexpr Names<1> kStandard{"STANDARD"}, kBtr{"BTR"}, kLsv2{"LSV2"}, kOkuma{"OKUMA"},
    kEcho{"ECHO"}, kForInst{"FORINST"}, kTForInst{"TFORINST"}, kDnc1{"DNC1"},
    kParallell{"PARALLELL"}, kLinje{"LINJE"}, kNumDnc1{"NUMDNC1"}, kLsv2Tool{"LSV2TOOL"},
    kXForInst{"XFORINST"}, kFForInst{"FFORINST"}, kDForInst{"DFORINST"}, kHeidenhain{"HEIDENHAIN"},
    kDc2{"DC2"}, kLogging{"LOGGING"}, kFapt{"FAPT"}, kAgv{"AGV"}, kLsv2TPal{"LSV2TPAL"},
    kBuffer{"BUFFER"}, kHybrid{"HYBRID"}, kSiemens{"SIEMENS"}, kBForInst{"BFORINST"},
    kBlohm{"BLOHM"}, kShotPeen{"SHOTPEEN"}, kIrb2000{"IRB2000"}, kForInstTerm{"FORINSTTERM"},
    kLoggeboks{"LOGGEBOKS"}, kMakino{"MAKINO"}, kRoverB{"ROVERB"}, kRaskin{"RASKIN"},
    kEasyBilz{"EASYBILZ"}, kElb{"ELB"}, kHhLsv2{"HHLSV2"}, kOkumaLsv2{"OKUMALSV2"},
    kSicMark{"SICMARK"}, kRgv{"RGV"}, kBalluff{"BALLUFF"}, kForInstKartotek{"FORINSTKARTOTEK"},
    kFiler{"FILER"}, kKatTemp{"KATTEMP"}, kWinTool{"WINTOOL"}, kPwb{"PWB"};
constexpr Names<2> kMazatrol{"MAZATROL", "MAZAK"}, kTerminal{"TERMINAL", "HT"},
    kRobofil{"ROBOFIL", "DNC3"}, kEasy{"EASY", "KELCH"}, kEasyDb{"EASYDB", "KELCHDB"},
    kDbForInst{"DBFORINST", "DBFORINNST"}, kFtpTemp{"FTPTEMP", "FILTEMP"};

// Protocol indexes this array directly, so the rows must stay in number order from 0 with no gaps,
// each entry's number equal to its position.
constexpr ProtocolEntry kTable[] = {
    {0, kStandard, "TTavo"},
    {1, kBtr, "TBtr"},
    {2, kLsv2, "TLSV2"},
    {3, kOkuma, "TOkuma"},
    {4, kEcho, "TEcho"},
    {5, kForInst, "TForInst"},
    {6, kTForInst, "TForInstT"},
    {7, kDnc1, "TNumNJ"},
    {8, kParallell, "TNCTavo"},
    {9, kLinje, "TLinje"},
    {10, kNumDnc1, "TNum"},
    {11, kLsv2Tool, "TLSV2Tool"},
    {12, kXForInst, "TForInstX"},
    {13, kFForInst, "TForInstF"},
    {14, kDForInst, "TForInstD"},
    {15, kMazatrol, "TMazatrol"},
    {16, kHeidenhain, "THeidenHain"},
    {17, kDc2, "TDC2"},
    {18, kLogging, "TMaskLogg"},
    {19, kTerminal, "TTerminal"},
    {20, kFapt, "TFapt"},
    {21, kAgv, "TAGV"},
    {22, kLsv2TPal, "TLSV2TPal"},
    {23, kBuffer, "TBuffer"},
    {24, kHybrid, "THybrid"},
    {25, kSiemens, "TSiemens"},
    {26, kBForInst, "TForInstB"},
    {27, kBlohm, "TBlohm"},
    {28, kShotPeen, "TShotPeen"},
    {29, kIrb2000, "TAbbIrb"},
    {30, kForInstTerm, "TForInstTerm"},
    {31, kLoggeboks, "TBoks"},
    {32, kMakino, "TMakino"},
    {33, kRoverB, "TRoverB"},
    {34, kRobofil, "TRobofil"},
    {35, kRaskin, "TRaskin"},
    {36, kEasy, "TEasy"},
    {37, kEasyBilz, "TEasyBilz"},
    {38, kElb, "TELB"},
    {39, kHhLsv2, "THHLsv2"},
    {40, kOkumaLsv2, "TLSV2Okuma"},
    {41, kEasyDb, "TEasyDB"},
    {42, kDbForInst, "TForInstDB"},
    {43, kSicMark, "TSicMark"},
    {44, kRgv, "TRGV"},
    {45, kFtpTemp, "TFtpTemp"},
    {46, kBalluff, "TBalluffData"},
    {47, kForInstKartotek, "TForInstKartotek"},
    {48, kFiler, "TFiler"},
    {49, kKatTemp, "TKatTemp"},
    {50, kWinTool, "TWinTool"},
    {51, kPwb, "TPWB"},
};
// With rows 0 to 51, kCount is 52, so Protocol accepts 0 through 51.
constexpr int kCount = static_cast<int>(std::size(kTable));

template <std::size_t N>
constexpr bool Contains(const std::array<int, N>& set, int number) {
  // A plain linear scan, enough for sets of at most twelve numbers.
  for (int n : set)
    if (n == number) return true;
  return false;
}

// By table number.
constexpr std::array<int, 9> kTwoWay{2, 11, 22, 33, 34, 35, 39, 48, 50};
constexpr std::array<int, 3> kCommand{5, 19, 31};
constexpr std::array<int, 2> kMagazine{11, 22};
// One number may belong to several sets: 22 is two-way, has a magazine and keeps a message buffer.
constexpr std::array<int, 12> kMessageBuffer{5, 13, 14, 18, 21, 22, 28, 31, 44, 48, 49, 50};
constexpr std::array<int, 4> kPresetter{36, 41, 42, 51};
constexpr std::array<int, 1> kChip{46};

}  // namespace

int ProtocolNumber(std::string_view name) {
  // Upper-casing is done once here; the first alias that equals it wins. For example, "Mazak"
  // becomes "MAZAK" and gives 15, the number of the MAZATROL entry.
  std::string upper = AnsiUpper(name);
  for (const auto& entry : kTable)
    for (const char* n : entry.names)
      if (upper == n) return entry.number;
  return -1;
}

const ProtocolEntry* Protocol(int number) {
  // The -1 that ProtocolNumber gives for an unknown name ends up here as null.
  return number >= 0 && number < kCount ? &kTable[number] : nullptr;
}

int ProtocolCount() {
  return kCount;
}

bool IsFtpName(std::string_view name) {
  return AnsiUpper(name) == "FTP";
}

bool IsNoChannelName(std::string_view name) {
  std::string upper = AnsiUpper(name);
  return upper == "INGEN" || upper == "FTP";
}

bool IsTwoWayProtocol(int number) {
  return Contains(kTwoWay, number);
}
bool IsCommandProtocol(int number) {
  return Contains(kCommand, number);
}

ProtocolExtras ExtrasOf(std::string_view name) {
  // For "FTP" the number is -1, so none of the sets match and only the explicit IsFtpName check
  // gives it a message buffer.
  int number = ProtocolNumber(name);
  ProtocolExtras extras;
  extras.magazine = Contains(kMagazine, number);
  extras.messageBuffer = Contains(kMessageBuffer, number) || IsFtpName(name);
  extras.presetterBuffer = Contains(kPresetter, number);
  extras.chipBuffer = Contains(kChip, number);
  return extras;
}

}  // namespace tavo
