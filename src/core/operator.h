#pragma once
// The operator's side of the dialogs: message boxes, questions and choosers.
// The front end installs its implementation at start-up (the window's real
// modal boxes, the headless console, or a scripted operator in tests); the
// core only ever talks to this interface. Texts are Windows-1252.

#include <memory>
#include <string>

namespace tavo {

class Operator {
 public:
  virtual ~Operator() = default;

  // Task-modal message box with an OK button.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  // Error box that needs OK.
  virtual void ShowError(const std::string& caption, const std::string& text) = 0;
  // Yes/No question; true for Yes.
  virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
  // File chooser; false when cancelled.
  virtual bool ChooseFile(const std::string& title, const std::string& filter,
                          std::string& file) = 0;
  // Folder chooser starting at directory; false when cancelled.
  virtual bool ChooseFolder(const std::string& title, const std::string& root,
                            std::string& directory) = 0;
  // Brings the program's window to the front (a second start asked for it).
  virtual void BringToFront() = 0;
  // The machine's message window: a small always-on-top window showing the
  // text (with a beep for an error); an empty text closes it.
  virtual void ShowChannelMessage(int machine, const std::string& text, bool error) = 0;
};

// The operator with no front end at all: boxes go to standard error (as
// UTF-8), questions are answered No, choosers are cancelled. It stands in
// until a front end installs its own operator, because the diagnostic
// subcommands, tavo-sim and the tests install none and must not lose their
// messages; the front ends also build on it (the headless operator answers
// from its defaults, the window falls back to it once its UI thread is gone).
class StderrOperator : public Operator {
 public:
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  bool ChooseFile(const std::string& title, const std::string& filter, std::string& file) override;
  bool ChooseFolder(const std::string& title, const std::string& root,
                    std::string& directory) override;
  // Nothing to bring forward.
  void BringToFront() override {}
  void ShowChannelMessage(int machine, const std::string& text, bool error) override;

 protected:
  // Writes "[kind] caption: text" as one line (a CR in the text starts a new
  // line) to standard error.
  static void PrintBox(const char* kind, const std::string& caption, const std::string& text);
};

// The installed operator; a StderrOperator while none is (also after
// SetOperator(nullptr)).
Operator& CurrentOperator();
void SetOperator(std::shared_ptr<Operator> op);

}  // namespace tavo
