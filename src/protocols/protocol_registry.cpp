/*
 * Maps protocol names to protocol numbers and builds a channel for a number. kTable is indexed
 * directly by number, so each row's number must equal its position in the table. ProtocolNumber
 * compares a row's names upper-cased, and the row's flags answer the two-way, command and buffer
 * queries. CreateChannel calls the row's create function, when set, with links carrying the row's
 * settings tables. Rows without a create function are known names that yield no channel.
 */
#include "protocols/protocol_registry.h"

#include <array>
#include <memory>

#include "core/win1252.h"
#include "protocols/btr/btr.h"
#include "protocols/chip/balluff_data.h"
#include "protocols/ftp_temp/ftp_temp.h"
#include "protocols/grinding/blohm.h"
#include "protocols/grinding/elb.h"
#include "protocols/heidenhain/heidenhain.h"
#include "protocols/heidenhain/hh_lsv2.h"
#include "protocols/heidenhain/linje.h"
#include "protocols/hybrid/hybrid.h"
#include "protocols/lsv2/lsv2.h"
#include "protocols/lsv2/lsv2_okuma.h"
#include "protocols/lsv2/lsv2_tool.h"
#include "protocols/lsv2/lsv2_tpal.h"
#include "protocols/presetter/for_inst.h"
#include "protocols/presetter/for_inst_fd.h"
#include "protocols/presetter/for_inst_kartotek.h"
#include "protocols/presetter/for_inst_term.h"
#include "protocols/raskin/raskin.h"
#include "protocols/standard/standard.h"
#include "protocols/tape/dc2.h"
#include "protocols/tape/echo.h"
#include "protocols/tape/okuma.h"

