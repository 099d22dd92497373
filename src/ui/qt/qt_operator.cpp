/*
 * Shows the engine's operator prompts as Qt windows. Each prompt is a lambda passed to OnGui,
 * which runs it at once on the GUI thread or hands it to QtUiThread::Sync and waits. When Sync
 * reports that the UI thread has stopped, most prompts answer through the StderrOperator member
 * instead. ToQt, FromQt and ToQtFilters turn the system's text and filters into Qt form and back.
 * Channel messages are posted without waiting, and each machine's message window is kept in
 * messages_ for reuse until the destructor deletes it.
 */
#include "qt_operator.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>

#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/win1252.h"
#include "qt_ui_thread.h"
#include "small_dialogs.h"

namespace tavo {

// CRLF pairs are replaced before lone CRs, so each pair becomes one line feed rather than two:
// "a\r\nb\rc" gives "a\nb\nc".
QString ToQt(const std::string& ansi) {
  QString text = QString::fromStdString(AnsiToUtf8(ansi));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar('\r'), QChar('\n'));
  return text;
}

// The reverse of ToQt without touching line breaks: the text goes to UTF-8 and then back to the
// system's single-byte text.
std::string FromQt(const QString& text) {
  return Utf8ToAnsi(text.toStdString());
}

QStringList ToQtFilters(const std::string& filter) {
  QStringList parts = ToQt(filter).split(QChar('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString name = parts[i].trimmed();
    const QString patterns = parts[i + 1].trimmed();
    if (name.isEmpty() || patterns.isEmpty()) continue;
    // Qt takes the patterns from the last bracket of the name, so the
    // name's own bracket is replaced by the patterns in both letter cases.
    name.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    QStringList list;
    for (const QString& p : patterns.split(QChar(';'), Qt::SkipEmptyParts)) {
      // Each pattern is added as given, then upper-cased, then lower-cased, leaving out repeats,
      // so "*.Txt" yields "*.Txt *.TXT *.txt".
      for (const QString& v : {p, p.toUpper(), p.toLower()})
        if (!list.contains(v)) list << v;
    }
    out << name + QStringLiteral(" (") + list.join(QChar(' ')) + QStringLiteral(")");
  }
  return out;
}

QtOperator::QtOperator(QtUiThread& ui) : ui_(ui) {}

// The message windows are created without a parent, so nothing else deletes them. A window already
// destroyed leaves a null QPointer, and deleting null does nothing.
QtOperator::~QtOperator() {
  for (auto& [machine, label] : messages_)
    delete label.data();
}

// On the GUI thread fn runs directly and true is returned. Elsewhere the result is whatever Sync
// returns.
bool QtOperator::OnGui(const std::function<void()>& fn) {
  if (ui_.IsUiThread()) {
    fn();
    return true;
  }
  return ui_.Sync(fn);
}

void QtOperator::ShowMessage(const std::string& caption, const std::string& text) {
  if (!OnGui([&] { QMessageBox::information(window_, ToQt(caption), ToQt(text)); }))
    fallback_.ShowMessage(caption, text);
}

void QtOperator::ShowError(const std::string& caption, const std::string& text) {
  if (!OnGui([&] { QMessageBox::critical(window_, ToQt(caption), ToQt(text)); }))
    fallback_.ShowError(caption, text);
}

// Yes is the default button. If the UI thread has stopped, the answer is false and the fallback is
// not asked.
bool QtOperator::AskYesNo(const std::string& caption, const std::string& text) {
  bool yes = false;
  if (!OnGui([&] {
        yes = QMessageBox::question(window_, ToQt(caption), ToQt(text),
                                    QMessageBox::Yes | QMessageBox::No,
                                    QMessageBox::Yes) == QMessageBox::Yes;
      }))
    return false;
  return yes;
}

// The dialog starts in the directory part of file, converted to host form. file is written only
// when a file is accepted. If the lambda never runs, chosen stays false and file is unchanged.
bool QtOperator::ChooseFile(const std::string& title, const std::string& filter,
                            std::string& file) {
  bool chosen = false;
  OnGui([&] {
    QFileDialog dialog(window_, ToQt(title),
                       QString::fromStdString(AnsiToUtf8(HostFs::ToHost(ExtractFilePath(file)))));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters = ToQtFilters(filter);
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      // Selecting the first filter makes the dialog open on the first pair of the system filter
      // rather than on Qt's choice.
      dialog.selectNameFilter(filters.front());
    }
    const std::string name = ExtractFileName(file);
    // A name containing '*' is a pattern, not a file to preselect, so only plain names are passed
    // to selectFile.
    if (!name.empty() && name.find('*') == std::string::npos) dialog.selectFile(ToQt(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    file = FromQt(dialog.selectedFiles().front());
    chosen = true;
  });
  return chosen;
}

// The start is directory, or root when directory is empty. getExistingDirectory returns an empty
// string on cancel, and in that case directory keeps its old value.
bool QtOperator::ChooseFolder(const std::string& title, const std::string& root,
                              std::string& directory) {
  bool chosen = false;
  OnGui([&] {
    const std::string start = directory.empty() ? root : directory;
    QString dir = QFileDialog::getExistingDirectory(
        window_, ToQt(title), QString::fromStdString(AnsiToUtf8(HostFs::ToHost(start))));
    if (dir.isEmpty()) return;
    directory = FromQt(dir);
    chosen = true;
  });
  return chosen;
}

// window_ is a QPointer, so the call does nothing when no window was set or the window is gone. A
// minimised window is restored instead of just shown, and raise and activateWindow then put it on
// top with focus.
void QtOperator::BringToFront() {
  OnGui([&] {
    if (!window_) return;
    if (window_->isMinimized())
      window_->showNormal();
    else
      window_->show();
    window_->raise();
    window_->activateWindow();
  });
}

void QtOperator::ShowChannelMessage(int machine, const std::string& text, bool error) {
  // The channel goes on at once; the window follows on the GUI thread.
  if (ui_.IsUiThread()) {
    ShowChannelMessageOnGui(machine, text, error);
    return;
  }
  // The lambda captures copies of machine, text and error, because the caller does not wait for it
  // to run. A refused post shows the message through the fallback instead.
  if (!ui_.Post([this, machine, text, error] { ShowChannelMessageOnGui(machine, text, error); }))
    fallback_.ShowChannelMessage(machine, text, error);
}

void QtOperator::ShowChannelMessageOnGui(int machine, const std::string& text, bool error) {
  // operator[] inserts a null entry the first time a machine is seen, and that entry then gets a
  // new window below.
  QPointer<QWidget>& window = messages_[machine];
  // Empty text hides the window but keeps it, so the next message reuses it.
  if (text.empty()) {
    if (window) window->hide();
    return;
  }
  if (!window) {
    // A borderless blue window above all others, 330 x 45 at the screen's
    // centre, with the text in bold red on a white label 313 x 29.
    window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The object name carries the machine number, e.g. "DisplayForm3" for machine 3.
    window->setObjectName(QStringLiteral("DisplayForm%1").arg(machine));
    window->setFixedSize(330, 45);
    window->setAutoFillBackground(true);
    QPalette frame = window->palette();
    frame.setColor(QPalette::Window, Qt::blue);
    window->setPalette(frame);
    auto* label = new QLabel(window);
    label->setObjectName(QStringLiteral("text"));
    // The offsets are (330 - 313) / 2 = 8 and (45 - 29) / 2 = 8, leaving an 8-pixel blue border
    // around the label.
    label->setGeometry((330 - 313) / 2, (45 - 29) / 2, 313, 29);
    label->setAlignment(Qt::AlignCenter);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(palette);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(24);
    label->setFont(font);
  }
  // The label is found again by its object name "text", so a reused window gets the new text.
  window->findChild<QLabel*>(QStringLiteral("text"))->setText(ToQt(text));
  // The window is centred on the primary screen's available area on every call. Without a screen
  // it stays where it was.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    window->move(area.center() - window->rect().center());
  }
  window->show();
  window->raise();
  if (error) QApplication::beep();
}

// find is used so that no entry is inserted. The result is null for a machine never shown, a
// destroyed window or a hidden one.
QWidget* QtOperator::ChannelMessageWindow(int machine) const {
  auto it = messages_.find(machine);
  if (it == messages_.end() || !it->second || !it->second->isVisible()) return nullptr;
  return it->second;
}

ThreeAnswer QtOperator::AskThree(const std::string& caption, const std::string& text,
                                 const std::string& yesCaption, const std::string& cancelCaption,
                                 const std::string& noCaption) {
  // kCancel is also the answer when the dialog is closed without pressing a button.
  ThreeAnswer answer = ThreeAnswer::kCancel;
  if (!OnGui([&] {
        ThreeButtonDialog dialog(window_, caption, text, yesCaption, cancelCaption, noCaption);
        dialog.exec();
        answer = dialog.Answer();
      }))
    return fallback_.AskThree(caption, text, yesCaption, cancelCaption, noCaption);
  return answer;
}

bool QtOperator::CheckFile(const std::string& machineName, const FileCheckFn& check,
                           FileCheckEntry& entry) {
  bool ok = false;
  if (!OnGui([&] {
        FileCheckDialog dialog(window_, machineName, check);
        ok = dialog.exec() == QDialog::Accepted;
        // entry is written only when the dialog was accepted; a cancelled check leaves it as the
        // caller passed it.
        if (ok) entry = dialog.Entry();
      }))
    return fallback_.CheckFile(machineName, check, entry);
  return ok;
}

bool QtOperator::ConfirmCleanControl() {
  bool yes = false;
  if (!OnGui([&] {
        CleanControlDialog dialog(window_);
        yes = dialog.exec() == QDialog::Accepted;
      }))
    return fallback_.ConfirmCleanControl();
  return yes;
}

ProgramPlace QtOperator::AskProgramPlace() {
  ProgramPlace place = ProgramPlace::kCancel;
  if (!OnGui([&] {
        ProgramPlaceDialog dialog(window_);
        dialog.exec();
        place = dialog.Place();
      }))
    return fallback_.AskProgramPlace();
  return place;
}

}  // namespace tavo
