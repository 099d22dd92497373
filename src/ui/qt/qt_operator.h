#pragma once
// The operator as the window shows it: real modal boxes over the main
// window, Qt's file and folder dialogs, and the channels' message windows.
// Every call may come from any thread; boxes are always shown on the GUI
// thread (a channel thread waits for the answer through the UI thread).
// When the UI thread has stopped, boxes go to standard error and questions
// are answered No, as without a window.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "core/operator.h"

class QLabel;

namespace tavo {

class QtUiThread;

// Windows-1252 text of the system to a Qt string and back; a lone CR (the
// line break of the system's box texts) becomes a line feed.
QString ToQt(const std::string& ansi);
std::string FromQt(const QString& text);

// A file-dialog filter of the system ("Text (*.X)|*.X|All (*.*)|*.*") as Qt
// name filters. Patterns ignore letter case, since the shops' file names
// come from Windows, where case never mattered.
QStringList ToQtFilters(const std::string& filter);

class QtOperator : public Operator {
 public:
  // Create on the GUI thread.
  explicit QtOperator(QtUiThread& ui);
  ~QtOperator() override;

  // The window the boxes belong to (may be null).
  void SetWindow(QWidget* window) { window_ = window; }

  void ShowMessage(const std::string& caption, const std::string& text) override;
  void ShowError(const std::string& caption, const std::string& text) override;
  bool AskYesNo(const std::string& caption, const std::string& text) override;
  // file: in, the start (path text of a directory followed by a name or
  // pattern); out, the host path chosen.
  bool ChooseFile(const std::string& title, const std::string& filter, std::string& file) override;
  // root and directory are path text; directory gets the host path chosen.
  bool ChooseFolder(const std::string& title, const std::string& root,
                    std::string& directory) override;
  void BringToFront() override;
  void ShowChannelMessage(int machine, const std::string& text, bool error) override;
  // The small dialogs; without the UI thread they answer as without a window.
  ThreeAnswer AskThree(const std::string& caption, const std::string& text,
                       const std::string& yesCaption, const std::string& cancelCaption,
                       const std::string& noCaption) override;
  bool CheckFile(const std::string& machineName, const FileCheckFn& check,
                 FileCheckEntry& entry) override;
  bool ConfirmCleanControl() override;
  ProgramPlace AskProgramPlace() override;

  // The message window of a machine while it is shown (GUI thread).
  QWidget* ChannelMessageWindow(int machine) const;

 private:
  // Runs fn on the GUI thread and waits; false when the UI thread has stopped.
  bool OnGui(const std::function<void()>& fn);
  void ShowChannelMessageOnGui(int machine, const std::string& text, bool error);

  QtUiThread& ui_;
  QPointer<QWidget> window_;
  StderrOperator fallback_;
  std::map<int, QPointer<QWidget>> messages_;  // GUI thread only
};

}  // namespace tavo
