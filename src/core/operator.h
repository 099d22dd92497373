#pragma once
// The operator's side of the dialogs: message boxes, questions and choosers.
// The front end installs its implementation at start-up (the window's real
// modal boxes, the headless console, or a scripted operator in tests); the
// core only ever talks to this interface. Texts are Windows-1252.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tavo {

// The button pressed in a three-button question, by its role.
enum class ThreeAnswer { kYes, kNo, kCancel };

// Where the program to test lies (site profile): finished programs waiting
// for approval, or programs still being developed.
enum class ProgramPlace { kApproval, kDevelopment, kCancel };

// The texts of the two site-profile windows, shared by every front end.
inline constexpr const char* kCleanControlCaption = "Bekreftelse";
inline constexpr const char* kCleanControlText =
    "Har du husket \xE5 fjerne partprogram, med evt. underprogram, p\xE5 styringen ?";
inline constexpr const char* kProgramPlaceCaption = "Valg av program som skal testes ...";
inline constexpr const char* kApprovalCaption = "Til Godkjenning";
inline constexpr const char* kDevelopmentCaption = "Under Utvikling";

// What the operator types into the file check.
struct FileCheckEntry {
  std::string file;
  std::string article;
  std::string operation;
};
// A box telling the operator what is wrong with an entry.
struct FileCheckProblem {
  std::string caption;
  std::string text;
};
// Checks an entry when the operator presses OK (it may upper-case fields in
// place); nothing when the entry is accepted and the form may close.
using FileCheckFn = std::function<std::optional<FileCheckProblem>(FileCheckEntry&)>;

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
  // Three buttons, left to right: yesCaption, noCaption, cancelCaption (the
  // arguments name the roles, so the caller's order never moves a button).
  virtual ThreeAnswer AskThree(const std::string& caption, const std::string& text,
                               const std::string& yesCaption, const std::string& cancelCaption,
                               const std::string& noCaption) = 0;
  // The file check of a machine: the operator types a file name, an article
  // and an operation until check accepts them (true, entry holds what was
  // typed) or gives up (false).
  virtual bool CheckFile(const std::string& machineName, const FileCheckFn& check,
                         FileCheckEntry& entry) = 0;
  // "Has the part program been removed from the control?"; true for Ja.
  virtual bool ConfirmCleanControl() = 0;
  // Where the program to test lies.
  virtual ProgramPlace AskProgramPlace() = 0;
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
  // Without anyone to answer: Cancel, no file, Nei, Avbryt (each printed).
  ThreeAnswer AskThree(const std::string& caption, const std::string& text,
                       const std::string& yesCaption, const std::string& cancelCaption,
                       const std::string& noCaption) override;
  bool CheckFile(const std::string& machineName, const FileCheckFn& check,
                 FileCheckEntry& entry) override;
  bool ConfirmCleanControl() override;
  ProgramPlace AskProgramPlace() override;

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
