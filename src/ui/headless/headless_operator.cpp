/*
 * Answers the operator's questions without a window by looking up a configured answer for each
 * question's caption. The answers come from the map given to the constructor, upper-cased once,
 * or, when no map was given, from the [Svar] section of the configured ini file, read again at
 * each question. The answer is matched against the offered choices with letter case ignored, and
 * anything unmatched falls back to No or Cancel. Each outcome is printed through PrintBox, and a
 * file check with no configured answer is left to StderrOperator::CheckFile.
 */
#include "headless_operator.h"

#include <cstdio>
#include <vector>

#include "core/config.h"
#include "core/console_line.h"
#include "core/ini_file.h"
#include "core/win1252.h"

namespace tavo {
namespace {

constexpr std::string_view kAnswerSection = "Svar";

// Strips every byte up to and including space from both ends, control characters too; the unsigned
// cast keeps bytes above 127, so Windows-1252 letters at the edges survive.
std::string Trim(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  return std::string(text);
}

// Only "Ja", trimmed and in any letter case, counts as yes; a missing answer or any other text is
// no.
bool IsYes(const std::optional<std::string>& answer) {
  return answer && SameText(Trim(*answer), "Ja");
}

}  // namespace

HeadlessOperator::HeadlessOperator(std::optional<std::map<std::string, std::string>> answers) {
  // Only a missing map falls back to the ini file; an empty map is still engaged, so every
  // question then has no answer.
  if (!answers) return;
  answers_.emplace();
  for (const auto& [caption, answer] : *answers)
    (*answers_)[AnsiUpper(caption)] = answer;
}

std::optional<std::string> HeadlessOperator::Answer(const std::string& caption) const {
  const std::string key = AnsiUpper(caption);
  if (answers_) {
    auto it = answers_->find(key);
    // With a map given, a caption absent from it has no answer even if [Svar] lists one.
    if (it == answers_->end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (Conf().iniFileName.empty() ||
      !IniFile::ReadSection(Conf().iniFileName, kAnswerSection, pairs))
    return std::nullopt;
  // Ini keys are trimmed and upper-cased at each call; with duplicate keys the first one in the
  // section wins.
  for (const auto& [k, v] : pairs)
    if (AnsiUpper(Trim(k)) == key) return v;
  return std::nullopt;
}

bool HeadlessOperator::AskYesNo(const std::string& caption, const std::string& text) {
  bool yes = IsYes(Answer(caption));
  PrintBox(yes ? "Spørsmål, svar Ja" : "Spørsmål, svar Nei", caption, text);
  return yes;
}

ThreeAnswer HeadlessOperator::AskThree(const std::string& caption, const std::string& text,
                                       const std::string& yesCaption,
                                       const std::string& cancelCaption,
                                       const std::string& noCaption) {
  // A missing answer becomes the cancel caption itself, so it ends as kCancel.
  const std::string pressed = Trim(Answer(caption).value_or(cancelCaption));
  ThreeAnswer answer = ThreeAnswer::kCancel;
  std::string shown = cancelCaption;
  // Yes is tested before No, so when both captions match the pressed text, Yes wins.
  if (SameText(pressed, yesCaption)) {
    answer = ThreeAnswer::kYes;
    shown = yesCaption;
  } else if (SameText(pressed, noCaption)) {
    answer = ThreeAnswer::kNo;
    shown = noCaption;
  }
  PrintBox(("Spørsmål, svar " + AnsiToUtf8(shown)).c_str(), caption, text);
  return answer;
}

bool HeadlessOperator::CheckFile(const std::string& machineName, const FileCheckFn& check,
                                 FileCheckEntry& entry) {
  const std::optional<std::string> answer = Answer(machineName);
  if (!answer) return StderrOperator::CheckFile(machineName, check, entry);
  // FILE;ARTICLE;OPERATION
  std::vector<std::string> fields(1);
  // Only the first two semicolons split the answer; for example "a.nc;12;op;x" gives "a.nc", "12"
  // and "op;x".
  for (char c : *answer) {
    if (c == ';' && fields.size() < 3)
      fields.emplace_back();
    else
      fields.back() += c;
  }
  // Pads missing fields with empty strings, so "a.nc" gives an empty article and operation.
  fields.resize(3);
  entry = {Trim(fields[0]), Trim(fields[1]), Trim(fields[2])};
  // The entry is already filled when check runs, so the caller sees the parsed fields even after a
  // rejection.
  if (std::optional<FileCheckProblem> problem = check(entry)) {
    PrintBox("Filsjekk, avvist", problem->caption, problem->text);
    return false;
  }
  PrintBox("Filsjekk, godtatt", machineName, entry.file);
  return true;
}

bool HeadlessOperator::ConfirmCleanControl() {
  bool yes = IsYes(Answer(kCleanControlCaption));
  PrintBox(yes ? "Spørsmål, svar Ja" : "Spørsmål, svar Nei", kCleanControlCaption,
           kCleanControlText);
  return yes;
}

ProgramPlace HeadlessOperator::AskProgramPlace() {
  // Works like AskThree with "Avbryt" as the fixed cancel caption.
  const std::string pressed = Trim(Answer(kProgramPlaceCaption).value_or("Avbryt"));
  ProgramPlace place = ProgramPlace::kCancel;
  std::string shown = "Avbryt";
  if (SameText(pressed, kApprovalCaption)) {
    place = ProgramPlace::kApproval;
    shown = kApprovalCaption;
  } else if (SameText(pressed, kDevelopmentCaption)) {
    place = ProgramPlace::kDevelopment;
    shown = kDevelopmentCaption;
  }
  PrintBox(("Spørsmål, svar " + AnsiToUtf8(shown)).c_str(), kProgramPlaceCaption,
           "Angi hvor programmet finnes lagret:");
  return place;
}

void HeadlessOperator::BringToFront() {
  WriteConsoleLine(stdout, ConsolePriority::kInfo,
                   "En ny start av programmet ble avvist; denne kopien kjører videre.");
}

}  // namespace tavo
