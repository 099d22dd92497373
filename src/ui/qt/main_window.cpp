/*
 * Builds the operator's window over a Server and routes the operator's actions to it. ReadSettings
 * runs first because the table, panel, buttons and menu all depend on its values. The channels
 * start only once every widget exists. Machines are numbered from 1 and table rows from 0, so each
 * row is converted with row + 1. One context menu is shared by the table and the console, and
 * menuRow_ says which machine it was opened on. Closing moves closeState_ from kOpen to kStopping
 * to kDone: close events are ignored until the server's stop callback runs AllStopped, which
 * closes the window again.
 */
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <cctype>
#include <optional>

#include "baud_dialog.h"
#include "console_view.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/operator.h"
#include "core/path_text.h"
#include "core/registry.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "engine/operator_actions.h"
#include "platform/shell_open.h"
#include "qt_operator.h"
#include "qt_ui_thread.h"
#include "status_table_model.h"

namespace tavo {
namespace {

// The base of the window title, which the constructor extends with kVersion and the company name
// from Conf().
constexpr const char* kDesignedCaption = "Rul-Tavo med FTP";
constexpr int kMargin = 4;        // the table's distance from the window's edges
constexpr int kLabelHeight = 16;  // the active-machine label

// The personal-settings key for a column's saved width; column 2 gives "StatusWidth2". BuildTable
// reads it and SaveColumnWidths writes it.
std::string WidthKey(int column) {
  return "StatusWidth" + std::to_string(column);
}

// The file-name cell without the mark of a name already used.
std::string WithoutUsedMark(std::string name) {
  // Only one trailing '!' is removed, so "PROG1!" becomes "PROG1". An empty name stays empty.
  if (!name.empty() && name.back() == '!') name.pop_back();
  return name;
}

}  // namespace

// The order of steps matters. BuildMenu reads model_, so it comes after BuildTable. SetActiveLook
// needs activeLabel_ from BuildPanel. The visibility is set before ApplySize so the fixed height
// counts only what is shown.
MainWindow::MainWindow(Server& server, QtUiThread& ui, QWidget* parent)
    : QMainWindow(parent), server_(server), ui_(ui) {
  // The last channel ending on its own closes the window, once the
  // notification that reported it has been handled.
  server_.SetCloseRequest([this] { QTimer::singleShot(0, this, [this] { close(); }); });

  ReadSettings();
  // The title reads as the caption, then " - versjon " and kVersion, then the company name in
  // parentheses.
  setWindowTitle(ToQt(std::string(kDesignedCaption) + " - versjon " + kVersion + "  (" +
                      Conf().companyName + ")"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  layout->setSpacing(kMargin);
  setCentralWidget(central);
  BuildTable();
  layout->addWidget(table_);
  BuildPanel();
  layout->addWidget(panel_);
  BuildButtons();
  layout->addWidget(buttons_);
  BuildMenu();
  panel_->setVisible(showConsole_);
  buttons_->setVisible(showConsole_);
  ApplySize();

  // The label's text comes from the server's ActiveLabel; the destructor removes this listener
  // before the label goes away.
  server_.Label().SetListener(
      [this](const std::string& text) { activeLabel_->setText(ToQt(text)); });
  QObject::connect(
      qApp, &QGuiApplication::applicationStateChanged, this,
      [this](Qt::ApplicationState state) { SetActiveLook(state == Qt::ApplicationActive); });
  // The window starts in the active look, before any application-state change has been reported.
  SetActiveLook(true);

  // One hour in milliseconds: 3,600,000.
  hourly_.setInterval(60 * 60 * 1000);
  QObject::connect(&hourly_, &QTimer::timeout, this, [this] { HourlyCheck(); });
  hourly_.start();

  // Started last, so no channel reports to a window that is still being built.
  server_.StartAll();
}

MainWindow::~MainWindow() {
  // Both callbacks capture this, so they are cleared before any member is destroyed.
  server_.Label().SetListener(nullptr);
  server_.SetCloseRequest(nullptr);
  // A channel still running could wait for the UI thread while the server
  // joins it; a stopped UI thread refuses its calls instead.
  if (server_.Channels().RunningCount() > 0) ui_.Stop();
  // The views listen to the server's models, which outlive the window: they
  // go first.
  delete consoleView_;
  consoleView_ = nullptr;
  // The table goes before its model so the view never refers to a deleted model.
  delete table_;
  table_ = nullptr;
  delete model_;
  model_ = nullptr;
}

// Reads the [Program] switches and clamps the number of visible rows.
void MainWindow::ReadSettings() {
  const std::string_view p = kProgramSection;
  logging_ = ReadIniBool(p, "Logging", false);
  const int machineCount = server_.MachineCount();
  showConsole_ = ReadIniBool(p, "Vis", true);
  showFileHeading_ = ReadIniBool(p, "VisFilHeading", false);
  fileCheck_ = ReadIniBool(p, "FilSjekk", false);
  // The default depends on the two keys read just before. It is true only when neither the file
  // heading nor the file check is on.
  editFileName_ = ReadIniBool(p, "EditerFilnavn", !(showFileHeading_ || fileCheck_));
  askOnClose_ = ReadIniBool(p, "VisAvsluttBoks", false);
  // With 25 machines and no key, the default is min(25, 20) = 20; a key of 30 gives min(30, 25) =
  // 25. With 0 machines the result is 0, and the next line raises it to 1.
  visibleRows_ = std::min(ReadIniInt(p, "VisMaskiner", std::min(machineCount, 20)), machineCount);
  visibleRows_ = std::max(visibleRows_, 1);
}

void MainWindow::BuildTable() {
  // Parented to the window, yet deleted explicitly in the destructor so that it goes before the
  // server's models.
  model_ = new StatusTableModel(server_.Grid(), server_.MachineCount(), this);
  model_->SetFileNameEditable(editFileName_);
  // The model asks Hint for each cell's tool tip, using a 1-based machine number where 0 means the
  // heading.
  model_->SetHintSource([this](int machine, int column) { return Hint(machine, column); });
  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("statusTable"));
  table_->setModel(model_);
  table_->verticalHeader()->hide();
  // Each row is kRowHeight + 1 = 19 pixels, and the heading is the same height.
  table_->verticalHeader()->setMinimumSectionSize(kRowHeight + 1);
  table_->verticalHeader()->setDefaultSectionSize(kRowHeight + 1);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* header = table_->horizontalHeader();
  header->setFixedHeight(kRowHeight + 1);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  // Each column takes its saved personal width, or its kDesignWidths entry when none is saved.
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    table_->setColumnWidth(c, ReadPersonalInt(WidthKey(c), kDesignWidths[c]));
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  // Editing is started by a key press only, and only when the file name is editable.
  table_->setEditTriggers(editFileName_
                              ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                              : QAbstractItemView::NoEditTriggers);
  table_->setMouseTracking(true);
  QPalette palette = table_->palette();
  palette.setColor(QPalette::Base, Qt::white);
  table_->setPalette(palette);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    // The row is turned into a 1-based machine number for DoubleClickCell.
    if (index.isValid()) DoubleClickCell(index.row() + 1, index.column());
  });
  QObject::connect(table_, &QTableView::customContextMenuRequested, this,
                   [this](const QPoint& pos) {
                     QModelIndex index = table_->indexAt(pos);
                     // A right-click below the last row gives row 0, and the menu then shows no
                     // machine entries.
                     int row = index.isValid() ? index.row() + 1 : 0;
                     // The clicked cell is selected before the menu opens, so the menu acts on
                     // what the operator sees.
                     if (row > 0) SelectMachine(row, index.column());
                     ShowContextMenu(table_->viewport()->mapToGlobal(pos), row);
                   });
  if (server_.MachineCount() >= 1) SelectMachine(1);
  // The table is as high as the visible rows and the heading.
  const int frame = 2 * table_->frameWidth();
  // With 20 visible rows the height is 19 × 21 = 399 pixels plus the two frame widths; the extra
  // row is the heading.
  table_->setFixedHeight((kRowHeight + 1) * (visibleRows_ + 1) + frame);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Only a double-click on the active label is consumed. Every other event goes on to the base
  // class.
  if (watched == activeLabel_ && event->type() == QEvent::MouseButtonDblClick) {
    PrintWindow();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::PrintWindow() {
  QPrinter printer(QPrinter::HighResolution);
  // A non-empty TAVO_PRINT_PDF skips the dialog and writes a PDF file instead.
  const QString pdfFile = qEnvironmentVariable("TAVO_PRINT_PDF");
  if (!pdfFile.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfFile);
  } else {
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Utskrift"));
    if (dialog.exec() != QDialog::Accepted) return;
  }
  // The window is grabbed after the dialog has closed, so the dialog does not appear in the
  // picture.
  const QPixmap shot = grab();
  QPainter painter;
  // An empty grab or a printer that will not start painting gives an error, and nothing is
  // printed.
  if (shot.isNull() || !painter.begin(&printer)) {
    CurrentOperator().ShowError("Utskrift", "Skjermen kunne ikke skrives ut");
    return;
  }
  // The window as large as the page allows, its proportions kept.
  const QRect page = painter.viewport();
  QSize size = shot.size();
  // A 660×500 shot on a 4800×6800 page scales to about 4800×3636, limited by the width.
  size.scale(page.size(), Qt::KeepAspectRatio);
  painter.setViewport(page.x(), page.y(), size.width(), size.height());
  // The window is mapped to the shot's own rectangle, so drawing at (0, 0) fills the scaled
  // viewport.
  painter.setWindow(shot.rect());
  painter.drawPixmap(0, 0, shot);
  // end() also reports a failed print job, so its result decides which message the operator sees.
  if (!painter.end()) {
    CurrentOperator().ShowError("Utskrift", "Skjermen kunne ikke skrives ut");
    return;
  }
  CurrentOperator().ShowMessage("Utskrift", "Skjermen er utskrevet");
}

void MainWindow::BuildPanel() {
  panel_ = new QWidget;
  panel_->setObjectName(QStringLiteral("consolePanel"));
  // The white Window colour only shows because the panel fills its own background.
  panel_->setAutoFillBackground(true);
  QPalette palette = panel_->palette();
  palette.setColor(QPalette::Window, Qt::white);
  panel_->setPalette(palette);
  auto* layout = new QVBoxLayout(panel_);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);
  activeLabel_ = new QLabel(QStringLiteral("Aktiv maskin"));
  activeLabel_->setObjectName(QStringLiteral("activeLabel"));
  activeLabel_->setAlignment(Qt::AlignCenter);
  activeLabel_->setFixedHeight(kLabelHeight);
  activeLabel_->setAutoFillBackground(true);
  activeLabel_->setToolTip(ToQt("Dobbeltklikk for \xE5 skrive ut skjermen"));
  QFont bold = activeLabel_->font();
  bold.setBold(true);
  activeLabel_->setFont(bold);
  // A double-click on the label prints the window.
  activeLabel_->installEventFilter(this);
  layout->addWidget(activeLabel_);
  // Shows the server's console model. The destructor deletes it before the models, which outlive
  // the window.
  consoleView_ = new ConsoleView(server_.Console());
  consoleView_->setObjectName(QStringLiteral("consoleView"));
  consoleView_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(
      consoleView_, &QWidget::customContextMenuRequested, this,
      [this](const QPoint& pos) { ShowContextMenu(consoleView_->mapToGlobal(pos), 0); });
  layout->addWidget(consoleView_, 0, Qt::AlignHCenter);
}

