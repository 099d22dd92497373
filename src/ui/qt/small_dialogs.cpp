/*
 * Builds the modal dialogs that QtOperator shows for a three-way question, a file check, a
 * clean-control confirmation and the program location. Each constructor lays out its labels and a
 * row of buttons made by AddButton and connects each button. The three-button and program-location
 * dialogs store the pressed choice in a member before closing, so the close box or Escape leave
 * the default kCancel. The file-check dialog closes only when its check function finds no problem.
 * Three of them are centred on the primary screen by CentreOnDesktop.
 */
#include "small_dialogs.h"

#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "qt_operator.h"

namespace tavo {
namespace {

// autoDefault is switched off so that Enter does not move to whichever button has focus. Only a
// button given setDefault(true) answers Enter.
QPushButton* AddButton(QHBoxLayout* row, const std::string& caption, const char* objectName) {
  auto* button = new QPushButton(ToQt(caption));
  button->setObjectName(QString::fromLatin1(objectName));
  button->setAutoDefault(false);
  row->addWidget(button);
  return button;
}

// adjustSize runs first so the dialog's size matches its contents before the frame is centred.
// Without a primary screen the position is left alone.
void CentreOnDesktop(QDialog& dialog) {
  dialog.adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), dialog.size());
    frame.moveCenter(screen->availableGeometry().center());
    dialog.move(frame.topLeft());
  }
}

}  // namespace

ThreeButtonDialog::ThreeButtonDialog(QWidget* parent, const std::string& caption,
                                     const std::string& text, const std::string& yesCaption,
                                     const std::string& cancelCaption, const std::string& noCaption)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("DialogForm"));
  setWindowTitle(ToQt(caption));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(ToQt(text));
  label->setObjectName(QStringLiteral("text"));
  layout->addWidget(label);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  // Buttons are laid out yes, no, cancel whatever order the captions arrive in.
  QPushButton* yes = AddButton(row, yesCaption, "yesButton");
  QPushButton* no = AddButton(row, noCaption, "noButton");
  QPushButton* cancel = AddButton(row, cancelCaption, "cancelButton");
  yes->setDefault(true);
  // answer_ is set before the dialog closes, so Answer() read after exec() sees the button. Cancel
  // rejects and the other two accept.
  auto answer = [this](ThreeAnswer a) {
    answer_ = a;
    if (a == ThreeAnswer::kCancel)
      reject();
    else
      accept();
  };
  connect(yes, &QPushButton::clicked, this, [answer] { answer(ThreeAnswer::kYes); });
  connect(no, &QPushButton::clicked, this, [answer] { answer(ThreeAnswer::kNo); });
  connect(cancel, &QPushButton::clicked, this, [answer] { answer(ThreeAnswer::kCancel); });
  CentreOnDesktop(*this);
}

FileCheckDialog::FileCheckDialog(QWidget* parent, const std::string& machineName, FileCheckFn check)
    : QDialog(parent), check_(std::move(check)) {
  setObjectName(QStringLiteral("FilsjekkForm"));
  setWindowTitle(ToQt(machineName));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  layout->addLayout(form);
  file_ = new QLineEdit;
  file_->setObjectName(QStringLiteral("fileEdit"));
  article_ = new QLineEdit;
  article_->setObjectName(QStringLiteral("articleEdit"));
  operation_ = new QLineEdit;
  operation_->setObjectName(QStringLiteral("operationEdit"));
  form->addRow(QStringLiteral("Filnavn:"), file_);
  form->addRow(QStringLiteral("Artikkel:"), article_);
  form->addRow(QStringLiteral("Operasjon:"), operation_);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  // OK goes through Ok() rather than straight to accept, so the check can keep the dialog open.
  QPushButton* ok = AddButton(row, "OK", "okButton");
  QPushButton* cancel = AddButton(row, "Avbryt", "cancelButton");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  file_->setFocus();
}

void FileCheckDialog::Ok() {
  entry_ = {FromQt(file_->text()), FromQt(article_->text()), FromQt(operation_->text())};
  // check_ receives entry_ and may change it.
  std::optional<FileCheckProblem> problem = check_(entry_);
  // The fields show what was checked (article and operation upper-cased).
  article_->setText(ToQt(entry_.article));
  operation_->setText(ToQt(entry_.operation));
  if (!problem) {
    accept();
    return;
  }
  // On a problem the box is shown over the dialog, and the dialog stays open for another try.
  QMessageBox::critical(this, ToQt(problem->caption), ToQt(problem->text));
}

CleanControlDialog::CleanControlDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("BekreftForm"));
  setWindowTitle(ToQt(kCleanControlCaption));
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(ToQt(kCleanControlText));
  label->setObjectName(QStringLiteral("text"));
  // The label wraps, and the minimum width set below bounds how narrow the wrapped text can get.
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(19);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::red);
  label->setPalette(palette);
  layout->addWidget(label);
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  QPushButton* yes = AddButton(row, "Ja", "yesButton");
  QPushButton* no = AddButton(row, "Nei", "noButton");
  connect(yes, &QPushButton::clicked, this, &QDialog::accept);
  connect(no, &QPushButton::clicked, this, &QDialog::reject);
  // The width is set before centring so that adjustSize in CentreOnDesktop takes it into account.
  setMinimumWidth(420);
  CentreOnDesktop(*this);
}

ProgramPlaceDialog::ProgramPlaceDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TestValgForm"));
  setWindowTitle(ToQt(kProgramPlaceCaption));
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(ToQt("Angi hvor programmet finnes lagret:"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);
  auto* choices = new QFormLayout;
  layout->addLayout(choices);
  choices->addRow(ToQt("Til Godkjenning: "),
                  new QLabel(ToQt("Komplette program som skal testes p\xE5 \"god del\"")));
  choices->addRow(ToQt("Under Utvikling: "),
                  new QLabel(ToQt("Andre typer program som skal testes")));
  auto* row = new QHBoxLayout;
  layout->addLayout(row);
  QPushButton* approval = AddButton(row, kApprovalCaption, "approvalButton");
  QPushButton* development = AddButton(row, kDevelopmentCaption, "developmentButton");
  QPushButton* cancel = AddButton(row, "Avbryt", "cancelButton");
  // Same pattern as the three-button dialog: place_ is stored before closing, and kCancel rejects.
  auto choose = [this](ProgramPlace p) {
    place_ = p;
    if (p == ProgramPlace::kCancel)
      reject();
    else
      accept();
  };
  connect(approval, &QPushButton::clicked, this, [choose] { choose(ProgramPlace::kApproval); });
  connect(development, &QPushButton::clicked, this,
          [choose] { choose(ProgramPlace::kDevelopment); });
  connect(cancel, &QPushButton::clicked, this, [choose] { choose(ProgramPlace::kCancel); });
  CentreOnDesktop(*this);
}

}  // namespace tavo
