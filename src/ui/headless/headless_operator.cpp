#include "headless_operator.h"

#include <cstdio>

namespace tavo {

bool HeadlessOperator::AskYesNo(const std::string& caption, const std::string& text) {
  auto it = answers_.find(caption);
  bool yes = it != answers_.end() && it->second;
  PrintBox(yes ? "Spørsmål, svar Ja" : "Spørsmål, svar Nei", caption, text);
  return yes;
}

void HeadlessOperator::BringToFront() {
  std::fprintf(stdout, "En ny start av programmet ble avvist; denne kopien kjører videre.\n");
  std::fflush(stdout);
}

}  // namespace tavo