void MainWindow::BuildButtons() {
  buttons_ = new QWidget;
  auto* layout = new QHBoxLayout(buttons_);
  layout->setContentsMargins(0, 0, 0, 0);
  const std::string_view p = kProgramSection;
  const std::string m1 = MachineSection(1);
  // The second-program button is on by default only when machine 1's section names a second
  // directory, another directory or a second extension.
  const bool otherDefault = !ReadIniString(m1, "Katalog2", "").empty() ||
                            !ReadIniString(m1, "AndreKatalog", "").empty() ||
                            !ReadIniString(m1, "Ext2", "").empty();
  // Each entry gives a button's object name, caption, enabled setting and action; the buttons are
  // laid out left to right in this order.
  struct ButtonDef {
    const char* name;
    std::string text;
    bool enabled;
    std::function<void()> action;
  } defs[] = {
      {"cncProgramButton", "CNC-program", ReadIniBool(p, "CNCProgramKnapp", true),
       [this] {
         // The machine is read when the button is clicked, not when the button is built.
         int n = SelectedMachine();
         ChooseFile(n, "Katalog", false, MachineDir(n));
       }},
      {"otherProgramButton", IsSiteProfile() ? "Test-program" : "Andre-program",
       ReadIniBool(p, "AndreProgramKnapp", otherDefault), [this] { OtherProgram(); }},
      {"sendButton", "Send", ReadIniBool(p, "SendKnapp", true),
       [this] { DoubleClickCell(SelectedMachine(), StatusGrid::kStatus); }},
      {"editButton", "Rediger", ReadIniBool(p, "RedigerKnapp", !IsSiteProfile()),
       [this] { EditFile(SelectedMachine()); }},
      {"closeButton", "Avslutt", true, [this] { close(); }},
  };
  for (auto& s : defs) {
    auto* button = new QPushButton(ToQt(s.text));
    button->setObjectName(QString::fromLatin1(s.name));
    button->setEnabled(s.enabled);
    // Without focus, a click leaves the table's current index, and so the selected machine,
    // unchanged.
    button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(button, &QPushButton::clicked, this, s.action);
    layout->addWidget(button);
  }
}

