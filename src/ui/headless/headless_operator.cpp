#include "headless_operator.h"

#include <cstdio>

#include "core/console_line.h"

namespace tavo {

bool HeadlessOperator::AskYesNo(const std::string& caption, const std::string& text) {
  auto it = answers_.find(caption);
  bool yes = it != answers_.end() && it->second;
  PrintBox(yes ? "Spørsmål, svar Ja" : "Spørsmål, svar Nei", caption, text);
  return yes;
}

void HeadlessOperator::BringToFront() {
  WriteConsoleLine(stdout, ConsolePriority::kInfo,
                   "En ny start av programmet ble avvist; denne kopien kjører videre.");
}

}  // namespace tavo
