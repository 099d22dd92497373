#pragma once
// The settings of a machine that program-name recognition reads: the
// keywords and codes of every search mode, the name limits and the rule
// (HenteProgram). The defaults of the members are the defaults of the keys.

#include <string>
#include <string_view>

#include "core/config.h"
#include "programs/name_rules.h"

namespace tavo {

struct NameSettings {
  std::string fetch = "M30";                                 // Hent
  std::string fetch2 = "M30";                                // Hent2
  std::string startFetch = "(", stopFetch = ")";             // StartHent, StoppHent
  std::string startFetch2 = "(", stopFetch2 = ")";           // StartHent2, StoppHent2
  std::string startStore = "(", stopStore = ")";             // StartLagre, StoppLagre
  std::string startStore2 = "(", stopStore2 = ")";           // StartLagre2, StoppLagre2
  std::string directory = "(D)(";                            // DirHent (or HentDir)
  std::string startDirectory = "(D)(", stopDirectory = ")";  // StartDir, StoppDir
  std::string print = "(P)(";                                // Print
  std::string startPrint = "(P)(", stopPrint = ")";          // StartPrint, StoppPrint
  std::string tool;                                          // Tool
  CharSet extra = CharSet().set('/');                        // KatalogTegn and FilNavnTegn together
  bool numberCheck = true;                                   // TallSjekk
  bool numeric = false;                                      // BareTall
  int maxLength = 20;                                        // MaxLengde, at most kMaxNameLength
  int digitLength = 0;                                       // TallLengde
  int startLine = 1;                                         // StartLinje
  int maxLines = 4;                                          // MaxLinjer
  int maxLines2 = 4;                                         // MaxLinjer2
  bool nameFromField = false;                                // FilNavnProgram
  std::string ext = ".NC";                                   // Ext
  bool debug = false;                                        // Program section: Debug
  int rule = 0;                                              // HenteProgram as a rule number
};

// The keyword and codes of one search mode.
ModeCodes CodesFor(const NameSettings& settings, NameMode mode);

// The numeric value of the fetch keyword, 5000 when it is not a number.
int FetchNumber(std::string_view fetchKeyword);

// The inputs of a rule for one search mode.
NameInputs InputsFor(const NameSettings& settings, NameMode mode);

// Reads the settings of a machine section. An unknown HenteProgram gives
// rule 0 and a warning captioned with the section name.
NameSettings ReadNameSettings(std::string_view section);

}  // namespace tavo