void MainWindow::BuildMenu() {
  menu_ = new QMenu(this);
  // The disabled link entries explain through their tool tips which key would enable them.
  menu_->setToolTipsVisible(true);
  loggingAction_ = menu_->addAction(QStringLiteral("&Logging"));
  loggingAction_->setObjectName(QStringLiteral("loggingAction"));
  loggingAction_->setCheckable(true);
  loggingAction_->setChecked(logging_);
  loggingAction_->setToolTip(ToQt("Logger aktivitet p\xE5 com-porten"));
  QObject::connect(loggingAction_, &QAction::triggered, this, [this] { ToggleLogging(); });
  saveAction_ = menu_->addAction(QStringLiteral("L&agre"));
  saveAction_->setObjectName(QStringLiteral("saveAction"));
  QObject::connect(saveAction_, &QAction::triggered, this, [this] { SaveColumnWidths(); });
  helpAction_ = menu_->addAction(QStringLiteral("&Hjelp"));
  helpAction_->setObjectName(QStringLiteral("helpAction"));
  // Help uses the machine's topic only when the menu was opened on a machine row.
  QObject::connect(helpAction_, &QAction::triggered, this, [this] { ShowHelp(menuRow_ > 0); });
  restartAction_ = menu_->addAction(QStringLiteral("&Restart"));
  restartAction_->setObjectName(QStringLiteral("restartAction"));
  QObject::connect(restartAction_, &QAction::triggered, this, [this] {
    // Rows outside a machine do nothing; UpdateMenu hides these entries then anyway.
    if (menuRow_ > 0) server_.RestartChannel(menuRow_);
  });
  baudAction_ = menu_->addAction(QStringLiteral("&Bauddeteksjon"));
  baudAction_->setObjectName(QStringLiteral("baudAction"));
  QObject::connect(baudAction_, &QAction::triggered, this, [this] {
    if (menuRow_ > 0) BaudDetect(menuRow_);
  });
  coloursAction_ = menu_->addAction(QStringLiteral("Farger"));
  coloursAction_->setObjectName(QStringLiteral("coloursAction"));
  coloursAction_->setCheckable(true);
  // Checked before the connection exists, so this initial state does not call SetColours.
  coloursAction_->setChecked(model_->Colours());
  QObject::connect(coloursAction_, &QAction::toggled, this,
                   [this](bool on) { model_->SetColours(on); });
  blockwiseAction_ = menu_->addAction(QStringLiteral("&Blokkvis"));
  blockwiseAction_->setObjectName(QStringLiteral("blockwiseAction"));
  blockwiseAction_->setCheckable(true);
  // Connected to triggered, not toggled, so UpdateMenu's setChecked does not toggle the machine.
  QObject::connect(blockwiseAction_, &QAction::triggered, this, [this] {
    if (menuRow_ > 0) ToggleBlockwise(menuRow_);
  });
  menu_->addSeparator();
  // The vendor's web site (captioned with its address), its page of new
  // program files and its remote-support program; each where the shop's
  // settings name one, else shown disabled with the key that would.
  auto link = [this](const char* key, const std::string& caption, const char* objectName) {
    const std::string target = ReadIniString(kProgramSection, key, "");
    QAction* action = menu_->addAction(ToQt(caption.empty() ? target : caption));
    action->setObjectName(QString::fromLatin1(objectName));
    if (target.empty()) {
      if (caption.empty()) action->setText(QString::fromLatin1(key));
      action->setEnabled(false);
      action->setToolTip(ToQt(std::string("Settes med ") + key + "= i [Program]"));
    } else {
      action->setToolTip(ToQt(target));
      // The target is captured by value, because the lambda outlives this call.
      QObject::connect(action, &QAction::triggered, this, [this, target] {
        if (!OpenAddress(target))
          CurrentOperator().ShowMessage("Kan ikke \xE5pne", "Kan ikke \xE5pne " + target);
      });
    }
    return action;
  };
  webAction_ = link("Webside", "", "webAction");
  newFilesAction_ = link("NyeFiler", "Nye filer", "newFilesAction");
  remoteHelpAction_ = link("Fjernhjelp", "Fjernhjelp", "remoteHelpAction");
  // menuRow_ is still 0 here, so the machine entries start hidden.
  UpdateMenu();
}

