#pragma once
// The small modal windows the operator answers around choosing and sending
// a file: the three-button question, the file check, the clean-control
// confirmation and the program-location window (the last two only for the
// site profile). Each is built for one question and closed by its buttons;
// the operator (QtOperator) shows them and hands the answer to the engine.

#include <QDialog>

#include "core/operator.h"

class QLineEdit;
class QPushButton;

namespace tavo {

// One line of text and three buttons, left to right: yes, no, cancel. The
// arguments name the roles, whatever order the captions are given in.
class ThreeButtonDialog : public QDialog {
 public:
  ThreeButtonDialog(QWidget* parent, const std::string& caption, const std::string& text,
                    const std::string& yesCaption, const std::string& cancelCaption,
                    const std::string& noCaption);
  // The button pressed (Cancel for the close box and Escape).
  ThreeAnswer Answer() const { return answer_; }

 private:
  ThreeAnswer answer_ = ThreeAnswer::kCancel;
};

// File name, article and operation; OK runs the check and closes only when
// it passes, showing the check's box otherwise.
class FileCheckDialog : public QDialog {
 public:
  FileCheckDialog(QWidget* parent, const std::string& machineName, FileCheckFn check);
  // What was typed (the check may have upper-cased fields).
  const FileCheckEntry& Entry() const { return entry_; }

 private:
  void Ok();

  FileCheckFn check_;
  FileCheckEntry entry_;
  QLineEdit* file_ = nullptr;
  QLineEdit* article_ = nullptr;
  QLineEdit* operation_ = nullptr;
};

// "Has the part program been removed?" in red; Ja accepts, Nei rejects.
class CleanControlDialog : public QDialog {
 public:
  explicit CleanControlDialog(QWidget* parent);
};

// Where the program to test lies: Til Godkjenning, Under Utvikling, Avbryt.
class ProgramPlaceDialog : public QDialog {
 public:
  explicit ProgramPlaceDialog(QWidget* parent);
  ProgramPlace Place() const { return place_; }

 private:
  ProgramPlace place_ = ProgramPlace::kCancel;
};

}  // namespace tavo
