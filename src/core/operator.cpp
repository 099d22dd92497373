#include "operator.h"

#include <cstdio>
#include <mutex>

#include "win1252.h"

namespace tavo {
namespace {

std::mutex gMutex;
std::shared_ptr<Operator> gOperator;

void PrintBox(const char* kind, const std::string& caption, const std::string& text) {
  std::string body = AnsiToUtf8(text);
  for (char& c : body)
    if (c == '\r') c = '\n';
  std::fprintf(stderr, "[%s] %s: %s\n", kind, AnsiToUtf8(caption).c_str(), body.c_str());
  std::fflush(stderr);
}

}  // namespace

void HeadlessOperator::ShowMessage(const std::string& caption, const std::string& text) {
  PrintBox("Melding", caption, text);
}

void HeadlessOperator::ShowError(const std::string& caption, const std::string& text) {
  PrintBox("Feil", caption, text);
}

bool HeadlessOperator::AskYesNo(const std::string& caption, const std::string& text) {
  auto it = answers_.find(caption);
  bool yes = it != answers_.end() && it->second;
  PrintBox(yes ? "Spørsmål, svar Ja" : "Spørsmål, svar Nei", caption, text);
  return yes;
}

bool HeadlessOperator::ChooseFile(const std::string&, const std::string&, std::string&) {
  return false;
}

bool HeadlessOperator::ChooseFolder(const std::string&, const std::string&, std::string&) {
  return false;
}

void HeadlessOperator::BringToFront() {
  std::fprintf(stdout, "En ny start av programmet ble avvist; denne kopien kjører videre.\n");
  std::fflush(stdout);
}

void HeadlessOperator::ShowChannelMessage(int machine, const std::string& text, bool error) {
  if (text.empty()) return;
  PrintBox(error ? "Feil" : "Melding", "Maskin" + std::to_string(machine), text);
}

Operator& CurrentOperator() {
  std::lock_guard lock(gMutex);
  if (!gOperator) gOperator = std::make_shared<HeadlessOperator>();
  return *gOperator;
}

void SetOperator(std::shared_ptr<Operator> op) {
  std::lock_guard lock(gMutex);
  gOperator = std::move(op);
}

}  // namespace tavo