void MainWindow::UpdateMenu() {
  // Row 0 and rows past the last machine hide the restart, baud and blockwise entries.
  const bool machine = menuRow_ >= 1 && menuRow_ <= server_.MachineCount();
  const QString name = machine ? ToQt(server_.MachineName(menuRow_)) : QString();
  restartAction_->setVisible(machine);
  restartAction_->setText(QStringLiteral("&Restart ") + name);
  baudAction_->setVisible(machine);
  baudAction_->setText(QStringLiteral("&Bauddeteksjon ") + name);
  // An empty optional from the server hides the blockwise entry for that machine.
  const std::optional<bool> blockwise =
      machine ? server_.Blockwise(menuRow_) : std::optional<bool>();
  blockwiseAction_->setVisible(blockwise.has_value());
  if (blockwise) blockwiseAction_->setChecked(*blockwise);
}

QMenu* MainWindow::ContextMenu() {
  // SelectedMachine always gives a machine number of at least 1, so this menu always has the
  // machine entries.
  menuRow_ = SelectedMachine();
  UpdateMenu();
  return menu_;
}

void MainWindow::ShowContextMenu(const QPoint& globalPos, int row) {
  menuRow_ = row;
  UpdateMenu();
  menu_->popup(globalPos);
}

void MainWindow::ApplySize() {
  // A fixed width; the height follows what is shown.
  centralWidget()->layout()->activate();
  const int height = centralWidget()->layout()->sizeHint().height();
  // The width is always kClientWidth; the user cannot resize the window.
  setFixedSize(kClientWidth, height);
  // Centred on the primary screen's available area. Without a screen the position is left as it
  // is.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void MainWindow::SetActiveLook(bool active) {
  // The server is told about the active state too, not just the label.
  server_.SetApplicationActive(active);
  QPalette palette = activeLabel_->palette();
  const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
  palette.setColor(QPalette::Window, qApp->palette().color(group, QPalette::Highlight));
  palette.setColor(
      QPalette::WindowText,
      active ? QColor(Qt::white) : qApp->palette().color(group, QPalette::HighlightedText));
  activeLabel_->setPalette(palette);
}

