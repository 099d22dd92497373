#pragma once
// The operator of the headless server: boxes go to standard error like any
// program without a window, but questions are answered from defaults given
// by caption (No for any other caption), and a second start of the program
// is announced on standard output.

#include <map>
#include <string>

#include "core/operator.h"

namespace tavo {

class HeadlessOperator : public StderrOperator {
 public:
  explicit HeadlessOperator(std::map<std::string, bool> answers = {})
      : answers_(std::move(answers)) {}

  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void BringToFront() override;

 private:
  std::map<std::string, bool> answers_;
};

}  // namespace tavo
