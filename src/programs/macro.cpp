/*
 * Recognises a macro call in the head of a program text by a machine's MakroProgram rule and turns
 * it into a code and a text. ReadMacroSettings reads the rule, its keyword and exclusion keyword
 * and the field codes from a machine section. RecogniseMacro upper-cases the head, tests both
 * keywords, and pulls the code and text fields out with TakeField according to the rule.
 * MacroReportFor turns a recognised event and the result of logging it into a message and, for
 * code 4, a file name.
 */
#include "programs/macro.h"

#include "core/config.h"
#include "core/shared_routines.h"
#include "core/text_format.h"
#include "core/win1252.h"

namespace tavo {
namespace {

// A field is read from at most 60 characters after its start code, so a missing stop code cannot
// pull in the rest of the text.
constexpr std::size_t kFieldWindow = 60;
constexpr std::string_view kParenStart = "(M)(";

bool Contains(std::string_view text, std::string_view part) {
  // An empty keyword is never found, so an unset Makro matches no text.
  return !part.empty() && text.find(part) != std::string_view::npos;
}

// The code set is digits only; the parameter set adds '-', '_' and capital letters, enough because
// the text is upper-cased first.
bool Allowed(char c, FieldChars chars) {
  if (c >= '0' && c <= '9') return true;
  if (chars == FieldChars::kCode) return false;
  return c == '-' || c == '_' || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool ParseMacroRule(std::string_view value, MacroRule& rule) {
  // The rule is reset first, so an unknown value returns false with kNone.
  rule = MacroRule::kNone;
  if (value.empty() || value == "INGEN") return true;
  if (value == "STANDARD")
    rule = MacroRule::kStandard;
  else if (value == "PARENTESER")
    rule = MacroRule::kParenteser;
  else if (value == "FANUC")
    rule = MacroRule::kFanuc;
  else
    return false;
  return true;
}

MacroSettings ReadMacroSettings(std::string_view section) {
  MacroSettings s;
  std::string value = ReadIniUpper(section, "MakroProgram", "Ingen", true);
  if (!ParseMacroRule(value, s.rule))
    ShowWarning(std::string(section), "Ugyldig makroprogram: " + value);
  // Parenteser defaults to "(M)(" and Fanuc to "MAKRO"; Fanuc also excludes texts with "%" by
  // default.
  std::string_view keyword = s.rule == MacroRule::kParenteser ? kParenStart
                             : s.rule == MacroRule::kFanuc    ? "MAKRO"
                                                              : "";
  s.keyword = ReadIniUpper(section, "Makro", keyword, true);
  s.notKeyword = ReadIniUpper(section, "MakroIkke", s.rule == MacroRule::kFanuc ? "%" : "", true);
  s.startEvent = ReadIniUpper(section, "StartHendelse", "", true);
  s.stopEvent = ReadIniUpper(section, "StoppHendelse", "", true);
  s.startParameter = ReadIniUpper(section, "StartParameter", "", true);
  s.stopParameter = ReadIniUpper(section, "StoppParameter", "", true);
  return s;
}

std::string TakeField(std::string_view text, std::string_view startCode, std::string_view stopCode,
                      FieldChars chars) {
  if (startCode.empty()) return {};
  std::size_t start = text.find(startCode);
  if (start == std::string_view::npos) return {};
  std::string_view window = text.substr(start + startCode.size(), kFieldWindow);
  if (!stopCode.empty()) {
    std::size_t stop = window.find(stopCode);
    // A stop code inside the window ends the field and the text before it is taken without the
    // allowed-set check; e.g. "(M)(12)(X)" with start "(M)(" and stop ")" gives "12".
    if (stop != std::string_view::npos) return std::string(window.substr(0, stop));
  }
  std::size_t n = 0;
  // Without a stop code the field runs over allowed characters only, so "MAKRO12 PARAM" gives
  // "12".
  while (n < window.size() && Allowed(window[n], chars))
    ++n;
  return std::string(window.substr(0, n));
}

int CodeValue(std::string_view field) {
  return DigitsToInt(field);
}

std::optional<MacroEvent> RecogniseMacro(const MacroSettings& settings, std::string_view head) {
  if (settings.rule == MacroRule::kNone) return std::nullopt;
  std::string text = AnsiUpper(head);
  if (!Contains(text, settings.keyword) || Contains(text, settings.notKeyword)) return std::nullopt;

  MacroEvent event;
  switch (settings.rule) {
    case MacroRule::kNone:
      return std::nullopt;
    case MacroRule::kStandard:
      event.code =
          CodeValue(TakeField(text, settings.startEvent, settings.stopEvent, FieldChars::kCode));
      event.text =
          TakeField(text, settings.startParameter, settings.stopParameter, FieldChars::kParameter);
      break;
    case MacroRule::kParenteser: {
      // The code field as it stands in the text, so that "(M)(012)(X)" finds
      // its text as well as "(M)(12)(X)".
      std::string field = TakeField(text, kParenStart, ")", FieldChars::kCode);
      event.code = CodeValue(field);
      std::string textStart = std::string(kParenStart) + field + ")(";
      event.text = TakeField(text, textStart, ")", FieldChars::kParameter);
      break;
    }
    case MacroRule::kFanuc:
      event.code = CodeValue(TakeField(text, "MAKRO", "", FieldChars::kCode));
      event.text = TakeField(text, "PARAM", "", FieldChars::kParameter);
      break;
  }
  // An event needs a code above zero; longer texts are cut to kMacroTextMax.
  if (event.code <= 0) return std::nullopt;
  if (event.text.size() > kMacroTextMax) event.text.resize(kMacroTextMax);
  return event;
}

MacroReport MacroReportFor(const MacroEvent& event, bool logged, std::string_view ext) {
  MacroReport report;
  std::string entry = IntText(event.code) + ";" + event.text;
  report.message = logged ? "Logget " + entry : "Lagring av logg feilet (" + entry + ")";
  // Only code 4 with a text names a file: text "P100" and ext ".NC" give "P100.NC".
  if (event.code == 4 && !event.text.empty()) report.fileName = event.text + std::string(ext);
  return report;
}

}  // namespace tavo
