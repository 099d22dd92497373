// The small dialogs as the window shows them (offscreen): the three-button
// question's buttons and their roles, the file check that stays open until
// the check passes, the clean-control confirmation and the program-location
// window; and how the window uses them around choosing a file.

#include "ui/qt/small_dialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>

#include "core/config.h"
#include "ui/qt/qt_operator.h"
#include "ui/qt/status_table_model.h"
#include "window_fixture.h"

namespace tavo {
namespace {

using test::Box;

// Runs fn on the next modal window once it is shown.
void OnModal(std::function<void(QWidget*)> fn) {
  // The timer checks every 10 ms for an active modal widget. Modal dialogs run a nested event
  // loop, which keeps this timer firing, so OnModal must be called before the blocking call that
  // opens the dialog. Once a window is found the timer stops and deletes itself, so each OnModal
  // call handles exactly one dialog.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) return;
    timer->stop();
    // deleteLater rather than delete, because the timer is still inside its own timeout handler.
    timer->deleteLater();
    fn(w);
  });
  timer->start();
}

// Returns the first push-button child whose caption matches exactly. A missing button records a
// non-fatal failure and returns nullptr.
QPushButton* Button(QWidget* w, const QString& text) {
  for (QPushButton* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  ADD_FAILURE() << "no button " << text.toStdString();
  return nullptr;
}

// The captions of a window's buttons from left to right.
QStringList ButtonRow(QWidget* w) {
  QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
  // Sorting by x gives the order seen on screen, which need not match the order in which the
  // children were created.
  std::sort(buttons.begin(), buttons.end(),
            [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
  QStringList out;
  for (QPushButton* b : buttons)
    out << b->text();
  return out;
}

// Uses a real QtOperator on the fixture's UI thread, so the questions appear as real Qt dialogs
// offscreen.
class SmallDialogs : public test::WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    qtOp = std::make_unique<QtOperator>(*ui);
  }
  void TearDown() override {
    // qtOp is reset before the base TearDown destroys the UI thread that qtOp refers to.
    qtOp.reset();
    WindowFixture::TearDown();
  }
  std::unique_ptr<QtOperator> qtOp;
};

TEST_F(SmallDialogs, TheThreeButtonQuestionKeepsEachButtonsRole) {
  // The send/fetch question gives its captions as yes, cancel, no; the
  // buttons still read Send, Hent, Avbryt and answer by role.
  struct Case {
    const char* press;
    ThreeAnswer answer;
  } cases[] = {
      {"Send", ThreeAnswer::kYes}, {"Hent", ThreeAnswer::kNo}, {"Avbryt", ThreeAnswer::kCancel}};
  // Each case answers one AskThree. The handler runs inside the dialog's loop, and the values it
  // captures are checked after AskThree returns.
  for (const auto& c : cases) {
    QStringList row;
    QString title, text;
    OnModal([&](QWidget* w) {
      row = ButtonRow(w);
      title = w->windowTitle();
      text = w->findChild<QLabel*>(QStringLiteral("text"))->text();
      Button(w, QString::fromLatin1(c.press))->click();
    });
    // The captions are passed in yes, cancel, no order ("Send", "Avbryt", "Hent"), yet the row
    // expected below is Send, Hent, Avbryt: the no button sits in the middle, and each button
    // still answers by its role.
    EXPECT_EQ(qtOp->AskThree("Overf\xF8re til M1", "Sende filen O1.NC til/fra CNC ?", "Send",
                             "Avbryt", "Hent"),
              c.answer)
        << c.press;
    EXPECT_EQ(row, QStringList({"Send", "Hent", "Avbryt"}));
    EXPECT_EQ(title, QString::fromUtf8("Overføre til M1"));
    EXPECT_EQ(text, QStringLiteral("Sende filen O1.NC til/fra CNC ?"));
  }
  // Escape is Cancel.
  OnModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
  // Rejecting the dialog, as Escape does, gives kCancel.
  EXPECT_EQ(qtOp->AskThree("T", "X", "Ja", "Avbryt", "Nei"), ThreeAnswer::kCancel);
}

TEST_F(SmallDialogs, TheFileCheckStaysOpenUntilTheCheckPasses) {
  QStringList problems;
  int checks = 0;
  // The check rewrites the entry's article and refuses any operation other than "0010", so the
  // first OK is refused and the second passes.
  FileCheckFn check = [&](FileCheckEntry& e) -> std::optional<FileCheckProblem> {
    ++checks;
    // Keeps "UPPER" plus everything from index 5 on: "12345678" gives "UPPER678". The min keeps
    // substr's start within the string for articles shorter than five characters.
    e.article = "UPPER" + e.article.substr(std::min<size_t>(5, e.article.size()));
    if (e.operation != "0010")
      return FileCheckProblem{"Operasjon", "Operasjon m\xE5 v\xE6re 4 tegn"};
    return std::nullopt;
  };
  // Fills the three line edits of the form, found by their object names.
  auto type = [](QWidget* w, const char* file, const char* article, const char* operation) {
    w->findChild<QLineEdit*>(QStringLiteral("fileEdit"))->setText(QString::fromLatin1(file));
    w->findChild<QLineEdit*>(QStringLiteral("articleEdit"))->setText(QString::fromLatin1(article));
    w->findChild<QLineEdit*>(QStringLiteral("operationEdit"))
        ->setText(QString::fromLatin1(operation));
  };
  QString title;
  QString articleShown;
  OnModal([&](QWidget* dialog) {
    title = dialog->windowTitle();
    type(dialog, "O1", "12345678", "001");
    // The refusal is a box over the form; the form stays.
    OnModal([&, dialog](QWidget* box) {
      problems << box->windowTitle() + ": " + static_cast<QMessageBox*>(box)->text();
      static_cast<QMessageBox*>(box)->accept();
      // A zero-delay single shot with the form as context runs once the box's loop has ended, back
      // in the form's own loop, so the form can be checked and filled again.
      QTimer::singleShot(0, dialog, [&, dialog] {
        // Read after the refusal, this shows that the field holds the value the check wrote back,
        // not what was typed.
        articleShown = dialog->findChild<QLineEdit*>(QStringLiteral("articleEdit"))->text();
        EXPECT_TRUE(dialog->isVisible());
        type(dialog, "O2", "abcdefgh", "0010");
        // The second OK passes the check (operation "0010"), so the form closes and CheckFile
        // returns true.
        Button(dialog, QStringLiteral("OK"))->click();
      });
    });
    Button(dialog, QStringLiteral("OK"))->click();
  });
  FileCheckEntry entry;
  EXPECT_TRUE(qtOp->CheckFile("FRES1", check, entry));
  EXPECT_EQ(title, QStringLiteral("FRES1"));
  // One refused check and one that passed.
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(problems, QStringList({QString::fromUtf8("Operasjon: Operasjon må være 4 tegn")}));
  EXPECT_EQ(articleShown, QStringLiteral("UPPER678")) << "the field shows what was checked";
  // The entry receives the values from the second typing.
  EXPECT_EQ(entry.file, "O2");
  EXPECT_EQ(entry.operation, "0010");

  // Avbryt closes the form without running the check, and CheckFile returns false.
  OnModal([&](QWidget* dialog) { Button(dialog, QStringLiteral("Avbryt"))->click(); });
  EXPECT_FALSE(qtOp->CheckFile("FRES1", check, entry));
  EXPECT_EQ(checks, 2) << "Avbryt checks nothing";
}

TEST_F(SmallDialogs, TheSiteProfileWindowsAnswerByTheirButtons) {
  // Ja must make ConfirmCleanControl return true, and Nei false; both show the same red text at 19
  // pixels.
  for (const char* press : {"Ja", "Nei"}) {
    QColor colour;
    int pixels = 0;
    OnModal([&](QWidget* w) {
      auto* label = w->findChild<QLabel*>(QStringLiteral("text"));
      colour = label->palette().color(QPalette::WindowText);
      pixels = label->font().pixelSize();
      EXPECT_EQ(w->windowTitle(), QStringLiteral("Bekreftelse"));
      EXPECT_EQ(label->text(), ToQt(kCleanControlText));
      Button(w, QString::fromLatin1(press))->click();
    });
    EXPECT_EQ(qtOp->ConfirmCleanControl(), std::string(press) == "Ja");
    EXPECT_EQ(colour, QColor(Qt::red));
    EXPECT_EQ(pixels, 19);
  }
  struct Case {
    const char* press;
    ProgramPlace place;
  } cases[] = {{"Til Godkjenning", ProgramPlace::kApproval},
               {"Under Utvikling", ProgramPlace::kDevelopment},
               {"Avbryt", ProgramPlace::kCancel}};
  // Each of the three buttons maps to its own ProgramPlace, and they are laid out in the order
  // checked below.
  for (const auto& c : cases) {
    QStringList row;
    OnModal([&](QWidget* w) {
      row = ButtonRow(w);
      EXPECT_EQ(w->windowTitle(), QStringLiteral("Valg av program som skal testes ..."));
      Button(w, QString::fromLatin1(c.press))->click();
    });
    EXPECT_EQ(qtOp->AskProgramPlace(), c.place) << c.press;
    EXPECT_EQ(row, QStringList({"Til Godkjenning", "Under Utvikling", "Avbryt"}));
  }
}

// ---- the window's use of them (answered by the scripted operator) ----

class Choosing : public test::WindowFixture {
 protected:
  // Writes the ini, overrides siteProfile in the resulting configuration and installs a fresh
  // ScriptedOperator in place of the one from SetUp, all before Open builds the window.
  void Use(const std::string& ini, bool siteProfile) {
    WriteIni(ini);
    Configuration c = Conf();
    c.siteProfile = siteProfile;
    SetConf(c);
    op = std::make_shared<test::ScriptedOperator>();
    SetOperator(op);
    Open();
  }
};

TEST_F(Choosing, WithFilSjekkTheFileCheckReplacesTheChooser) {
  dir.Write("d/NC/O7.NC", "(12345678)\r\n(0010)\r\n");
  Use("[Program]\r\nMaskiner=1\r\nFilSjekk=True\r\n[Maskin1]\r\nNavn=Fres1\r\nProtokoll=INGEN"
      "\r\nKatalog=D:\\NC\\\r\n",
      false);
  // The file name is not edited in place once the check guards it.
  EXPECT_FALSE(window->Model()->flags(window->Model()->index(0, StatusGrid::kFileName)) &
               Qt::ItemIsEditable);
  // The scripted answer to the file check: file, article, operation.
  op->TypeFileCheck({"O7", "12345678", "0010"});
  // With FilSjekk on, the double-click opens the file check instead of a file chooser, and the
  // file it returns becomes the shown name.
  window->DoubleClickCell(1, StatusGrid::kFileName);
  EXPECT_EQ(Shown(1, StatusGrid::kFileName), "O7");
  EXPECT_TRUE(op->boxes(Box::Kind::kFileChooser).empty());
  // The check form's caption is the machine name in upper case, FRES1 for Navn=Fres1.
  EXPECT_EQ(op->boxes(Box::Kind::kQuestion).front().caption, "FRES1");
  op->CancelFileCheck();
  window->DoubleClickCell(1, StatusGrid::kFileName);
  // After a cancelled check the cell shows "0000.NC", not the earlier "O7".
  EXPECT_EQ(Shown(1, StatusGrid::kFileName), "0000.NC");
  // Every scripted answer has been consumed.
  EXPECT_EQ(op->pendingAnswers(), 0u);
}

TEST_F(Choosing, TheSiteProfileConfirmsACleanControlFirst) {
  Use("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\nKatalog=D:\\NC\\\r\nBekreft="
      "True\r\n",
      true);
  window->Engine().SetFileName(1, "O5.NC");
  // Answering No to the confirmation opens no chooser and leaves the cell at "0000.NC", even
  // though "O5.NC" was set before.
  op->AnswerNo();
  window->DoubleClickCell(1, StatusGrid::kFileName);
  EXPECT_EQ(Shown(1, StatusGrid::kFileName), "0000.NC");
  EXPECT_TRUE(op->boxes(Box::Kind::kFileChooser).empty());
  // Two answers are queued: Yes for the confirmation, then Cancel for the chooser that follows.
  op->AnswerYes().Cancel();
  window->DoubleClickCell(1, StatusGrid::kFileName);
  EXPECT_EQ(op->boxes(Box::Kind::kFileChooser).size(), 1u) << "confirmed: the chooser follows";
  EXPECT_EQ(op->boxes(Box::Kind::kQuestion).back().caption, "Bekreftelse");
}

TEST_F(Choosing, TheProgramLocationDecidesWhichDirectoryTheTestProgramComesFrom) {
  // The development directory is missing, so the box naming it shows that
  // it was the one taken.
  dir.Write("d/APP/.keep", "");
  // Only D:\APP exists. Avbryt takes no directory. Under Utvikling names the missing D:\DEV, so it
  // gives the message and no chooser. Til Godkjenning takes D:\APP, which exists, so it opens one
  // chooser, which is cancelled.
  struct Case {
    const char* press;
    size_t choosers;
    std::vector<Box> messages;
  } cases[] = {
      {"Avbryt", 0, {}},
      {"Under Utvikling",
       0,
       {{Box::Kind::kMessage, "Katalog", "Ingen adgang til f\xF8lgende katalog:\rD:\\DEV"}}},
      {"Til Godkjenning", 1, {}},
  };
  // Each case builds a fresh window and closes it at the end of the loop, so no case sees
  // another's boxes.
  for (const auto& c : cases) {
    Use("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\nKatalog=D:\\NC\\\r\n"
        "AndreKatalog=D:\\APP\\\r\nAndreKatalog2=D:\\DEV\\\r\n",
        true);
    op->Press(c.press);
    // Cancel is scripted only where a chooser is expected, so pendingAnswers can reach zero in
    // every case.
    if (c.choosers > 0) op->Cancel();
    QPushButton* other = nullptr;
    // Finds the window's button captioned "Test-program".
    for (QPushButton* b : window->findChildren<QPushButton*>())
      if (b->text() == QStringLiteral("Test-program")) other = b;
    ASSERT_NE(other, nullptr);
    other->click();
    EXPECT_EQ(op->boxes(Box::Kind::kFileChooser).size(), c.choosers) << c.press;
    EXPECT_EQ(op->boxes(Box::Kind::kMessage), c.messages) << c.press;
    EXPECT_EQ(op->pendingAnswers(), 0u) << c.press;
    // The channels are stopped and the window is dropped before the next Use opens another one.
    CloseAndWait();
    window.reset();
  }
}

TEST_F(Choosing, TheSendQuestionOffersSendHentAvbrytThroughTheOperator) {
  Use("[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n", false);
  // The three answers are used in order: Hent gives kFetch, Send gives kSend, Avbryt gives
  // kCancel.
  op->Press("Hent").Press("Send").Press("Avbryt");
  using SendChoice = test::TestWindow::SendChoice;
  EXPECT_EQ(window->BaseAskSendOrFetch("C", "T"), SendChoice::kFetch);
  EXPECT_EQ(window->BaseAskSendOrFetch("C", "T"), SendChoice::kSend);
  EXPECT_EQ(window->BaseAskSendOrFetch("C", "T"), SendChoice::kCancel);
  // The scripted operator records the question text with the offered captions appended in
  // brackets.
  EXPECT_EQ(op->boxes(Box::Kind::kQuestion).front().text, "T [Send|Hent|Avbryt]");
}

}  // namespace
}  // namespace tavo
