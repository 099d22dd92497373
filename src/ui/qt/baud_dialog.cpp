/*
 * Shows the baud-rate detection window for one machine and drives BaudDetection from it. Start
 * claims the console, opens the port's line and runs BaudDetection::Run on a worker thread,
 * stopped through the atomic stopRequested_ flag. The phase, rate, byte count and bytes are posted
 * to the UI thread for the grid and the console. When the run ends, the worker posts Finished,
 * which releases the console and label and offers the settings. The shared alive_ flag, cleared in
 * the destructor, makes any post that arrives later do nothing.
 */
#include "baud_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/operator.h"
#include "engine/server.h"
#include "qt_operator.h"
#include "qt_ui_thread.h"

namespace tavo {
namespace {

// The current text is set after the items, so an initial value that appears in the list selects
// that entry; an editable box also accepts a typed rate.
QComboBox* Choices(const QStringList& values, const QString& initial, bool editable,
                   const char* objectName) {
  auto* box = new QComboBox;
  box->setObjectName(QString::fromLatin1(objectName));
  box->addItems(values);
  box->setEditable(editable);
  box->setCurrentText(initial);
  return box;
}

}  // namespace

BaudDialog::BaudDialog(Server& server, QtUiThread& ui, int machine, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint),
      server_(server),
      ui_(ui),
      machine_(machine),
      port_(BaudDetection::PortOf(machine)) {
  setObjectName(QStringLiteral("BaudForm"));
  setWindowTitle(QStringLiteral("Baudrate-autodeteksjon"));
  auto* layout = new QVBoxLayout(this);
  auto* rates = new QGroupBox(QStringLiteral("Baud-rate ") + ToQt(port_));
  rates->setObjectName(QStringLiteral("rates"));
  auto* rateForm = new QFormLayout(rates);
  min_ =
      Choices({"150", "300", "600", "1200", "2400", "4800", "9600", "19200"}, "300", true, "min");
  max_ = Choices({"300", "600", "1200", "2400", "4800", "9600", "19200", "38400"}, "19200", true,
                 "max");
  rateForm->addRow(QStringLiteral("Min:"), min_);
  rateForm->addRow(QStringLiteral("Maks:"), max_);
  layout->addWidget(rates);
  auto* conditions = new QGroupBox(QStringLiteral("Testbetingelser"));
  auto* conditionForm = new QFormLayout(conditions);
  bits_ = Choices({"7", "8", "9"}, "8", false, "bits");
  stopBits_ = Choices({"1", "2"}, "1", false, "stopBits");
  conditionForm->addRow(QStringLiteral("Bit:"), bits_);
  conditionForm->addRow(QStringLiteral("Stoppbit:"), stopBits_);
  layout->addWidget(conditions);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  start_ = new QPushButton(QStringLiteral("Start"));
  stop_ = new QPushButton(QStringLiteral("Stopp"));
  close_ = new QPushButton(QStringLiteral("Avslutt"));
  // With auto-default off, Enter in an editable rate box does not press whichever button has
  // focus.
  for (QPushButton* b : {start_, stop_, close_}) {
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  connect(start_, &QPushButton::clicked, this, [this] { Start(); });
  // Stopp only raises the flag; the worker notices it through the reference handed to
  // BaudDetection::Run.
  connect(stop_, &QPushButton::clicked, this, [this] { stopRequested_ = true; });
  connect(close_, &QPushButton::clicked, this, [this] { accept(); });
  SetRunning(false);
}

// Clearing alive_ first makes updates still queued from the worker do nothing; the stop flag ends
// the run so that join returns.
BaudDialog::~BaudDialog() {
  *alive_ = false;
  stopRequested_ = true;
  if (worker_.joinable()) worker_.join();
}

void BaudDialog::SetRunning(bool running) {
  start_->setEnabled(!running);
  close_->setEnabled(!running);
  stop_->setEnabled(running);
}

// Closing by the title bar or by Escape (reject) is refused while a run is going, because the
// worker uses this window.
void BaudDialog::closeEvent(QCloseEvent* event) {
  // Only while Avslutt may be pressed.
  if (close_->isEnabled())
    QDialog::closeEvent(event);
  else
    event->ignore();
}

void BaudDialog::reject() {
  if (close_->isEnabled()) QDialog::reject();
}

// A rate that is not a number or is not above zero falls back to the default, so "abc" as Min
// gives 300; bits and stop bits are not editable, so they always parse from their lists.
BaudDetection::Options BaudDialog::ReadOptions() const {
  BaudDetection::Options o;
  bool ok = false;
  int v = min_->currentText().toInt(&ok);
  o.minBaud = ok && v > 0 ? v : 300;
  v = max_->currentText().toInt(&ok);
  o.maxBaud = ok && v > 0 ? v : 19200;
  o.bits = bits_->currentText().toInt();
  o.stopBits = stopBits_->currentText().toInt();
  return o;
}

void BaudDialog::Start() {
  Operator& op = CurrentOperator();
  // When the claim fails nothing has been changed yet, so there is nothing to undo.
  if (!server_.Console().Claim(machine_, true)) {
    op.ShowMessage("Vise data", "Kunne ikke reservere konsollet");
    return;
  }
  // Undoes the claim and the label on each early return after a successful Claim.
  auto release = [this] {
    server_.Console().Release(machine_);
    server_.Label().SetText("Ledig");
  };
  server_.Label().SetText(server_.MachineName(machine_) + " - Baudrate-test, " + port_);
  std::string error;
  bool pseudo = false;
  std::unique_ptr<SerialLine> line = BaudDetection::OpenLine(port_, error, pseudo);
  if (!line) {
    op.ShowMessage(port_, error);
    release();
    return;
  }
  // A pseudoterminal accepts every rate alike, so the run is refused before any thread starts.
  if (pseudo) {
    op.ShowMessage(port_, "Linjen " + port_ +
                              " er en pseudoterminal: den tar imot alle hastigheter likt, s\xE5 "
                              "baudraten kan ikke detekteres her.");
    release();
    return;
  }
  const BaudDetection::Options options = ReadOptions();
  stopRequested_ = false;
  SetRunning(true);
  // Everything the detection shows is handed to the UI thread.
  const int n = machine_;
  Server* server = &server_;
  QtUiThread* ui = &ui_;
  std::shared_ptr<bool> alive = alive_;
  BaudDetection::Events events;
  events.phase = [=](const std::string& text) {
    ui->Post([=] {
      if (*alive) server->Grid().SetCell(n, StatusGrid::kStatus, text);
    });
  };
  events.rate = [=](const std::string& text) {
    ui->Post([=] {
      if (*alive) server->Grid().SetCell(n, StatusGrid::kMessage, text);
    });
  };
  events.count = [=](long count) {
    ui->Post([=] {
      if (*alive) server->Grid().SetCell(n, StatusGrid::kCount, std::to_string(count));
    });
  };
  events.byte = [=](unsigned char b, bool bad) {
    ui->Post([=] {
      // Good bytes in the colour of received text, bad ones in red.
      if (*alive) server->Console().AddText(n, true, !bad, std::string(1, static_cast<char>(b)));
    });
  };
  // A worker from an earlier run may still be finishing after posting Finished; assigning to a
  // joinable std::thread would call std::terminate.
  if (worker_.joinable()) worker_.join();
  // The worker takes ownership of the line; result and options are copied into the final post,
  // which the UI thread runs only while the window lives.
  worker_ = std::thread([this, line = std::move(line), options, events, alive, ui]() mutable {
    BaudDetection::Result result = BaudDetection::Run(*line, options, events, stopRequested_);
    line.reset();  // closed before the questions
    ui->Post([this, alive, result, options] {
      if (*alive) Finished(result, options);
    });
  });
}

// Runs on the UI thread: it frees the console and label and re-enables Start and Avslutt before
// the operator is asked about the settings.
void BaudDialog::Finished(const BaudDetection::Result& result,
                          const BaudDetection::Options& options) {
  server_.Label().SetText("Ledig");
  server_.Console().Release(machine_);
  SetRunning(false);
  BaudDetection::OfferSettings(CurrentOperator(), port_, options, result);
}

}  // namespace tavo
