// Printing the window from the active-machine label, and the window's
// look-up of a machine's next program in the shop database.

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "channels/base/channel_messages.h"
#include "core/host_fs.h"
#include "db/database.h"
#include "window_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Box;

class WindowPrint : public test::WindowFixture {
 protected:
  // The variable is cleared before the base teardown, because setenv changes the whole process and
  // a PDF target left by one test would otherwise reach the next test.
  void TearDown() override {
    unsetenv("TAVO_PRINT_PDF");
    WindowFixture::TearDown();
  }

  void OpenIdle() {
    // Every machine gets a null channel from this factory, so these tests work on the window
    // alone; the short pump lets the events queued by Open run before the test acts.
    options.factory = [](int, int, const ChannelLinks&) -> std::unique_ptr<Channel> {
      return nullptr;
    };
    Open();
    Pump(50ms);
  }

  // The label is looked up by object name and is null if the window has no child of that name,
  // which the test asserts against before clicking.
  QLabel* ActiveLabel() const { return window->findChild<QLabel*>("activeLabel"); }

  // The first bytes of a file.
  static std::string Head(const std::string& path, size_t count) {
    // The buffer is sized to count and then shrunk to what fread returned, so a file shorter than
    // count yields only its own bytes, and a file that cannot be opened yields an empty string.
    std::string head(count, '\0');
    std::FILE* f = HostFs::OpenFile(path, "rb");
    if (!f) return {};
    head.resize(std::fread(head.data(), 1, count, f));
    std::fclose(f);
    return head;
  }
};

TEST_F(WindowPrint, DoubleClickOnTheLabelPrintsTheWindow) {
  WriteIni("[Program]\r\nMaskiner=2\r\n");
  OpenIdle();
  const std::string pdf = dir / "utskrift.pdf";
  // With this variable set, the double click is expected to print into the file without a dialog;
  // the cancel test below unsets it and expects a dialog instead.
  setenv("TAVO_PRINT_PDF", pdf.c_str(), 1);
  ASSERT_NE(ActiveLabel(), nullptr);
  QTest::mouseDClick(ActiveLabel(), Qt::LeftButton);
  std::uint64_t size = 0;
  ASSERT_TRUE(HostFs::FileSize(pdf, size));
  // An empty page is about a kilobyte; the window's picture makes it tens.
  EXPECT_GT(size, 10000u) << "the page holds the window's picture";
  // Every PDF file begins with %PDF-, so this checks the format as well as the size.
  EXPECT_EQ(Head(pdf, 5), "%PDF-");
  EXPECT_EQ(op->boxes(),
            (std::vector<Box>{{Box::Kind::kMessage, "Utskrift", "Skjermen er utskrevet"}}));
}

TEST_F(WindowPrint, CancelledPrintDialogPrintsNothing) {
  WriteIni("[Program]\r\nMaskiner=1\r\n");
  OpenIdle();
  // Unset so that the print goes through the dialog, which the timer below then cancels.
  unsetenv("TAVO_PRINT_PDF");
  bool sawDialog = false;
  int tries = 0;
  // Cancels the print dialog once it is up.
  std::function<void()> cancel = [&] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      sawDialog = true;
      dialog->reject();
    } else if (++tries < 500) {
      QTimer::singleShot(10, cancel);
    }
  };
  QTimer::singleShot(10, cancel);
  // The dialog is modal, so this call returns only after it closes; the timer callbacks run inside
  // the dialog's own event loop.
  window->PrintWindow();
  EXPECT_TRUE(sawDialog);
  // No timer may outlive the test.
  while (!sawDialog && tries < 500)
    Pump(10ms);
  // A cancelled print shows no message box, unlike the success message in the test above.
  EXPECT_TRUE(op->boxes().empty());
}

TEST_F(WindowPrint, ChannelsLookTheirFileNameUpInTheShopDatabase) {
  // The ADO section points at a SQLite file in the temporary directory, and Maskin1's DBMaskin is
  // M1, the Nummer of the row inserted below.
  WriteIni("[Program]\r\nMaskiner=1\r\n[ADO]\r\nKilde=CONNECTIONBUILDER\r\nDataBase=sqlite3://db=" +
           (dir / "shop.db") + "\r\n[Maskin1]\r\nDBMaskin=M1\r\n");
  {
    // The scoped block destroys the connection and command before the window opens.
    DbConnection conn = OpenConnection(Conf().iniFileName, "ADO");
    DbCommand cmd = PrepareCommand(conn);
    ASSERT_TRUE(
        cmd.Execute("create table Maskiner (Kode varchar(20), Nummer varchar(40), "
                    "FilNavn varchar(80))"))
        << cmd.LastError();
    ASSERT_TRUE(cmd.Execute("insert into Maskiner values ('A', 'M1', 'O4711.NC')"));
  }
  ChannelLinks links;
  // Keeps the links the window hands the channel, so the test can call refreshFileName itself as a
  // channel would.
  options.factory = [&links](int, int, const ChannelLinks& given) -> std::unique_ptr<Channel> {
    links = given;
    return nullptr;
  };
  Open();
  ASSERT_TRUE(links.refreshFileName);
  links.refreshFileName(1);
  // The grid's cell is already set when the call returns, while the shown text is awaited with the
  // event loop running.
  EXPECT_EQ(window->Grid().Cell(1, StatusGrid::kFileName), "O4711.NC");
  EXPECT_TRUE(WaitFor([&] { return Shown(1, StatusGrid::kFileName) == "O4711.NC"; }));
}

}  // namespace
}  // namespace tavo
