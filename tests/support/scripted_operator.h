#pragma once
// An operator for tests: every box it is shown is recorded (kind, caption,
// text), and every question or chooser is answered from a queue the test
// fills beforehand. A question that finds the queue empty, or finds an answer
// of the wrong kind at its head, is a test failure and throws, so code under
// test can never spin on a question nobody answers.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/operator.h"

namespace tavo::test {

struct Box {
  enum class Kind {
    kMessage,
    kError,
    kQuestion,
    kFileChooser,
    kFolderChooser,
    kBringToFront,
    kChannelMessage  // caption: the machine number
  };
  Kind kind;
  std::string caption;
  std::string text;    // the text of a box; the filter or root of a chooser
  bool error = false;  // a channel message shown as an error

  bool operator==(const Box&) const = default;
};
// For test failure messages.
void PrintTo(const Box& box, std::ostream* os);

// Thrown when the operator is asked something the test did not script.
class UnscriptedQuestion : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

class ScriptedOperator : public Operator {
 public:
  // Queue the answer to the next Yes/No question.
  ScriptedOperator& AnswerYes() { return Push(Answer{Answer::kYesNo, true, {}}); }
  ScriptedOperator& AnswerNo() { return Push(Answer{Answer::kYesNo, false, {}}); }
  // Queue the answer to the next chooser: a path picked, or cancel.
  ScriptedOperator& Choose(std::string path) {
    return Push(Answer{Answer::kChoice, true, std::move(path)});
  }
  ScriptedOperator& Cancel() { return Push(Answer{Answer::kChoice, false, {}}); }
  // Queue the button (by its caption) pressed in the next three-button
  // question or program-location window.
  ScriptedOperator& Press(std::string button) {
    return Push(Answer{Answer::kButton, true, std::move(button)});
  }
  // Queue what is typed into the file check before OK; each entry the check
  // refuses takes the next one. CancelFileCheck queues "Avbryt".
  ScriptedOperator& TypeFileCheck(FileCheckEntry entry) {
    return Push(Answer{Answer::kFileCheck, true, {}, std::move(entry)});
  }
  ScriptedOperator& CancelFileCheck() { return Push(Answer{Answer::kFileCheck, false, {}}); }

  // Every box shown so far, oldest first.
  std::vector<Box> boxes() const;
  // Only the boxes of one kind.
  std::vector<Box> boxes(Box::Kind kind) const;
  // Answers queued but not yet asked for.
  size_t pendingAnswers() const;

  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  bool ChooseFile(const std::string& title, const std::string& filter, std::string& file) override;
  bool ChooseFolder(const std::string& title, const std::string& root,
                    std::string& directory) override;
  void BringToFront() override;
  void ShowChannelMessage(int machine, const std::string& text, bool error) override;
  // Recorded as questions (the text lists the buttons for AskThree).
  ThreeAnswer AskThree(const std::string& caption, const std::string& text,
                       const std::string& yesCaption, const std::string& cancelCaption,
                       const std::string& noCaption) override;
  // Recorded as a question with the machine's name; each refused entry
  // records its problem as an error box.
  bool CheckFile(const std::string& machineName, const FileCheckFn& check,
                 FileCheckEntry& entry) override;
  // Answered with AnswerYes / AnswerNo.
  bool ConfirmCleanControl() override;
  ProgramPlace AskProgramPlace() override;

 private:
  struct Answer {
    enum Kind { kYesNo, kChoice, kButton, kFileCheck } kind;
    bool yes;                         // Yes, or a chooser that picked something
    std::optional<std::string> path;  // the path chosen, or the button pressed
    FileCheckEntry entry{};
  };
  ScriptedOperator& Push(Answer answer);
  void Record(Box::Kind kind, const std::string& caption, const std::string& text);
  // Takes the head of the queue; fails the test and throws when it does not fit.
  Answer Take(Answer::Kind kind, const std::string& caption);

  mutable std::mutex mutex_;
  std::vector<Box> boxes_;
  std::deque<Answer> answers_;
};

// Installs an operator for the lifetime of the object and puts the default
// one (standard error, No to every question) back afterwards.
class ScopedOperator {
 public:
  explicit ScopedOperator(std::shared_ptr<Operator> op);
  ~ScopedOperator();
  ScopedOperator(const ScopedOperator&) = delete;
  ScopedOperator& operator=(const ScopedOperator&) = delete;
};

}  // namespace tavo::test
