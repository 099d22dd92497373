#pragma once
// The program-name rules: how the name of a program, or of a requested
// program, directory or tool, is found in the head of a received text. The
// machine key HenteProgram picks one of the rules; each rule is a pure
// function of the head, the search mode and the machine's codes and limits.

#include <string>
#include <string_view>

#include "core/config.h"
#include "programs/name_primitives.h"

namespace tavo {

// What the head is searched for.
enum class NameMode { kFetch, kStore, kDirectory, kPrint, kTool };

// The keyword and the codes around a name, for one mode; the secondary set
// stands for the secondary directory and extension.
struct ModeCodes {
  std::string keyword, start, stop;
  std::string keyword2, start2, stop2;
};

// Everything a rule looks at besides the head.
struct NameInputs {
  ModeCodes codes;
  CharSet extra;               // extra name characters (KatalogTegn and FilNavnTegn)
  bool numberCheck = true;     // TallSjekk: M30 does not match in M300
  bool numeric = false;        // BareTall: names are numbers
  int maxLength = 20;          // MaxLengde
  int digitLength = 0;         // TallLengde: pad the first digit run (0 = off)
  int startLine = 1;           // StartLinje: head line where the name search begins
  int maxLines = 4;            // MaxLinjer: last head line searched
  int maxLines2 = 4;           // MaxLinjer2: last head line of the second head
  bool nameFromField = false;  // FilNavnProgram: store under the file-name field's name
  int fetchNumber = 5000;      // numeric value of Hent (number-series rule)
  std::string ext = ".NC";     // Ext
  bool debug = false;          // show every search in message boxes
};

struct NameResult {
  std::string name = std::string(kNoName);
  bool found = false;         // the mode's keyword (or the rule's own mark) is present
  bool primary = true;        // false: the name was found with the secondary codes
  bool extend = false;        // the received program extends an existing one
  bool useFieldName = false;  // use the name in the machine's file-name field
};

// The state of one recognition as a rule sees it.
struct NameSearch {
  NameMode mode;
  std::string head;   // the lines searched in this mode
  std::string head2;  // lines 1..MaxLinjer2 (FAPT comments only)
  const NameInputs& in;
  NameResult result;
};

inline constexpr int kNameRuleCount = 27;

// The rule number of a HenteProgram value (any case); 0 with known false
// for a value that names no rule.
int NameRuleNumber(std::string_view value, bool* known = nullptr);

// Looks for the name with rule number rule (0 for a number out of range).
// primary is the caller's current primary flag; rules that tell primary from
// secondary codes change it, the others leave it as it is.
NameResult RecogniseProgramName(int rule, NameMode mode, std::string_view head,
                                const NameInputs& inputs, bool primary = true);

// Runs one rule on a prepared search (the dispatcher of RecogniseProgramName).
void RunNameRule(int rule, NameSearch& search);

// The rules, by number.
void RuleStandard(NameSearch& s);          // 0
void RuleOkuma(NameSearch& s);             // 1
void RuleDouble(NameSearch& s);            // 2
void RuleSingle(NameSearch& s);            // 3
void RuleNumber(NameSearch& s);            // 4
void RuleNumber2(NameSearch& s);           // 5
void RuleFanucIjk(NameSearch& s);          // 6
void RuleFanucJk(NameSearch& s);           // 7
void RuleUniversal(NameSearch& s);         // 8
void RuleUniversal2(NameSearch& s);        // 9
void RuleSiemens3(NameSearch& s);          // 10
void RuleSiemens8(NameSearch& s);          // 11
void RuleParentheses(NameSearch& s);       // 12
void RuleOkumaParentheses(NameSearch& s);  // 13
void RulePhilips(NameSearch& s);           // 14
void RuleFanucCassette(NameSearch& s);     // 15
void RuleXyz(NameSearch& s);               // 16
void RuleSiemensXyz(NameSearch& s);        // 17
void RuleMazatrolLong(NameSearch& s);      // 18
void RuleMazatrolShort(NameSearch& s);     // 19
void RuleComments(NameSearch& s);          // 20
void RuleFaptComments(NameSearch& s);      // 21
void RuleCincinnati(NameSearch& s);        // 22
void RuleSiemensIjk(NameSearch& s);        // 23
void RuleIjk(NameSearch& s);               // 24
void RuleNumberSeries(NameSearch& s);      // 25
void RuleSiemensN(NameSearch& s);          // 26

}  // namespace tavo
