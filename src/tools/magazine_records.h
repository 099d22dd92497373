#pragma once
// The pocket and tool records of the magazine telegrams, as text:
//   A  a pocket as a magazine control reports it (after "R TD  ");
//   B  a tool as the PC reports it to that control (after "R TD  ");
//   C  a pocket as a pallet-fed magazine reports it (58 characters, at most
//      two in one telegram);
//   D  a pocket as the PC reports it to the pallet-fed magazine (56
//      characters, after "R TD G").
// Reading never looks past the end of the text: a field that is missing or
// not a number reads as 0. Writing refuses a value that does not fit its
// columns, with a Norwegian text naming it, instead of cutting it or letting
// it push the next field aside.

#include <string>
#include <string_view>
#include <vector>

#include "tools/pocket_table.h"
#include "tools/tool_records.h"

namespace tavo {

// A pocket as the controls report it, in records A and C.
struct ReportedPocket {
  int pocket = 0;
  int tool = 0;
  int life = 0;
  int sister = 0;
  double length = 0, radius = 0, length2 = 0, radius2 = 0;
  bool flag116 = false;  // record A: character 13; record C: "1" in column 58
  bool flag120 = false;  // record A: character 12
  bool flag122 = false;  // record C: "5" in column 58
};

inline constexpr std::size_t kRecordALimit = 128;
inline constexpr std::size_t kRecordCSize = 58;
inline constexpr std::size_t kRecordDSize = 56;

// Record A: the text from the telegram's 7th character (only its first 128
// characters count). Pocket "00" is pocket 100.
ReportedPocket ReadRecordA(std::string_view text);

// The records C of a telegram ("R TD G..." or "R TD..."): characters 7 to
// 122, at most two records; a short last record reads what is there.
std::vector<ReportedPocket> ReadRecordsC(std::string_view telegram);

// Record B of a chip's tool and nominal records.
bool WriteRecordB(const MillToolRecord& tool, const MillNominalRecord& nominal, std::string& text,
                  std::string& error);

// Record D of a pocket: the tool's data with the entry's sister number and
// the flags of its nominal record. Pocket 100 is written "00", as the
// controls number it.
bool WriteRecordD(int pocket, const MillToolRecord& tool, const MillNominalRecord& nominal,
                  int life, int sister, std::string& text, std::string& error);
// Record D of an empty pocket.
bool WriteEmptyRecordD(int pocket, std::string& text, std::string& error);

// Fills a pocket entry from a reported pocket: tool, sister number, life,
// length and radius; the large-tool mark from flag 116 when asked (the
// pallet-fed magazine marks its large tools so), else 0. The entry's other
// bytes stay.
void ApplyReport(PocketEntry& entry, const ReportedPocket& r, bool largeFromFlag116);

// The request to a magazine control to hand out a tool: "M ME  ", the tool
// number as 4 digits, "00 ", the sister number as 2 digits and " ".
bool WriteUnloadRequest(int tool, int sister, std::string& text, std::string& error);

// What a reported pocket did to the table.
enum class ReportOutcome {
  kStored,   // the pocket's entry is filled
  kIgnored,  // the first two pallet places, which a pallet-fed magazine reports too
  kInvalid,  // no pocket of this magazine: shown as "Ugyldig lomme: " and the number
};
// Stores a pocket as a control reported it. Only the magazine's own pockets
// (1..Lommer) are filled; the pallet-fed magazine also marks large tools (by
// flag 116) and reports pallet places 1 and 2, which are passed over.
ReportOutcome StoreReport(PocketTable& t, const ReportedPocket& r, bool palletFed);

}  // namespace tavo