int MainWindow::SelectedMachine() const {
  QModelIndex index = table_ ? table_->currentIndex() : QModelIndex();
  int row = index.isValid() ? index.row() + 1 : 0;
  // An invalid index or an out-of-range row gives 1. This holds even with no machines, so callers
  // must check the range themselves.
  return row >= 1 && row <= server_.MachineCount() ? row : 1;
}

void MainWindow::SelectMachine(int machine, int column) {
  if (machine < 1 || machine > server_.MachineCount()) return;
  // The column is clamped: with five columns, column 9 becomes 4 and -1 becomes 0.
  table_->setCurrentIndex(
      model_->index(machine - 1, std::clamp(column, 0, StatusGrid::kColumns - 1)));
}

QString MainWindow::Hint(int machine, int column) const {
  // The heading row always gets the hint of column 0, and it has no file name.
  if (machine == 0) column = 0;  // the heading row
  const std::string file = machine > 0 ? server_.FileName(machine) : "";
  switch (column) {
    case 0:
      return ToQt("Viser status p\xE5 overf\xF8ringen");
    case 1:
      return ToQt("Dobbeltklikk for \xE5 velge fil");
    case 2:
      // Machines in the command set send a command rather than a file, so their hint names no
      // file.
      if (server_.Channels().InCommandSet(machine))
        return ToQt("Dobbeltklikk for \xE5 sende kommando");
      return ToQt("Dobbeltklikk for \xE5 sende " + file);
    case 3:
      return ToQt("Dobbeltklikk for \xE5 redigere " + file);
    case 4:
      // helpAction_ is null until BuildMenu has run, and the count hint is used then.
      return helpAction_ && helpAction_->isEnabled()
                 ? ToQt("Dobbeltklikk for \xE5 f\xE5 hjelp")
                 : ToQt("Viser antall tegn som ble overf\xF8rt");
    default:
      return {};
  }
}

