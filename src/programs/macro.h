#pragma once
// Macros: rather than a program, a machine may transmit a few lines of NC
// text that announce an event, made of a numeric code and a parameter text.
// The head of every reception is tested with the machine's macro rule; on a
// match the event lands in the machine's data log and nothing is stored.
//
// Recognition is pure: RecogniseMacro says whether the head is a macro and
// which event it carries; MacroReportFor gives the texts the row shows once
// the event has been logged.

#include <optional>
#include <string>
#include <string_view>

namespace tavo {

enum class MacroRule {
  kNone = 0,        // "INGEN" or empty
  kStandard = 1,    // "STANDARD": code and text between configured codes
  kParenteser = 2,  // "PARENTESER": (M)(code)(text)
  kFanuc = 3,       // "FANUC": MAKRO code ... PARAM text
};

// The longest parameter text an event carries.
inline constexpr std::size_t kMacroTextMax = 50;

struct MacroSettings {
  MacroRule rule = MacroRule::kNone;
  std::string keyword;                        // Makro: a text must contain it to be a macro
  std::string notKeyword;                     // MakroIkke: a text that contains it is never one
  std::string startEvent, stopEvent;          // StartHendelse, StoppHendelse
  std::string startParameter, stopParameter;  // StartParameter, StoppParameter
};

// The rule of an upper-cased MakroProgram value; false (and kNone) for a
// value that names no rule.
bool ParseMacroRule(std::string_view value, MacroRule& rule);

// Reads the macro settings of the section (upper-cased, notation translated).
// An unknown MakroProgram gives kNone and a warning box captioned with the
// section name: "Ugyldig makroprogram: " + value.
MacroSettings ReadMacroSettings(std::string_view section);

enum class FieldChars {
  kCode,       // digits
  kParameter,  // "-", digits, "A".."Z" and "_"
};

// The field after the start code: of the (at most) 60 characters that follow
// it, the text before the stop code if that occurs in them, else the leading
// run of allowed characters. Empty when the start code is empty or missing.
std::string TakeField(std::string_view text, std::string_view startCode, std::string_view stopCode,
                      FieldChars chars);

// Picks the "-" signs and digits out of the field and parses them as an
// integer; 0 when there are none or they do not form a number.
int CodeValue(std::string_view field);

struct MacroEvent {
  int code = 0;      // greater than 0
  std::string text;  // at most kMacroTextMax characters

  bool operator==(const MacroEvent&) const = default;
};

// The event of the head under the settings' rule; none when the head is not a
// macro (no rule, keyword missing, excluded, or a code that is not above 0).
// The head is upper-cased here.
std::optional<MacroEvent> RecogniseMacro(const MacroSettings& settings, std::string_view head);

struct MacroReport {
  std::string message;   // for the message field
  std::string fileName;  // for the file-name field; empty to leave it
};

// What the row shows for a logged (or not logged) event. Code 4 announces the
// program the machine is running: the file-name field then shows the text
// with the extension.
MacroReport MacroReportFor(const MacroEvent& event, bool logged, std::string_view ext);

}  // namespace tavo
