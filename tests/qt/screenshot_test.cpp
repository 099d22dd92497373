// The picture of the window for the documentation: five machines in
// different states, one of them in the middle of a transfer. It runs only
// when TAVO_SCREENSHOT names the PNG file to write (scripts/screenshot).

#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <cstdlib>

#include "channels/base/machine_records.h"
#include "ui/qt/small_dialogs.h"
#include "window_fixture.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

class Screenshot : public test::WindowFixture {};

TEST_F(Screenshot, FiveMachines) {
  const char* target = std::getenv("TAVO_SCREENSHOT");
  if (target == nullptr || *target == '\0') GTEST_SKIP() << "TAVO_SCREENSHOT is not set";

  auto idle = Line("shot-fres");
  auto busy = Line("shot-mazak", 2400);
  const std::string port = "XonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n";
  WriteIni(
      "[Program]\r\nMaskiner=5\r\nTemp=D:\\TEMP\\\r\n"
      "[Maskin1]\r\nNavn=Fres1\r\nKatalog=D:\\NC\\\r\nPort=COM3\r\n"
      "[COM3]\r\nEnhet=sim:shot-fres\r\n" +
      port +
      "[Maskin2]\r\nNavn=Dreiebenk\r\nPort=COM4\r\n[COM4]\r\nEnhet=sim:shot-borte\r\n"
      "[Maskin3]\r\nNavn=Sag\r\nProtokoll=INGEN\r\n"
      "[Maskin4]\r\nNavn=Presse\r\nProtokoll=BTR\r\n"
      "[Maskin5]\r\nNavn=Mazak\r\nKatalog=D:\\NC\\\r\nTrailer=0\r\nPort=COM5\r\n"
      "[COM5]\r\nEnhet=sim:shot-mazak\r\n" +
      port);
  std::string program = "%\r\n(O4711 FLENS)\r\n";
  for (int i = 1; i <= 400; ++i)
    program += "N" + std::to_string(i * 10) + " G1 X" + std::to_string(i % 97) + ".5 Y" +
               std::to_string((i * 7) % 53) + " F400\r\n";
  program += "M30\r\n%\r\n";
  dir.Write("d/NC/O4711.NC", program);
  dir.Write("d/NC/O1001.NC", "%\r\nM30\r\n%\r\n");
  // The machines hold their lines ready.
  idle->SetRts(true);
  idle->SetDtr(true);
  busy->SetRts(true);
  busy->SetDtr(true);

  Open();
  ASSERT_TRUE(WaitFor([&] {
    return Shown(1, 2) == "Kj\xF8rer kommunikasjon" && Shown(5, 2) == "Kj\xF8rer kommunikasjon";
  }));
  window->Grid().SetCell(1, 1, "O1001.NC");
  window->Grid().SetCell(5, 1, "O4711.NC");
  server->Records()[5].sendRequest = true;
  // Well into the transfer: the console shows the program going out.
  std::string got = PeerRead(*busy, 3s, 600);
  ASSERT_EQ(got.size(), 600u);
  Pump(200ms);
  window->SelectMachine(5);
  QImage image = window->grab().toImage();
  ASSERT_TRUE(image.save(QString::fromLocal8Bit(target), "PNG")) << target;
  std::printf("%s: %dx%d\n", target, image.width(), image.height());
}

// The context menu of a machine with its address entries, and the send
// question, for the documentation (TAVO_SCREENSHOT_MENU, TAVO_SCREENSHOT_DIALOG).
TEST_F(Screenshot, ContextMenuAndDialog) {
  const char* menuTarget = std::getenv("TAVO_SCREENSHOT_MENU");
  const char* dialogTarget = std::getenv("TAVO_SCREENSHOT_DIALOG");
  if (menuTarget == nullptr || dialogTarget == nullptr) GTEST_SKIP() << "no targets set";
  Line("shot-menu");
  WriteIni(
      "[Program]\r\nMaskiner=1\r\nWebside=https://dnc.example.no\r\nFjernhjelp=/opt/tavo/"
      "fjernhjelp\r\n[Maskin1]\r\nNavn=Fres1\r\nPort=COM3\r\n[COM3]\r\nEnhet=sim:shot-menu\r\n");
  Open();
  window->SelectMachine(1);
  QMenu* menu = window->ContextMenu();
  menu->popup(window->mapToGlobal(QPoint(100, 60)));
  Pump(100ms);
  QImage image = menu->grab().toImage();
  menu->hide();
  ASSERT_TRUE(image.save(QString::fromLocal8Bit(menuTarget), "PNG")) << menuTarget;
  std::printf("%s: %dx%d\n", menuTarget, image.width(), image.height());

  ThreeButtonDialog dialog(window.get(), "Overf\xF8re til FRES1",
                           "Sende filen O1001.NC til/fra CNC ?", "Send", "Avbryt", "Hent");
  dialog.show();
  Pump(100ms);
  image = dialog.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromLocal8Bit(dialogTarget), "PNG")) << dialogTarget;
  std::printf("%s: %dx%d\n", dialogTarget, image.width(), image.height());
}

}  // namespace
}  // namespace tavo