void MainWindow::DoubleClickCell(int machine, int column) {
  if (machine < 1 || machine > server_.MachineCount()) return;
  switch (column) {
    case StatusGrid::kFileName:
      ChooseFile(machine, "Katalog", false,
                 ReadIniUpper(MachineSection(machine), "Katalog", MachineDir(machine)));
      break;
    case StatusGrid::kStatus:
      SendFile(machine);
      break;
    case StatusGrid::kMessage:
      EditFile(machine);
      break;
    case StatusGrid::kCount:
      // The help entry's enabled state also governs the double-click. menuRow_ is set because
      // ShowHelp reads it.
      if (helpAction_->isEnabled()) {
        menuRow_ = machine;
        ShowHelp(true);
      }
      break;
    default:
      break;
  }
  // After any action on a valid machine, the selection moves back to that machine's file-name
  // cell.
  SelectMachine(machine, StatusGrid::kFileName);
}

void MainWindow::SendFile(int machine) {
  if (machine < 1 || machine > server_.MachineCount()) return;
  // A machine with its own FTP server gets the file from there.
  if (server_.SendByFtp(machine)) return;
  const std::string name = server_.MachineName(machine);
  const std::string file = server_.FileName(machine);
  switch (server_.SendModeOf(machine)) {
    case Server::SendMode::kTwoWay:
      switch (AskSendOrFetch("Overf\xF8re til " + name,
                             "Sende filen " + WithoutUsedMark(file) + " til/fra CNC ?")) {
        case SendChoice::kSend:
          server_.RequestSend(machine);
          break;
        case SendChoice::kFetch:
          server_.RequestFetch(machine);
          break;
        case SendChoice::kCancel:
          break;
      }
      break;
    case Server::SendMode::kCommand:
      if (AskOkCancel("Kommando", "Sende kommando til " + name)) server_.RequestSend(machine);
      break;
    case Server::SendMode::kOneWay:
      if (AskOkCancel("Sende fil til " + name, "Filen " + ExtractFileName(file) + " vil bli sendt"))
        server_.RequestSend(machine);
      break;
  }
}

void MainWindow::OtherProgram() {
  const int n = SelectedMachine();
  const std::string section = MachineSection(n);
  // The directory falls back from Katalog2 to Katalog to MachineDir.
  const std::string dir =
      ReadIniUpper(section, "Katalog2", ReadIniUpper(section, "Katalog", MachineDir(n)));
  // The development answer chooses through AndreKatalog2. The approval answer, and machines that
  // ask nothing, use AndreKatalog.
  if (AsksProgramPlace(n)) {
    switch (CurrentOperator().AskProgramPlace()) {
      case ProgramPlace::kCancel:
        return;
      case ProgramPlace::kDevelopment:
        ChooseFile(n, "AndreKatalog2", true, dir);
        return;
      case ProgramPlace::kApproval:
        break;
    }
  }
  ChooseFile(n, "AndreKatalog", true, dir);
}

// Asks for the control to be confirmed when needed, then runs either the file check, a folder
// browser or the file chooser. Only a completed choice sets the machine's file cell.
void MainWindow::ChooseFile(int machine, const std::string& key, bool secondExt,
                            const std::string& defaultDir) {
  Operator& op = CurrentOperator();
  if (NeedsCleanControl(machine) && !op.ConfirmCleanControl()) {
    // A refused confirmation does not keep the old file: the cell is set to NoFileName().
    server_.SetFileName(machine, NoFileName());
    return;
  }
  if (fileCheck_) {
    // The file check takes the place of the file chooser.
    const std::string dir = ReadIniUpper(MachineSection(machine), key, defaultDir);
    server_.SetFileName(machine, RunFileCheck(op, server_.MachineName(machine), dir));
    return;
  }
  const FileChoice choice = PrepareFileChoice(machine, key, secondExt, defaultDir);
  // A directory that is missing or cannot be reached shows a message and leaves the cell
  // unchanged.
  if (!HostFs::DirectoryExists(choice.dir)) {
    op.ShowMessage("Katalog", "Ingen adgang til f\xF8lgende katalog:\r" + choice.dir);
    return;
  }
  if (choice.folders) {
    std::string chosen;
    // A cancelled browse changes nothing.
    if (BrowseForFolder("Velg katalog", choice.setting, chosen))
      server_.SetFileName(machine, ChosenFileCell(choice, chosen));
    return;
  }
  std::string file = choice.start;
  // The chooser starts at choice.start, which it overwrites with the chosen path; a cancel keeps
  // the old cell.
  if (!op.ChooseFile("", choice.filter, file)) return;
  if (showFileHeading_ && !ConfirmFileHeading(file)) return;
  server_.SetFileName(machine, ChosenFileCell(choice, file));
}

