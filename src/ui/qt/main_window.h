#pragma once
// The operator's main window: the machine table over the status grid, the
// active-machine label and the traffic console below it, the operator
// buttons and the table's context menu. It presents a Server (its models and
// channels), starts every machine's channel when it is created, and on
// closing asks every channel to stop and stays open until the last one has
// ended. The questions and choosers of the operator's actions are the
// window's; what the actions do is the server's.
//
// Everything here runs on the GUI thread (the UI thread of the channels).

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <array>
#include <memory>
#include <string>

#include "channels/base/console_model.h"
#include "channels/base/status_grid.h"
#include "engine/server.h"

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QWidget;

namespace tavo {

class ConsoleView;
class QtUiThread;
class StatusTableModel;

class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr const char* kVersion = "1.4.1";
  static constexpr int kDesignWidths[StatusGrid::kColumns] = {79, 111, 167, 222, 57};
  static constexpr int kRowHeight = 18;
  static constexpr int kClientWidth = 660;

  // Reads the window's settings, builds the window over server (whose
  // channels run on ui) and starts every channel.
  MainWindow(Server& server, QtUiThread& ui, QWidget* parent = nullptr);
  // With channels still running the UI thread stops serving them, so that
  // none can wait for it while the server joins them.
  ~MainWindow() override;

  Server& Engine() { return server_; }
  StatusGrid& Grid() { return server_.Grid(); }
  ConsoleModel& Console() { return server_.Console(); }
  ActiveLabel& Label() { return server_.Label(); }
  ChannelManager& Channels() { return server_.Channels(); }
  QTableView* Table() const { return table_; }
  StatusTableModel* Model() const { return model_; }
  // The context menu as it is for the selected row.
  QMenu* ContextMenu();

  // The machine of the selected row (machine 1 when no machine row is).
  int SelectedMachine() const;
  void SelectMachine(int machine, int column = StatusGrid::kFileName);

  // The operator's actions (also reached through buttons, double-clicks and
  // the context menu).
  void DoubleClickCell(int machine, int column);
  void SendFile(int machine);
  void ChooseFile(int machine, const std::string& key, bool secondExt,
                  const std::string& defaultDir);
  void EditFile(int machine);
  // Stops the machine's channel, shows the baud-rate detection for its port
  // and creates the channel again when the window closes.
  void BaudDetect(int machine);
  void SaveColumnWidths();
  void ToggleLogging();
  void ToggleBlockwise(int machine);
  void ShowHelp(bool onTable);
  // Prints the window, fitted to one page, on the printer chosen in the
  // print dialog, and tells the operator so; a cancelled dialog prints
  // nothing. With the environment variable TAVO_PRINT_PDF naming a file no
  // dialog is shown and the page goes to that PDF file instead (for tests
  // and for sites without a printer).
  void PrintWindow();
  // A close that asks no question (a stop signal): the channels stop and
  // the window closes once they have ended.
  void RequestStop();
  // True once the close has been accepted.
  bool Finished() const { return closeState_ == CloseState::kDone; }

  // The help topic for a machine's Styring and Alternativ keys.
  static std::string HelpTopic(const std::string& styring, const std::string& alternativ);
  // Whether the hourly check minimises the program.
  static bool MinimiseNow(bool applicationActive, int localHour) {
    return applicationActive && localHour == 2;
  }

 signals:
  // The close has been accepted: every channel has ended.
  void finished();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The questions that are not plain Yes/No boxes, and the start of an
  // outside program; tests replace them.
  enum class SendChoice { kSend, kFetch, kCancel };
  virtual SendChoice AskSendOrFetch(const std::string& caption, const std::string& text);
  virtual bool AskOkCancel(const std::string& caption, const std::string& text);
  virtual bool StartProgram(const QString& program, const QStringList& arguments);
  // Opens an address or starts a program with the desktop's opener.
  virtual bool OpenAddress(const std::string& target);

 private:
  enum class CloseState { kOpen, kStopping, kDone };

  void ReadSettings();
  void BuildTable();
  void BuildPanel();
  void BuildButtons();
  void BuildMenu();
  void ApplySize();
  void ShowContextMenu(const QPoint& globalPos, int row);
  void UpdateMenu();
  QString Hint(int machine, int column) const;
  void SetActiveLook(bool active);
  void AllStopped();
  void OtherProgram();
  bool StartEditor(const std::string& program, const std::string& file,
                   const std::string& argument);
  bool ConfirmFileHeading(const std::string& path);
  void HourlyCheck();

  Server& server_;
  QtUiThread& ui_;

  // Settings.
  int visibleRows_ = 1;
  bool showConsole_ = true;
  bool showFileHeading_ = false;
  bool fileCheck_ = false;
  bool editFileName_ = true;
  bool askOnClose_ = false;
  bool logging_ = false;

  StatusTableModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QWidget* panel_ = nullptr;
  QLabel* activeLabel_ = nullptr;
  ConsoleView* consoleView_ = nullptr;
  QWidget* buttons_ = nullptr;
  QMenu* menu_ = nullptr;
  QAction* loggingAction_ = nullptr;
  QAction* saveAction_ = nullptr;
  QAction* helpAction_ = nullptr;
  QAction* restartAction_ = nullptr;
  QAction* baudAction_ = nullptr;
  QAction* coloursAction_ = nullptr;
  QAction* blockwiseAction_ = nullptr;
  QAction* webAction_ = nullptr;
  QAction* newFilesAction_ = nullptr;
  QAction* remoteHelpAction_ = nullptr;
  QTimer hourly_;
  int menuRow_ = 0;  // the machine the context menu was opened on (0: none)

  CloseState closeState_ = CloseState::kOpen;
  bool loggingClose_ = false;  // the close comes from toggling logging
  bool quietClose_ = false;    // the close asks no question
};

}  // namespace tavo