namespace tavo {
namespace {

template <std::size_t N>
using Names = std::array<const char*, N>;

// Every channel class in the table is built from the machine number and the links alone.
template <class C>
std::unique_ptr<Channel> Make(int machine, const ChannelLinks& links) {
  return std::make_unique<C>(machine, links);
}

// Short names for the row flag bits.
constexpr unsigned kTwoWay = ProtocolEntry::kTwoWay, kCommand = ProtocolEntry::kCommand,
                   kMagazine = ProtocolEntry::kMagazine, kMessage = ProtocolEntry::kMessageBuffer,
                   kPresetter = ProtocolEntry::kPresetterBuffer, kChip = ProtocolEntry::kChipBuffer;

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

// Rows come with a settings key table or without one; CreateChannel reads keys only when present,
// and rows 13 and 14 share the same key table.
constexpr ProtocolEntry kTable[] = {
    {0, kStandard, "TapeChannel", 0, &Make<TapeChannel>, &kStandardProtocolKeys},
    {1, kBtr, "TapeReaderChannel", 0, &Make<TapeReaderChannel>, &kBtrProtocolKeys},
    {2, kLsv2, "Lsv2Channel", kTwoWay, &Make<Lsv2Channel>, &kLsv2ProtocolKeys},
    {3, kOkuma, "OkumaTapeChannel", 0, &Make<OkumaTapeChannel>, &kOkumaProtocolKeys},
    {4, kEcho, "EchoCheckChannel", 0, &Make<EchoCheckChannel>, &kEchoProtocolKeys},
    {5, kForInst, "PresetterChannel", kCommand | kMessage, &Make<PresetterChannel>,
     &kForInstProtocolKeys},
    {6, kTForInst, "TForInstT", 0, nullptr},
    {7, kDnc1, "TNumNJ", 0, nullptr},
    {8, kParallell, "TNCTavo", 0, nullptr},
    {9, kLinje, "LineProtocolChannel", 0, &Make<LineProtocolChannel>, &kLinjeProtocolKeys},
    {10, kNumDnc1, "TNum", 0, nullptr},
    {11, kLsv2Tool, "Lsv2MagazineChannel", kTwoWay | kMagazine, &Make<Lsv2MagazineChannel>,
     &kLsv2ToolProtocolKeys},
    {12, kXForInst, "TForInstX", 0, nullptr},
    {13, kFForInst, "MillPresetterChannel", kMessage, &Make<MillPresetterChannel>,
     &kForInstFdProtocolKeys},
    {14, kDForInst, "LathePresetterChannel", kMessage, &Make<LathePresetterChannel>,
     &kForInstFdProtocolKeys},
    {15, kMazatrol, "TMazatrol", 0, nullptr},
    {16, kHeidenhain, "HeidenhainChannel", 0, &Make<HeidenhainChannel>, &kHeidenhainProtocolKeys},
    {17, kDc2, "Dc2TapeChannel", 0, &Make<Dc2TapeChannel>, &kDc2ProtocolKeys},
    {18, kLogging, "TMaskLogg", kMessage, nullptr},
    {19, kTerminal, "TTerminal", kCommand, nullptr},
    {20, kFapt, "TFapt", 0, nullptr},
    {21, kAgv, "TAGV", kMessage, nullptr},
    {22, kLsv2TPal, "Lsv2PalletChannel", kTwoWay | kMagazine | kMessage, &Make<Lsv2PalletChannel>,
     &kLsv2TPalProtocolKeys},
    {23, kBuffer, "TBuffer", 0, nullptr},
    {24, kHybrid, "PartNumberDialogChannel", 0, &Make<PartNumberDialogChannel>,
     &kHybridProtocolKeys},
    {25, kSiemens, "TSiemens", 0, nullptr},
    {26, kBForInst, "TForInstB", 0, nullptr},
    {27, kBlohm, "BlohmChannel", 0, &Make<BlohmChannel>, &kBlohmProtocolKeys},
    {28, kShotPeen, "TShotPeen", kMessage, nullptr},
    {29, kIrb2000, "TAbbIrb", 0, nullptr},
    {30, kForInstTerm, "TerminalPresetterChannel", 0, &Make<TerminalPresetterChannel>,
     &kForInstTermProtocolKeys},
    {31, kLoggeboks, "TBoks", kCommand | kMessage, nullptr},
    {32, kMakino, "TMakino", 0, nullptr},
    {33, kRoverB, "TRoverB", kTwoWay, nullptr},
    {34, kRobofil, "TRobofil", kTwoWay, nullptr},
    {35, kRaskin, "RaskinChannel", kTwoWay, &Make<RaskinChannel>, &kStandardProtocolKeys},
    {36, kEasy, "TEasy", kChip | kPresetter, nullptr},
    {37, kEasyBilz, "TEasyBilz", 0, nullptr},
    {38, kElb, "ElbChannel", 0, &Make<ElbChannel>, &kElbProtocolKeys},
    {39, kHhLsv2, "HeidenhainLsv2Channel", kTwoWay, &Make<HeidenhainLsv2Channel>,
     &kHhLsv2ProtocolKeys},
    {40, kOkumaLsv2, "OkumaLsv2Channel", 0, &Make<OkumaLsv2Channel>, &kLsv2OkumaProtocolKeys},
    {41, kEasyDb, "TEasyDB", kChip | kPresetter, nullptr},
    {42, kDbForInst, "TForInstDB", kChip | kPresetter, nullptr},
    {43, kSicMark, "TSicMark", 0, nullptr},
    {44, kRgv, "TRGV", kMessage, nullptr},
    {45, kFtpTemp, "ExchangeDirectoryChannel", 0, &Make<ExchangeDirectoryChannel>,
     &kFtpTempProtocolKeys},
    {46, kBalluff, "BalluffChipChannel", kChip | kPresetter, &Make<BalluffChipChannel>,
     &kBalluffProtocolKeys},
    {47, kForInstKartotek, "DatabasePresetterChannel", 0, &Make<DatabasePresetterChannel>,
     &kForInstKartotekProtocolKeys},
    {48, kFiler, "TFiler", kTwoWay | kMessage, nullptr},
    {49, kKatTemp, "TKatTemp", kMessage, nullptr},
    {50, kWinTool, "TWinTool", kTwoWay | kMessage, nullptr},
    {51, kPwb, "TPWB", kChip | kPresetter, nullptr},
};
// Valid protocol numbers run from 0 to kCount - 1.
constexpr int kCount = static_cast<int>(std::size(kTable));

}  // namespace

int ProtocolNumber(std::string_view name) {
  // Upper-casing first lets "lsv2" find row 2; the first match wins and an unknown name gives -1.
  std::string upper = AnsiUpper(name);
  for (const auto& entry : kTable)
    for (const char* n : entry.names)
      if (upper == n) return entry.number;
  return -1;
}

const ProtocolEntry* Protocol(int number) {
  // Any number outside the table, including -1 from an unknown name, gives null.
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
  // INGEN and FTP name machines that get no channel.
  return upper == "INGEN" || upper == "FTP";
}

bool IsTwoWayProtocol(int number) {
  const ProtocolEntry* e = Protocol(number);
  // An unknown number counts as neither two-way nor command.
  return e && (e->flags & ProtocolEntry::kTwoWay);
}

bool IsCommandProtocol(int number) {
  const ProtocolEntry* e = Protocol(number);
  return e && (e->flags & ProtocolEntry::kCommand);
}

std::unique_ptr<Channel> CreateChannel(int number, int machine, const ChannelLinks& links) {
  const ProtocolEntry* e = Protocol(number);
  // Unknown numbers and rows without a create function give no channel.
  if (!e || !e->create) return nullptr;
  // The channel reads its machine's section through its row's tables.
  ChannelLinks own = links;
  // The caller's links are copied and only their settings tables replaced, so the caller's value
  // stays as passed.
  if (e->keys) own.settingsTables = e->keys->tables;
  return e->create(machine, own);
}

ProtocolExtras ExtrasOf(std::string_view name) {
  // An unknown name gives no entry and all flags clear.
  const ProtocolEntry* e = Protocol(ProtocolNumber(name));
  unsigned flags = e ? e->flags : 0;
  ProtocolExtras extras;
  extras.magazine = flags & ProtocolEntry::kMagazine;
  // FTP machines have no channel but keep a message buffer.
  extras.messageBuffer = (flags & ProtocolEntry::kMessageBuffer) || IsFtpName(name);
  extras.presetterBuffer = flags & ProtocolEntry::kPresetterBuffer;
  extras.chipBuffer = flags & ProtocolEntry::kChipBuffer;
  return extras;
}

}  // namespace tavo
