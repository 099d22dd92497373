/*
 * Implements the test operator. Record adds every shown box to boxes_, and Take pops the head of
 * answers_, which must be of the kind the question expects. Both lists sit behind one mutex, so
 * code under test may call from any thread while the test reads boxes() and pendingAnswers(). Each
 * question records its box before taking an answer, so the box is listed even when Take throws.
 * ScopedOperator installs an operator for its own lifetime.
 */
#include "support/scripted_operator.h"

#include <gtest/gtest.h>

namespace tavo::test {

// A box prints, for example, as {error, "Caption", "Text"}, with ", error" added only for a
// channel message marked as an error.
void PrintTo(const Box& box, std::ostream* os) {
  const char* kind = "?";
  switch (box.kind) {
    case Box::Kind::kMessage:
      kind = "message";
      break;
    case Box::Kind::kError:
      kind = "error";
      break;
    case Box::Kind::kQuestion:
      kind = "question";
      break;
    case Box::Kind::kFileChooser:
      kind = "file chooser";
      break;
    case Box::Kind::kFolderChooser:
      kind = "folder chooser";
      break;
    case Box::Kind::kBringToFront:
      kind = "bring to front";
      break;
    case Box::Kind::kChannelMessage:
      kind = "channel message";
      break;
  }
  *os << "{" << kind << ", \"" << box.caption << "\", \"" << box.text << "\""
      << (box.error ? ", error" : "") << "}";
}

ScriptedOperator& ScriptedOperator::Push(Answer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
  return *this;
}

// The copy lets a test examine the boxes while other threads keep recording.
std::vector<Box> ScriptedOperator::boxes() const {
  std::lock_guard lock(mutex_);
  return boxes_;
}

std::vector<Box> ScriptedOperator::boxes(Box::Kind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<Box> out;
  for (const Box& b : boxes_)
    if (b.kind == kind) out.push_back(b);
  return out;
}

size_t ScriptedOperator::pendingAnswers() const {
  std::lock_guard lock(mutex_);
  return answers_.size();
}

void ScriptedOperator::Record(Box::Kind kind, const std::string& caption, const std::string& text) {
  std::lock_guard lock(mutex_);
  boxes_.push_back(Box{kind, caption, text});
}

ScriptedOperator::Answer ScriptedOperator::Take(Answer::Kind kind, const std::string& caption) {
  std::unique_lock lock(mutex_);
  const char* what = kind == Answer::kYesNo    ? "Yes/No question"
                     : kind == Answer::kButton ? "button"
                     : kind == Answer::kChoice ? "chooser"
                                               : "file check";
  if (answers_.empty()) {
    // The lock is released before reporting. ADD_FAILURE marks the test failed without stopping
    // it, and the exception then unwinds the code under test.
    lock.unlock();
    ADD_FAILURE() << "unscripted " << what << ": " << caption;
    throw UnscriptedQuestion(std::string("unscripted ") + what + ": " + caption);
  }
  // A mismatched head is not consumed, so pendingAnswers still counts it.
  if (answers_.front().kind != kind) {
    lock.unlock();
    ADD_FAILURE() << "the next scripted answer is not for a " << what << ": " << caption;
    throw UnscriptedQuestion(std::string("wrong scripted answer for ") + what + ": " + caption);
  }
  Answer answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void ScriptedOperator::ShowMessage(const std::string& caption, const std::string& text) {
  Record(Box::Kind::kMessage, caption, text);
}

void ScriptedOperator::ShowError(const std::string& caption, const std::string& text) {
  Record(Box::Kind::kError, caption, text);
}

bool ScriptedOperator::AskYesNo(const std::string& caption, const std::string& text) {
  Record(Box::Kind::kQuestion, caption, text);
  return Take(Answer::kYesNo, caption).yes;
}

bool ScriptedOperator::ChooseFile(const std::string& title, const std::string& filter,
                                  std::string& file) {
  Record(Box::Kind::kFileChooser, title, filter);
  Answer answer = Take(Answer::kChoice, title);
  // A chooser answer with yes set always carries a path from Choose. Cancel leaves file unchanged
  // and returns false.
  if (answer.yes) file = *answer.path;
  return answer.yes;
}

bool ScriptedOperator::ChooseFolder(const std::string& title, const std::string& root,
                                    std::string& directory) {
  Record(Box::Kind::kFolderChooser, title, root);
  Answer answer = Take(Answer::kChoice, title);
  if (answer.yes) directory = *answer.path;
  return answer.yes;
}

void ScriptedOperator::BringToFront() {
  Record(Box::Kind::kBringToFront, "", "");
}

void ScriptedOperator::ShowChannelMessage(int machine, const std::string& text, bool error) {
  std::lock_guard lock(mutex_);
  // The machine number becomes the caption, so machine 3 gives "3", and the error flag is kept,
  // which Record would leave false.
  boxes_.push_back(Box{Box::Kind::kChannelMessage, std::to_string(machine), text, error});
}

ThreeAnswer ScriptedOperator::AskThree(const std::string& caption, const std::string& text,
                                       const std::string& yesCaption,
                                       const std::string& cancelCaption,
                                       const std::string& noCaption) {
  Record(Box::Kind::kQuestion, caption,
         text + " [" + yesCaption + "|" + noCaption + "|" + cancelCaption + "]");
  // Press stores the button's caption in path. A caption that matches none of the three fails the
  // test and throws.
  const std::string pressed = *Take(Answer::kButton, caption).path;
  if (pressed == yesCaption) return ThreeAnswer::kYes;
  if (pressed == noCaption) return ThreeAnswer::kNo;
  if (pressed == cancelCaption) return ThreeAnswer::kCancel;
  ADD_FAILURE() << "no button " << pressed << " in " << caption;
  throw UnscriptedQuestion("no button " + pressed + " in " + caption);
}

bool ScriptedOperator::CheckFile(const std::string& machineName, const FileCheckFn& check,
                                 FileCheckEntry& entry) {
  Record(Box::Kind::kQuestion, machineName, "Filsjekk");
  // Each refused entry consumes one queued answer and adds an error box. Two bad entries followed
  // by a good one therefore need three TypeFileCheck answers. CancelFileCheck ends the loop with
  // false, and an empty queue ends it by throwing from Take.
  for (;;) {
    Answer answer = Take(Answer::kFileCheck, machineName);
    if (!answer.yes) return false;
    // entry is set before the check, so after a refusal followed by a cancel, it still holds the
    // last refused entry.
    entry = answer.entry;
    std::optional<FileCheckProblem> problem = check(entry);
    if (!problem) return true;
    Record(Box::Kind::kError, problem->caption, problem->text);
  }
}

bool ScriptedOperator::ConfirmCleanControl() {
  return AskYesNo(kCleanControlCaption, kCleanControlText);
}

ProgramPlace ScriptedOperator::AskProgramPlace() {
  Record(Box::Kind::kQuestion, kProgramPlaceCaption, "");
  const std::string pressed = *Take(Answer::kButton, kProgramPlaceCaption).path;
  // Any other caption counts as cancel here, whereas AskThree fails the test on an unknown button.
  if (pressed == kApprovalCaption) return ProgramPlace::kApproval;
  if (pressed == kDevelopmentCaption) return ProgramPlace::kDevelopment;
  return ProgramPlace::kCancel;
}

ScopedOperator::ScopedOperator(std::shared_ptr<Operator> op) {
  SetOperator(std::move(op));
}

ScopedOperator::~ScopedOperator() {
  SetOperator(nullptr);
}

}  // namespace tavo::test
