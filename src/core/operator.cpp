/*
 * Keeps the process-wide operator and supplies the fallback that writes to standard error. Each
 * StderrOperator method goes through PrintBox, which converts the Windows-1252 texts to UTF-8 and
 * writes one console line. Questions get the negative or cancelling answer, and choosers return
 * false without touching their output arguments. CurrentOperator creates the fallback on first use
 * under the same mutex that SetOperator takes.
 */
#include "operator.h"

#include <cstdio>
#include <mutex>
#include <string_view>

#include "console_line.h"
#include "win1252.h"

namespace tavo {
namespace {

// gMutex guards every read and replacement of gOperator.
std::mutex gMutex;
std::shared_ptr<Operator> gOperator;

}  // namespace

void StderrOperator::PrintBox(const char* kind, const std::string& caption,
                              const std::string& text) {
  // Conversion comes first; CR is a single ASCII byte in both encodings, so replacing it
  // afterwards is the same.
  std::string body = AnsiToUtf8(text);
  for (char& c : body)
    if (c == '\r') c = '\n';
  // An error box is an error; every other box needs the operator's eye.
  ConsolePriority priority =
      std::string_view(kind) == "Feil" ? ConsolePriority::kError : ConsolePriority::kWarning;
  WriteConsoleLine(stderr, priority,
                   std::string("[") + kind + "] " + AnsiToUtf8(caption) + ": " + body);
}

void StderrOperator::ShowMessage(const std::string& caption, const std::string& text) {
  PrintBox("Melding", caption, text);
}

void StderrOperator::ShowError(const std::string& caption, const std::string& text) {
  PrintBox("Feil", caption, text);
}

bool StderrOperator::AskYesNo(const std::string& caption, const std::string& text) {
  PrintBox("Spørsmål, svar Nei", caption, text);
  return false;
}

bool StderrOperator::ChooseFile(const std::string&, const std::string&, std::string&) {
  return false;
}

bool StderrOperator::ChooseFolder(const std::string&, const std::string&, std::string&) {
  return false;
}

void StderrOperator::ShowChannelMessage(int machine, const std::string& text, bool error) {
  // An empty text closes the channel window, which has nothing to print here.
  if (text.empty()) return;
  PrintBox(error ? "Feil" : "Melding", "Maskin" + std::to_string(machine), text);
}

ThreeAnswer StderrOperator::AskThree(const std::string& caption, const std::string& text,
                                     const std::string&, const std::string& cancelCaption,
                                     const std::string&) {
  // The printed kind names the cancel button's own caption, the answer given.
  PrintBox(("Spørsmål, svar " + AnsiToUtf8(cancelCaption)).c_str(), caption, text);
  return ThreeAnswer::kCancel;
}

bool StderrOperator::CheckFile(const std::string& machineName, const FileCheckFn&,
                               FileCheckEntry&) {
  PrintBox("Filsjekk, avbrutt", machineName, "ingen fil valgt");
  return false;
}

bool StderrOperator::ConfirmCleanControl() {
  PrintBox("Spørsmål, svar Nei", kCleanControlCaption, kCleanControlText);
  return false;
}

ProgramPlace StderrOperator::AskProgramPlace() {
  PrintBox("Spørsmål, svar Avbryt", kProgramPlaceCaption, "Angi hvor programmet finnes lagret:");
  return ProgramPlace::kCancel;
}

// After SetOperator(nullptr), the next call builds a fresh StderrOperator.
Operator& CurrentOperator() {
  std::lock_guard lock(gMutex);
  if (!gOperator) gOperator = std::make_shared<StderrOperator>();
  return *gOperator;
}

void SetOperator(std::shared_ptr<Operator> op) {
  std::lock_guard lock(gMutex);
  gOperator = std::move(op);
}

}  // namespace tavo
