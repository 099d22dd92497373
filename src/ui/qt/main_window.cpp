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

#include "channels/base/machine_records.h"
#include "engine/file_name_lookup.h"
#include "console_view.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/operator.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/registry.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "platform/shell_open.h"
#include "qt_operator.h"
#include "qt_ui_thread.h"
#include "status_table_model.h"

namespace tavo {
namespace {

constexpr const char* kDesignedCaption = "Rul-Tavo med FTP";
constexpr int kMargin = 4;        // the table's distance from the window's edges
constexpr int kLabelHeight = 16;  // the active-machine label
constexpr int kMaxHeadingLines = 19;

std::string WidthKey(int column) {
  return "StatusWidth" + std::to_string(column);
}

// The file-name cell without the mark of a name already used.
std::string WithoutUsedMark(std::string name) {
  if (!name.empty() && name.back() == '!') name.pop_back();
  return name;
}

// A host path chosen in a dialog as path text of the system: below the
// directory text dir it keeps dir's form, anything else stays a host path.
std::string ToPathText(const std::string& host, const std::string& dir) {
  std::string hostDir = HostFs::ToHost(dir);
  while (hostDir.size() > 1 && hostDir.back() == '/')
    hostDir.pop_back();
  if (hostDir.empty() || host.size() <= hostDir.size() ||
      !SameText(host.substr(0, hostDir.size()), hostDir) || host[hostDir.size()] != '/')
    return host;
  std::string rest = host.substr(hostDir.size() + 1);
  const bool windowsForm = dir.find('\\') != std::string::npos || PathRoot(dir) != "/";
  if (windowsForm)
    for (char& c : rest)
      if (c == '/') c = '\\';
  return IncludeTrailingDelimiter(dir) + rest;
}

bool ContainsText(const std::string& text, const std::string& part) {
  return !part.empty() && Pos(part, text) > 0;
}

}  // namespace

MainWindow::MainWindow(QtUiThread& ui, MainWindowOptions options, QWidget* parent)
    : QMainWindow(parent), ui_(ui) {
  ChannelLinks links;
  links.ui = &ui_;
  links.grid = &grid_;
  links.console = &console_;
  links.label = &label_;
  links.appActive = &appActive_;
  links.refreshFileName = [this](int machine) { RefreshFileNameCell(machine, grid_); };
  channels_ = std::make_unique<ChannelManager>(links, options.timing);
  if (options.factory) channels_->SetFactory(std::move(options.factory));
  // The last channel ending on its own closes the window, once the
  // notification that reported it has been handled.
  channels_->SetCloseRequest([this] { QTimer::singleShot(0, this, [this] { close(); }); });

  ReadSettings();
  setWindowTitle(ToQt(std::string(kDesignedCaption) + " - versjon " + kVersion + "  (" +
                      Conf().companyName + ")"));
  for (int n = 1; n <= machineCount_; ++n) {
    grid_.SetCell(n, StatusGrid::kName,
                  ReadIniUpper(MachineSection(n), "Navn", "Maskin" + std::to_string(n)));
    grid_.SetTag(n, StatusGrid::kName, StatusTableModel::kNoLineState);
  }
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

  label_.SetListener([this](const std::string& text) { activeLabel_->setText(ToQt(text)); });
  QObject::connect(
      qApp, &QGuiApplication::applicationStateChanged, this,
      [this](Qt::ApplicationState state) { SetActiveLook(state == Qt::ApplicationActive); });
  SetActiveLook(true);

  hourly_.setInterval(60 * 60 * 1000);
  QObject::connect(&hourly_, &QTimer::timeout, this, [this] { HourlyCheck(); });
  hourly_.start();

  channels_->StartAllChannels();
}

MainWindow::~MainWindow() {
  label_.SetListener(nullptr);
  // A channel still running could wait for the UI thread while the manager
  // joins it; a stopped UI thread refuses its calls instead.
  if (channels_->RunningCount() > 0) ui_.Stop();
  channels_.reset();
  // The views listen to the models, which are members: they go first.
  delete consoleView_;
  consoleView_ = nullptr;
  delete table_;
  table_ = nullptr;
  delete model_;
  model_ = nullptr;
}

void MainWindow::ReadSettings() {
  const std::string_view p = kProgramSection;
  logging_ = ReadIniBool(p, "Logging", false);
  console_.SetScroll(ReadIniInt(p, "Scroll", 4));
  machineCount_ = ChannelManager::ReadMachineCount();
  showConsole_ = ReadIniBool(p, "Vis", true);
  showFileHeading_ = ReadIniBool(p, "VisFilHeading", false);
  fileCheck_ = ReadIniBool(p, "FilSjekk", false);
  editFileName_ = ReadIniBool(p, "EditerFilnavn", !(showFileHeading_ || fileCheck_));
  askOnClose_ = ReadIniBool(p, "VisAvsluttBoks", false);
  visibleRows_ = std::min(ReadIniInt(p, "VisMaskiner", std::min(machineCount_, 20)), machineCount_);
  visibleRows_ = std::max(visibleRows_, 1);
}

void MainWindow::BuildTable() {
  model_ = new StatusTableModel(grid_, machineCount_, this);
  model_->SetFileNameEditable(editFileName_);
  model_->SetHintSource([this](int machine, int column) { return Hint(machine, column); });
  table_ = new QTableView;
  table_->setObjectName(QStringLiteral("statusTable"));
  table_->setModel(model_);
  table_->verticalHeader()->hide();
  table_->verticalHeader()->setMinimumSectionSize(kRowHeight + 1);
  table_->verticalHeader()->setDefaultSectionSize(kRowHeight + 1);
  table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  QHeaderView* header = table_->horizontalHeader();
  header->setFixedHeight(kRowHeight + 1);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setSectionResizeMode(QHeaderView::Interactive);
  for (int c = 0; c < StatusGrid::kColumns; ++c)
    table_->setColumnWidth(c, ReadPersonalInt(WidthKey(c), kDesignWidths[c]));
  table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setSelectionBehavior(QAbstractItemView::SelectItems);
  table_->setEditTriggers(editFileName_
                              ? QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                              : QAbstractItemView::NoEditTriggers);
  table_->setMouseTracking(true);
  QPalette palette = table_->palette();
  palette.setColor(QPalette::Base, Qt::white);
  table_->setPalette(palette);
  table_->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) DoubleClickCell(index.row() + 1, index.column());
  });
  QObject::connect(table_, &QTableView::customContextMenuRequested, this,
                   [this](const QPoint& pos) {
                     QModelIndex index = table_->indexAt(pos);
                     int row = index.isValid() ? index.row() + 1 : 0;
                     if (row > 0) SelectMachine(row, index.column());
                     ShowContextMenu(table_->viewport()->mapToGlobal(pos), row);
                   });
  if (machineCount_ >= 1) SelectMachine(1);
  // The table is as high as the visible rows and the heading.
  const int frame = 2 * table_->frameWidth();
  table_->setFixedHeight((kRowHeight + 1) * (visibleRows_ + 1) + frame);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == activeLabel_ && event->type() == QEvent::MouseButtonDblClick) {
    PrintWindow();
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void MainWindow::PrintWindow() {
  QPrinter printer(QPrinter::HighResolution);
  const QString pdfFile = qEnvironmentVariable("TAVO_PRINT_PDF");
  if (!pdfFile.isEmpty()) {
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdfFile);
  } else {
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Utskrift"));
    if (dialog.exec() != QDialog::Accepted) return;
  }
  const QPixmap shot = grab();
  QPainter painter;
  if (shot.isNull() || !painter.begin(&printer)) {
    CurrentOperator().ShowError("Utskrift", "Skjermen kunne ikke skrives ut");
    return;
  }
  // The window as large as the page allows, its proportions kept.
  const QRect page = painter.viewport();
  QSize size = shot.size();
  size.scale(page.size(), Qt::KeepAspectRatio);
  painter.setViewport(page.x(), page.y(), size.width(), size.height());
  painter.setWindow(shot.rect());
  painter.drawPixmap(0, 0, shot);
  if (!painter.end()) {
    CurrentOperator().ShowError("Utskrift", "Skjermen kunne ikke skrives ut");
    return;
  }
  CurrentOperator().ShowMessage("Utskrift", "Skjermen er utskrevet");
}

