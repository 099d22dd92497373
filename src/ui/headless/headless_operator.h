#pragma once
// The operator of the headless server: boxes go to standard error like any
// program without a window, and questions are answered as configured, by
// caption (the section [Svar] of the ini file, or the answers given to the
// constructor): a Yes/No question or the clean-control confirmation by "Ja",
// a three-button question or the program-location window by the caption of
// the button to press, the file check of a machine by "FILE;ARTICLE;
// OPERATION". A question with no configured answer, or one that fits none of
// the buttons, gets the cautious answer (No, Cancel, no file), and every
// question and its answer is printed. A second start of the program is
// announced on standard output.

#include <map>
#include <optional>
#include <string>

#include "core/operator.h"

namespace tavo {

class HeadlessOperator : public StderrOperator {
 public:
  // Without answers, they are read from [Svar] at each question.
  explicit HeadlessOperator(std::optional<std::map<std::string, std::string>> answers = {});

  bool AskYesNo(const std::string& caption, const std::string& text) override;
  void BringToFront() override;
  ThreeAnswer AskThree(const std::string& caption, const std::string& text,
                       const std::string& yesCaption, const std::string& cancelCaption,
                       const std::string& noCaption) override;
  bool CheckFile(const std::string& machineName, const FileCheckFn& check,
                 FileCheckEntry& entry) override;
  bool ConfirmCleanControl() override;
  ProgramPlace AskProgramPlace() override;

 private:
  // The configured answer for a caption (letter case ignored), if any.
  std::optional<std::string> Answer(const std::string& caption) const;

  std::optional<std::map<std::string, std::string>> answers_;  // keys upper-cased
};

}  // namespace tavo
