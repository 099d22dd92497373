#include "operator.h"

#include <cstdio>
#include <mutex>

#include "win1252.h"

namespace tavo {
namespace {

std::mutex gMutex;
std::shared_ptr<Operator> gOperator;

}  // namespace

void StderrOperator::PrintBox(const char* kind, const std::string& caption,
                              const std::string& text) {
  std::string body = AnsiToUtf8(text);
  for (char& c : body)
    if (c == '\r') c = '\n';
  std::fprintf(stderr, "[%s] %s: %s\n", kind, AnsiToUtf8(caption).c_str(), body.c_str());
  std::fflush(stderr);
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
  if (text.empty()) return;
  PrintBox(error ? "Feil" : "Melding", "Maskin" + std::to_string(machine), text);
}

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