void MainWindow::BuildPanel() {
  panel_ = new QWidget;
  panel_->setObjectName(QStringLiteral("consolePanel"));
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
  consoleView_ = new ConsoleView(console_);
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
  const bool otherDefault = !ReadIniString(m1, "Katalog2", "").empty() ||
                            !ReadIniString(m1, "AndreKatalog", "").empty() ||
                            !ReadIniString(m1, "Ext2", "").empty();
  struct ButtonDef {
    const char* name;
    std::string text;
    bool enabled;
    std::function<void()> action;
  } defs[] = {
      {"cncProgramButton", "CNC-program", ReadIniBool(p, "CNCProgramKnapp", true),
       [this] {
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
    button->setFocusPolicy(Qt::NoFocus);
    QObject::connect(button, &QPushButton::clicked, this, s.action);
    layout->addWidget(button);
  }
}

void MainWindow::BuildMenu() {
  menu_ = new QMenu(this);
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
  QObject::connect(helpAction_, &QAction::triggered, this, [this] { ShowHelp(menuRow_ > 0); });
  restartAction_ = menu_->addAction(QStringLiteral("&Restart"));
  restartAction_->setObjectName(QStringLiteral("restartAction"));
  QObject::connect(restartAction_, &QAction::triggered, this, [this] {
    if (menuRow_ > 0) channels_->RestartChannel(menuRow_);
  });
  baudAction_ = menu_->addAction(QStringLiteral("&Bauddeteksjon"));
  baudAction_->setObjectName(QStringLiteral("baudAction"));
  baudAction_->setEnabled(false);
  baudAction_->setToolTip(ToQt("Bauddeteksjon kommer i en senere versjon"));
  coloursAction_ = menu_->addAction(QStringLiteral("Farger"));
  coloursAction_->setObjectName(QStringLiteral("coloursAction"));
  coloursAction_->setCheckable(true);
  coloursAction_->setChecked(model_->Colours());
  QObject::connect(coloursAction_, &QAction::toggled, this,
                   [this](bool on) { model_->SetColours(on); });
  blockwiseAction_ = menu_->addAction(QStringLiteral("&Blokkvis"));
  blockwiseAction_->setObjectName(QStringLiteral("blockwiseAction"));
  blockwiseAction_->setCheckable(true);
  QObject::connect(blockwiseAction_, &QAction::triggered, this, [this] {
    if (menuRow_ > 0) ToggleBlockwise(menuRow_);
  });
  UpdateMenu();
}

void MainWindow::UpdateMenu() {
  const bool machine = menuRow_ >= 1 && menuRow_ <= machineCount_;
  const QString name = machine ? ToQt(MachineName(menuRow_)) : QString();
  restartAction_->setVisible(machine);
  restartAction_->setText(QStringLiteral("&Restart ") + name);
  baudAction_->setVisible(machine);
  baudAction_->setText(QStringLiteral("&Bauddeteksjon ") + name);
  std::string port = machine ? ReadIniUpper(MachineSection(menuRow_), "Port", "") : std::string();
  blockwiseAction_->setVisible(!port.empty());
  if (!port.empty()) blockwiseAction_->setChecked(ReadIniBool(port, "Blokkvis", false));
}

QMenu* MainWindow::ContextMenu() {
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
  setFixedSize(kClientWidth, height);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void MainWindow::SetActiveLook(bool active) {
  appActive_ = active;
  QPalette palette = activeLabel_->palette();
  const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
  palette.setColor(QPalette::Window, qApp->palette().color(group, QPalette::Highlight));
  palette.setColor(
      QPalette::WindowText,
      active ? QColor(Qt::white) : qApp->palette().color(group, QPalette::HighlightedText));
  activeLabel_->setPalette(palette);
}

std::string MainWindow::MachineName(int machine) const {
  return grid_.Cell(machine, StatusGrid::kName);
}

int MainWindow::SelectedMachine() const {
  QModelIndex index = table_ ? table_->currentIndex() : QModelIndex();
  int row = index.isValid() ? index.row() + 1 : 0;
  return row >= 1 && row <= machineCount_ ? row : 1;
}

void MainWindow::SelectMachine(int machine, int column) {
  if (machine < 1 || machine > machineCount_) return;
  table_->setCurrentIndex(
      model_->index(machine - 1, std::clamp(column, 0, StatusGrid::kColumns - 1)));
}

QString MainWindow::Hint(int machine, int column) const {
  if (machine == 0) column = 0;  // the heading row
  const std::string file = machine > 0 ? grid_.Cell(machine, StatusGrid::kFileName) : "";
  switch (column) {
    case 0:
      return ToQt("Viser status p\xE5 overf\xF8ringen");
    case 1:
      return ToQt("Dobbeltklikk for \xE5 velge fil");
    case 2:
      if (channels_->InCommandSet(machine)) return ToQt("Dobbeltklikk for \xE5 sende kommando");
      return ToQt("Dobbeltklikk for \xE5 sende " + file);
    case 3:
      return ToQt("Dobbeltklikk for \xE5 redigere " + file);
    case 4:
      return helpAction_ && helpAction_->isEnabled()
                 ? ToQt("Dobbeltklikk for \xE5 f\xE5 hjelp")
                 : ToQt("Viser antall tegn som ble overf\xF8rt");
    default:
      return {};
  }
}

void MainWindow::DoubleClickCell(int machine, int column) {
  if (machine < 1 || machine > machineCount_) return;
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
      if (helpAction_->isEnabled()) {
        menuRow_ = machine;
        ShowHelp(true);
      }
      break;
    default:
      break;
  }
  SelectMachine(machine, StatusGrid::kFileName);
}

void MainWindow::SendFile(int machine) {
  if (machine < 1 || machine > machineCount_) return;
  MesgType& record = MachineRecords()[static_cast<size_t>(machine)];
  const std::string name = MachineName(machine);
  const std::string file = grid_.Cell(machine, StatusGrid::kFileName);
  if (channels_->InTwoWaySet(machine)) {
    switch (AskSendOrFetch("Overf\xF8re til " + name,
                           "Sende filen " + WithoutUsedMark(file) + " til/fra CNC ?")) {
      case SendChoice::kSend:
        record.sendRequest = true;
        record.toolDataRequest = false;
        break;
      case SendChoice::kFetch:
        record.fetchRequest = true;
        record.toolDataRequest = false;
        break;
      case SendChoice::kCancel:
        break;
    }
  } else if (channels_->InCommandSet(machine)) {
    if (AskOkCancel("Kommando", "Sende kommando til " + name)) record.sendRequest = true;
  } else if (AskOkCancel("Sende fil til " + name,
                         "Filen " + ExtractFileName(file) + " vil bli sendt")) {
    record.sendRequest = true;
    record.fetchRequest = false;
    record.toolDataRequest = false;
  }
}

void MainWindow::OtherProgram() {
  const int n = SelectedMachine();
  const std::string section = MachineSection(n);
  const std::string dir =
      ReadIniUpper(section, "Katalog2", ReadIniUpper(section, "Katalog", MachineDir(n)));
  ChooseFile(n, "AndreKatalog", true, dir);
}

void MainWindow::ChooseFile(int machine, const std::string& key, bool secondExt,
                            const std::string& defaultDir) {
  const std::string section = MachineSection(machine);
  Operator& op = CurrentOperator();
  const std::string d = ReadIniUpper(section, key, defaultDir);
  // The part after the last separator (from the fourth character on) is a
  // name pattern, the part before it the directory.
  std::string pattern, dir = d;
  for (size_t i = d.size(); i >= 4; --i) {
    if (IsPathDelimiter(d[i - 1])) {
      pattern = d.substr(i);
      dir = d.substr(0, i - 1);
      break;
    }
  }
  if (IsSiteProfile()) pattern.clear();
  if (!HostFs::DirectoryExists(dir)) {
    op.ShowMessage("Katalog", "Ingen adgang til f\xF8lgende katalog:\r" + dir);
    return;
  }
  auto toCell = [&](const std::string& chosenHost, const std::string& base) {
    std::string text = AnsiUpper(ToPathText(chosenHost, base));
    if (key == "Katalog" && !d.empty() && text.size() >= d.size() &&
        text.compare(0, d.size(), d) == 0)
      text.erase(0, d.size());
    grid_.SetCell(machine, StatusGrid::kFileName, text);
  };
  if (!ReadIniBool(section, "Filer", true)) {
    std::string chosen;
    if (BrowseForFolder("Velg katalog", d, chosen)) toCell(chosen, dir);
    return;
  }
  std::string ext = ReadIniUpper(section, "Ext", NcExt());
  if (secondExt) ext = ReadIniUpper(section, "Ext2", ext);
  std::string filter = "CNC-programmer (*" + ext + ")|*" + ext + "|";
  filter += OtherProgramFilter(section);
  const std::string port = ReadIniUpper(section, "Port", "");
  if (!port.empty() && !ReadIniString(port, "StoppTid", "").empty())
    filter += "Program med feil (*.GAL)|*.GAL|";
  if (ReadIniBool(section, "SystemProgram", false))
    filter += "Systemprogrammer (*" + Conf().sysExt + ")|*" + Conf().sysExt + "|";
  filter += "Backup programmer (*.BAK)|*.Bak|";
  filter += "Alle filer (*.*)|*.*";
  std::string file = IncludeTrailingDelimiter(dir) + pattern + "*" + ext;
  if (!op.ChooseFile("", filter, file)) return;
  if (showFileHeading_ && !ConfirmFileHeading(file)) return;
  toCell(file, dir);
}

bool MainWindow::ConfirmFileHeading(const std::string& path) {
  const std::string upper = AnsiUpper(path);
  for (const std::string& ext :
       {ToolFileExt(false, false), ToolFileExt(true, false), ToolFileExt(false, true)})
    if (ContainsText(upper, ext)) return true;
  std::FILE* f = HostFs::OpenFile(path, "rb");
  if (f == nullptr) return false;
  std::string text, line;
  int lines = 0;
  bool more = true;
  auto endLine = [&] {
    if (line.empty()) return;  // blank lines are skipped
    if (lines >= 10 && line.find('(') == std::string::npos) {
      more = false;
      return;
    }
    text += line + "\r";
    line.clear();
    if (++lines >= kMaxHeadingLines) more = false;
  };
  for (int c; more && (c = std::fgetc(f)) != EOF;) {
    if (c == '\n' || c == '\r')
      endLine();
    else if (static_cast<unsigned char>(c) >= 32 && line.size() < 255)
      line += static_cast<char>(c);
  }
  if (more) endLine();
  std::fclose(f);
  return CurrentOperator().AskYesNo("Bekreft overf\xF8ring av program", text);
}

void MainWindow::EditFile(int machine) {
  if (machine < 1 || machine > machineCount_) return;
  const std::string section = MachineSection(machine);
  std::string name = WithoutUsedMark(AnsiUpper(grid_.Cell(machine, StatusGrid::kFileName)));
  if (name.empty()) return;
  enum class Kind { kProgram, kLatheTools, kMillTools } kind = Kind::kProgram;
  if (ContainsText(name, ToolFileExt(false, false)))
    kind = Kind::kMillTools;
  else if (ContainsText(name, ToolFileExt(true, false)))
    kind = Kind::kLatheTools;
  if (ExtPos(name) == 0) {
    name += NcExt();
    grid_.SetCell(machine, StatusGrid::kFileName, name);
  }
  if (Conf().forInst > 0) kind = Kind::kProgram;
  std::string base;
  if (!IsAbsolutePath(name)) {
    if (kind != Kind::kProgram) {
      base = ToolRegName(machine, kind == Kind::kLatheTools);
    } else {
      base = ReadIniUpper(section, "Katalog", MachineDir(machine));
      if (ReadIniBool(section, "UtKatalog", false)) {
        const std::string second = ReadIniUpper(section, "Katalog2", base);
        if (HostFs::FileExists(second + name) &&
            CurrentOperator().AskYesNo("\xC5pne fil", "\xC5pne filen som er kommet fra CNC ?"))
          base = second;
      }
    }
    base = BaseDirFor(name, base);
  }
  switch (kind) {
    case Kind::kProgram:
      StartEditor("TavoEdit.Exe", base + name, std::to_string(machine));
      break;
    case Kind::kLatheTools:
      StartEditor("VerkDrei.Exe", base + name, "");
      break;
    case Kind::kMillTools:
      StartEditor("VerkFres.Exe", base + name, "");
      break;
  }
}

bool MainWindow::StartEditor(const std::string& program, const std::string& file,
                             const std::string& argument) {
  // The editors live beside the program, with or without the extension
  // they had on Windows.
  auto startProgram = [&](const QStringList& args) {
    for (const std::string& candidate :
         {Conf().exeDir + program, Conf().exeDir + program.substr(0, program.rfind('.'))}) {
      if (!HostFs::FileExists(candidate)) continue;
      if (StartProgram(QString::fromStdString(AnsiToUtf8(HostFs::ToHost(candidate))), args))
        return true;
    }
    return false;
  };
  const QString hostFile = QString::fromStdString(AnsiToUtf8(HostFs::ToHost(file)));
  if (!argument.empty()) {
    if (startProgram({hostFile, ToQt(argument)})) return true;
    return ShellOpen(file, argument, "");
  }
  if (ShellOpen(file, "", "")) return true;
  return startProgram({hostFile});
}

bool MainWindow::StartProgram(const QString& program, const QStringList& arguments) {
  return QProcess::startDetached(program, arguments);
}

MainWindow::SendChoice MainWindow::AskSendOrFetch(const std::string& caption,
                                                  const std::string& text) {
  QMessageBox box(QMessageBox::Question, ToQt(caption), ToQt(text), QMessageBox::NoButton, this);
  QPushButton* send = box.addButton(QStringLiteral("Send"), QMessageBox::AcceptRole);
  QPushButton* fetch = box.addButton(QStringLiteral("Hent"), QMessageBox::AcceptRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Avbryt"), QMessageBox::RejectRole);
  box.setDefaultButton(send);
  box.setEscapeButton(cancel);
  box.exec();
  if (box.clickedButton() == send) return SendChoice::kSend;
  if (box.clickedButton() == fetch) return SendChoice::kFetch;
  return SendChoice::kCancel;
}

bool MainWindow::AskOkCancel(const std::string& caption, const std::string& text) {
  return QMessageBox::question(this, ToQt(caption), ToQt(text),
                               QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Ok) == QMessageBox::Ok;
}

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
  WriteIniBool(kProgramSection, "Logging", logging_);
  loggingClose_ = true;
  // The new setting applies at the next start.
  close();
}

void MainWindow::ToggleBlockwise(int machine) {
  const std::string port = ReadIniUpper(MachineSection(machine), "Port", "");
  if (port.empty()) return;
  WriteIniBool(port, "Blokkvis", !ReadIniBool(port, "Blokkvis", false));
  channels_->RestartChannel(machine);
}

std::string MainWindow::HelpTopic(const std::string& styring, const std::string& alternativ) {
  std::string topic = "Rul-Tavo";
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
  if (onTable && menuRow_ >= 1 && menuRow_ <= machineCount_) {
    styring = ReadIniString(MachineSection(menuRow_), "Styring", "");
    if (!styring.empty()) alternativ = ReadIniString(MachineSection(menuRow_), "Alternativ", "");
  }
  const std::string topic = HelpTopic(styring, alternativ);
  CurrentOperator().ShowMessage("Kaller hjelp", topic);
  const std::string helpFile = Conf().exeDir + "Hjelp\\Tavo.hlp";
  if (HostFs::FileExists(helpFile)) ShellOpen(helpFile, topic, "");
}

void MainWindow::HourlyCheck() {
  if (MinimiseNow(QGuiApplication::applicationState() == Qt::ApplicationActive,
                  QTime::currentTime().hour()))
    showMinimized();
}

void MainWindow::RequestStop() {
  quietClose_ = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closeState_ == CloseState::kDone || !channels_->Started()) {
    closeState_ = CloseState::kDone;
    hourly_.stop();
    event->accept();
    emit finished();
    return;
  }
  event->ignore();
  if (closeState_ == CloseState::kStopping) return;  // already waiting for the channels
  if (askOnClose_ && !channels_->StopInProgress() && !loggingClose_ && !quietClose_ &&
      !CurrentOperator().AskYesNo("Avslutte Rul-Tavo",
                                  "CNC-overf\xF8ringen vil bli stoppet.\r\rAvslutte likevel ?"))
    return;
  closeState_ = CloseState::kStopping;
  // Each channel ends within its own time-outs; the window stays until the
  // last one has, serving their calls meanwhile.
  channels_->StopAll([this] { QTimer::singleShot(0, this, [this] { AllStopped(); }); });
}

void MainWindow::AllStopped() {
  if (closeState_ == CloseState::kDone) return;
  if (loggingClose_ && logging_ &&
      CurrentOperator().AskYesNo("Akivere logg",
                                 "Slette n\xE5v\xE6rende logg-filer p\xE5 " + Conf().logDir + "?"))
    DeleteFiles(Conf().logDir + "Maskin*.*");
  closeState_ = CloseState::kDone;
  close();
}

}  // namespace tavo