bool MainWindow::ConfirmFileHeading(const std::string& path) {
  // Tool-table files are accepted without a heading question.
  if (IsToolTableFile(path)) return true;
  const std::optional<std::string> heading = ProgramHeading(path);
  // A file whose heading cannot be read is refused without any message.
  if (!heading) return false;
  return CurrentOperator().AskYesNo("Bekreft overf\xF8ring av program", *heading);
}

void MainWindow::EditFile(int machine) {
  // The server decides what to edit and with which program; an empty result starts nothing.
  if (const std::optional<Server::EditTarget> target = server_.PrepareEdit(machine))
    StartEditor(target->program, target->file, target->argument);
}

bool MainWindow::StartEditor(const std::string& program, const std::string& file,
                             const std::string& argument) {
  // The editors live beside the program, with or without the extension
  // they had on Windows.
  auto startProgram = [&](const QStringList& args) {
    for (const std::string& candidate :
         {Conf().exeDir + program, Conf().exeDir + program.substr(0, program.rfind('.'))}) {
      if (!HostFs::FileExists(candidate)) continue;
      // The path is converted to the host's form and from ANSI to UTF-8 before it becomes a
      // QString.
      if (StartProgram(QString::fromStdString(AnsiToUtf8(HostFs::ToHost(candidate))), args))
        return true;
    }
    return false;
  };
  const QString hostFile = QString::fromStdString(AnsiToUtf8(HostFs::ToHost(file)));
  // With an argument, the program is tried first and the shell opener second. Without one, the
  // order is reversed.
  if (!argument.empty()) {
    if (startProgram({hostFile, ToQt(argument)})) return true;
    return ShellOpen(file, argument, "");
  }
  if (ShellOpen(file, "", "")) return true;
  return startProgram({hostFile});
}

bool MainWindow::OpenAddress(const std::string& target) {
  return ShellOpen(target, "", "");
}

void MainWindow::BaudDetect(int machine) {
  if (machine < 1 || machine > server_.MachineCount()) return;
  // The stop runs asynchronously. A false result means it could not begin, and the callback then
  // never runs.
  const bool started = server_.Channels().StopChannel(machine, [this, machine](bool stopped) {
    // A channel that did not stop is not recreated, because its port is still taken.
    if (!stopped) {
      CurrentOperator().ShowMessage("Bauddeteksjon", "Kanalen til " + server_.MachineName(machine) +
                                                         " stoppet ikke; porten er ikke ledig");
      return;
    }
    {
      // The dialog lives in its own block, so it is destroyed before the channel is created again.
      BaudDialog dialog(server_, ui_, machine, this);
      dialog.exec();
    }
    server_.Channels().RecreateChannel(machine, true);
  });
  if (!started)
    CurrentOperator().ShowMessage("Bauddeteksjon",
                                  "Kanalen til " + server_.MachineName(machine) +
                                      " kan ikke stoppes n\xE5 (en omstart p\xE5g\xE5r)");
}

bool MainWindow::StartProgram(const QString& program, const QStringList& arguments) {
  // Detached, so the editor keeps running on its own after it starts.
  return QProcess::startDetached(program, arguments);
}

MainWindow::SendChoice MainWindow::AskSendOrFetch(const std::string& caption,
                                                  const std::string& text) {
  // Send, Hent, Avbryt from left to right.
  switch (CurrentOperator().AskThree(caption, text, "Send", "Avbryt", "Hent")) {
    case ThreeAnswer::kYes:
      return SendChoice::kSend;
    case ThreeAnswer::kNo:
      return SendChoice::kFetch;
    case ThreeAnswer::kCancel:
      break;
  }
  return SendChoice::kCancel;
}

bool MainWindow::AskOkCancel(const std::string& caption, const std::string& text) {
  return QMessageBox::question(this, ToQt(caption), ToQt(text),
                               QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

// With a 650-pixel table, a 1-pixel frame and the other columns at 557 pixels, column 0 gets 91
// pixels, or 74 with a 17-pixel scroll bar. A result of 10 or less leaves column 0 as it is. All
// five widths are then saved.
void MainWindow::SaveColumnWidths() {
  // Column 0 takes whatever the other columns leave of the table's width.
  int others = 0;
  for (int c = 1; c < StatusGrid::kColumns; ++c)
    others += table_->columnWidth(c);
  int width = table_->width() - 2 * table_->frameWidth() - others;
  if (table_->verticalScrollBar()->isVisible()) width -= table_->verticalScrollBar()->width();
  if (width > 10) table_->setColumnWidth(0, width);
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    WritePersonalInt(WidthKey(c), table_->columnWidth(c));
}

void MainWindow::ToggleLogging() {
  logging_ = !logging_;
  loggingAction_->setChecked(logging_);
  server_.SetLogging(logging_);
  // Marks the close so it asks no question, and so AllStopped can offer to delete the logs.
  loggingClose_ = true;
  // The new setting applies at the next start.
  close();
}

void MainWindow::ToggleBlockwise(int machine) {
  server_.ToggleBlockwise(machine);
}

// "Heid-530" with alternative "x" gives "Heid-530_x" and then "Heid.530.x". Letters and digits are
// kept, the listed characters become '.', and anything else, such as a space, is dropped.
std::string MainWindow::HelpTopic(const std::string& styring, const std::string& alternativ) {
  std::string topic = "Rul-Tavo";
  // The alternative counts only when a Styring value is given; with no Styring the topic is
  // "Rul-Tavo".
  if (!styring.empty()) topic = alternativ.empty() ? styring : styring + "_" + alternativ;
  std::string out;
  for (char c : topic) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u))
      out += c;
    else if (std::string_view("()-/_\xC6\xD8\xC5\xE6\xF8\xE5").find(c) != std::string_view::npos)
      out += '.';
  }
  return out;
}

void MainWindow::ShowHelp(bool onTable) {
  std::string styring, alternativ;
  if (onTable && menuRow_ >= 1 && menuRow_ <= server_.MachineCount()) {
    styring = ReadIniString(MachineSection(menuRow_), "Styring", "");
    if (!styring.empty()) alternativ = ReadIniString(MachineSection(menuRow_), "Alternativ", "");
  }
  const std::string topic = HelpTopic(styring, alternativ);
  // The topic is shown to the operator every time. The help file is opened only when it exists.
  CurrentOperator().ShowMessage("Kaller hjelp", topic);
  const std::string helpFile = Conf().exeDir + "Hjelp\\Tavo.hlp";
  if (HostFs::FileExists(helpFile)) ShellOpen(helpFile, topic, "");
}

void MainWindow::HourlyCheck() {
  // MinimiseNow is true only while the application is active and the hour is 2. An hourly timer
  // fires once within that hour.
  if (MinimiseNow(QGuiApplication::applicationState() == Qt::ApplicationActive,
                  QTime::currentTime().hour()))
    showMinimized();
}

void MainWindow::RequestStop() {
  // The flag suppresses the close question in closeEvent.
  quietClose_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A window whose channels never started closes at once. Otherwise only the kDone state lets the
  // close through.
  if (closeState_ == CloseState::kDone || !server_.Channels().Started()) {
    closeState_ = CloseState::kDone;
    hourly_.stop();
    event->accept();
    emit finished();
    return;
  }
  // The event is ignored on every other path: the window closes later, from AllStopped.
  event->ignore();
  // Repeated close requests while the channels are stopping are ignored.
  if (closeState_ == CloseState::kStopping) return;  // already waiting for the channels
  // No question is asked while a stop is already under way, or for a logging or quiet close.
  if (askOnClose_ && !server_.Channels().StopInProgress() && !loggingClose_ && !quietClose_ &&
      !CurrentOperator().AskYesNo("Avslutte Rul-Tavo",
                                  "CNC-overf\xF8ringen vil bli stoppet.\r\rAvslutte likevel ?"))
    return;
  // The state is set before StopAll, so a close that comes back during the stop returns at the
  // check above.
  closeState_ = CloseState::kStopping;
  // Each channel ends within its own time-outs; the window stays until the
  // last one has, serving their calls meanwhile.
  server_.StopAll([this] { QTimer::singleShot(0, this, [this] { AllStopped(); }); });
}

void MainWindow::AllStopped() {
  // A second callback after the close has finished does nothing.
  if (closeState_ == CloseState::kDone) return;
  // The deletion is offered only when this close came from toggling logging and logging is now on.
  if (loggingClose_ && logging_ &&
      CurrentOperator().AskYesNo("Akivere logg",
                                 "Slette n\xE5v\xE6rende logg-filer p\xE5 " + Conf().logDir + "?"))
    server_.DeleteLogFiles();
  closeState_ = CloseState::kDone;
  // With closeState_ at kDone, this close is accepted and emits finished.
  close();
}

}  // namespace tavo
