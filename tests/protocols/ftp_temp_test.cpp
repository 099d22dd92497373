// The exchange-directory channel: files that arrive in the incoming
// directory are uploaded to the machine (FTP mode, with a recording client)
// or stored into the second directory (file mode, with the real store of the
// FTP layer); a send request copies a program into the outgoing directory,
// whose own copies the channel clears away again.

#include "protocols/ftp_temp/ftp_temp.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/host_fs.h"
#include "protocols/protocol_fixture.h"
#include "protocols/protocol_registry.h"
#include "servers/ftp/ftp_exchange.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class FtpTemp : public test::ProtocolFixture<ExchangeDirectoryChannel> {
 protected:
  void SetUp() override {
    ProtocolFixture::SetUp();
    for (const char* d : {"NC2", "UT", "INN", "BAK"})
      dir.Write(std::string("d/") + d + "/.keep", "");
    // The channel polls on real time, as the file times it reads are real.
    links.services.clock = &realClock;
    links.services.ftpStore = FtpExchangeStore;
    links.services.ftpUpload = [this](const ChannelServices::FtpUploadJob& job,
                                      std::string& error) {
      std::lock_guard lock(mutex);
      jobs.push_back(job);
      uploaded.push_back(test::ReadFileBytes(job.localHost));
      if (!uploadError.empty()) error = uploadError;
      return uploadError.empty();
    };
  }
  static constexpr const char* kDirs =
      "Katalog=D:\\NC\\\r\nKatalog2=D:\\NC2\\\r\nUtvKatalog=D:\\UT\\\r\n"
      "UtvKatalog2=D:\\INN\\\r\nTimeMultiplier=50\r\n";
  void Start(const std::string& keys) {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\n" + keys);
    StartAs("Venter p\xE5 filer");
  }
  // A file that has been there a while (newer ones wait a pass).
  std::string Arrived(const std::string& rel, const std::string& bytes) {
    std::string path = dir.Write(rel, bytes);
    fs::last_write_time(path, fs::file_time_type::clock::now() - 1min);
    return path;
  }
  void RequestSend(const std::string& name) {
    OnUi([&] {
      grid.SetCell(1, StatusGrid::kFileName, name);
      records[1].sendRequest = true;
    });
  }
  std::uint8_t Result() {
    std::uint8_t code = 0;
    OnUi([&] { code = records[1].resultCode; });
    return code;
  }
  std::size_t Uploads() {
    std::lock_guard lock(mutex);
    return jobs.size();
  }

  SystemClock realClock;
  std::mutex mutex;
  std::vector<ChannelServices::FtpUploadJob> jobs;
  std::vector<std::string> uploaded;
  std::string uploadError;
};

TEST_F(FtpTemp, TheRegistryMakesTheChannelAndItReadsItsSettings) {
  WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=FILTEMP\r\n");
  std::unique_ptr<Channel> made;
  OnUi([&] { made = CreateChannel(ProtocolNumber("FTPTEMP"), 1, links); });
  EXPECT_NE(dynamic_cast<ExchangeDirectoryChannel*>(made.get()), nullptr);
  OnUi([&] { made.reset(); });

  struct Case {
    const char* keys;
    bool fileMode;
    const char* host;
    const char* user;
    const char* out;
    const char* in;
  } cases[] = {
      // Nothing set: this computer's own FTP server as Maskin1; both
      // exchange directories are the machine's directory.
      {"Protokoll=FTPTEMP\r\nKatalog=D:\\NC\\\r\n", false, "127.0.0.1:2121", "Maskin1", "D:\\NC\\",
       "D:\\NC\\"},
      {"Protokoll=FILTEMP\r\nKatalog=D:\\NC\\\r\nServer=cnc7\r\nUser=Op\r\nFtpKatalog=D:\\X\r\n",
       true, "cnc7", "Op", "D:\\X\\", "D:\\X\\"},
      {"Protokoll=FTPTEMP\r\nServer=cnc7\r\nFtpServer=cnc8:2100\r\nUser=Op\r\nFtpUser=CNC\r\n"
       "UtvKatalog=D:\\UT\r\nUtvKatalog2=D:\\INN\r\n",
       false, "cnc8:2100", "CNC", "D:\\UT\\", "D:\\INN\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[FTPServer]\r\nPort=2121\r\n[Maskin1]\r\n" +
             std::string(c.keys));
    std::unique_ptr<ExchangeDirectoryChannel> ch;
    OnUi([&] { ch = std::make_unique<ExchangeDirectoryChannel>(1, links); });
    EXPECT_EQ(ch->FileMode(), c.fileMode);
    EXPECT_EQ(ch->FtpHost(), c.host);
    EXPECT_EQ(ch->FtpUser(), c.user);
    EXPECT_EQ(ch->OutgoingDirectory(), c.out);
    EXPECT_EQ(ch->IncomingDirectory(), c.in);
    OnUi([&] { ch.reset(); });
  }
}

TEST_F(FtpTemp, FtpModeUploadsEachArrivedFileAndDeletesItOnlyWhenItWent) {
  Arrived("d/INN/O1.NC", "%\nO1\n");
  Arrived("d/INN/O2.NC", "%\nO2\n");
  Arrived("d/INN/.hidden", "x");
  dir.Write("d/INN/FRESH.NC", "still being written");  // waits for a later pass
  Start(std::string("Protokoll=FTPTEMP\r\nFtpServer=cnc:2100\r\nFtpUser=CNC\r\n") + kDirs);
  ASSERT_TRUE(WaitFor([&] { return Uploads() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return !HostFs::Exists(dir / "d/INN/O2.NC"); }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].host, "cnc:2100");
    EXPECT_EQ(jobs[0].user, "CNC");
    EXPECT_EQ(jobs[0].password, "QXVMZ");
    EXPECT_EQ(jobs[0].remoteName, "O1.NC");
    EXPECT_FALSE(jobs[0].passiveDefault);
    EXPECT_EQ(uploaded[1], "%\nO2\n");
  }
  EXPECT_FALSE(HostFs::Exists(dir / "d/INN/O1.NC"));
  EXPECT_FALSE(HostFs::Exists(dir / "d/INN/O2.NC"));
  EXPECT_TRUE(HostFs::Exists(dir / "d/INN/.hidden"));
  EXPECT_TRUE(HostFs::Exists(dir / "d/INN/FRESH.NC"));
  // The fresh file goes once it has settled.
  EXPECT_TRUE(WaitFor([&] { return !HostFs::Exists(dir / "d/INN/FRESH.NC"); }, 8s));

  // A machine that does not answer: the file stays for the next pass.
  {
    std::lock_guard lock(mutex);
    uploadError = "FTP-overf\xF8ring til cnc:2100 feilet";
  }
  Arrived("d/INN/O3.NC", "%\nO3\n");
  ASSERT_TRUE(WaitFor(
      [&] { return Cell(StatusGrid::kMessage) == "FTP-overf\xF8ring til cnc:2100 feilet"; }));
  EXPECT_EQ(dir.Read("d/INN/O3.NC"), "%\nO3\n");
}

TEST_F(FtpTemp, FileModeStoresIntoTheSecondDirectoryAsTheFtpServerWould) {
  struct Case {
    const char* keys;
    const char* arrives;
    const char* content;
    const char* storedAs;
  } cases[] = {
      // A plain copy, the previous program moved to the backups.
      {"Backupfiles=2\r\nBackupKatalog=D:\\BAK\\\r\n", "O1.NC", "%\nNEW\n", "O1.NC"},
      // Named from its content.
      {"FtpFilNavn=KOMMENTARER\r\n", "X.NC", "%\n(O4711)\nG0\n", "O4711.NC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    dir.Write("d/NC2/O1.NC", "%\nOLD\n");
    Arrived(std::string("d/INN/") + c.arrives, c.content);
    Start(std::string("Protokoll=FILTEMP\r\n") + kDirs + c.keys);
    ASSERT_TRUE(WaitFor([&] { return !HostFs::Exists(dir / (std::string("d/INN/") + c.arrives)); }))
        << Cell(StatusGrid::kStatus) << " / " << Cell(StatusGrid::kMessage);
    EXPECT_EQ(dir.Read(std::string("d/NC2/") + c.storedAs), c.content);
    EXPECT_EQ(Cell(StatusGrid::kFileName), c.storedAs);
    EXPECT_FALSE(HostFs::Exists(dir / (std::string("d/INN/") + c.arrives)));
    EXPECT_EQ(Uploads(), 0u);
    Stop();
  }
  // The first case kept the program it replaced.
  std::vector<std::string> backups;
  ASSERT_TRUE(HostFs::FindFiles(dir / "d/BAK/O1.*", backups, true));
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(dir.Read("d/BAK/" + backups[0]), "%\nOLD\n");
}

TEST_F(FtpTemp, AStoreThatFailsKeepsTheArrivedFile) {
  Arrived("d/INN/O1.NC", "%\nO1\n");
  // The second directory is a file: nothing can be stored there.
  dir.Write("d/BLOCKED", "");
  Start(
      "Protokoll=FILTEMP\r\nKatalog=D:\\NC\\\r\nKatalog2=D:\\BLOCKED\\\r\n"
      "UtvKatalog=D:\\UT\\\r\nUtvKatalog2=D:\\INN\\\r\nTimeMultiplier=50\r\n");
  ASSERT_TRUE(WaitFor([&] { return !Cell(StatusGrid::kMessage).empty(); }, 3s));
  EXPECT_NE(Cell(StatusGrid::kMessage).find("BLOCKED"), std::string::npos)
      << Cell(StatusGrid::kMessage);
  EXPECT_EQ(dir.Read("d/INN/O1.NC"), "%\nO1\n");
}

TEST_F(FtpTemp, TheMachinesOwnDirectoriesAreNeverTakenAsIncoming) {
  // With the defaults both exchange directories are the machine's program
  // directory; its programs must not be sent away and deleted.
  dir.Write("d/NC/O1.NC", "%\nO1\n");
  fs::last_write_time(dir / "d/NC/O1.NC", fs::file_time_type::clock::now() - 1min);
  for (const char* protocol : {"FTPTEMP", "FILTEMP"}) {
    SCOPED_TRACE(protocol);
    Start(std::string("Protokoll=") + protocol +
          "\r\nKatalog=D:\\NC\\\r\nFtpServer=cnc\r\nTimeMultiplier=50\r\n");
    EXPECT_EQ(Cell(StatusGrid::kMessage),
              "UtvKatalog2 er maskinens Katalog - innkommende filer hentes ikke");
    std::this_thread::sleep_for(1500ms);  // two passes
    EXPECT_EQ(dir.Read("d/NC/O1.NC"), "%\nO1\n");
    EXPECT_EQ(Uploads(), 0u);
    Stop();
  }
}

TEST_F(FtpTemp, ASendRequestCopiesTheProgramOutAndTheChannelClearsOnlyItsOwnCopies) {
  dir.Write("d/NC/O5.NC", "%\nO5\n");
  dir.Write("d/UT/.other", "not ours");
  // One exchange directory both ways: the copy must not come back as an
  // arrival.
  Start(
      "Protokoll=FTPTEMP\r\nKatalog=D:\\NC\\\r\nUtvKatalog=D:\\UT\\\r\nFtpServer=cnc\r\n"
      "TimeMultiplier=50\r\n");
  RequestSend("O5.NC");
  ASSERT_TRUE(WaitFor([&] { return Result() == kResultDone; }));
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Fil kopiert");
  EXPECT_EQ(dir.Read("d/UT/O5.NC"), "%\nO5\n");

  // Names that leave the machine's directory, or name nothing there.
  for (const char* name : {"..\\..\\etc\\passwd", "MISSING.NC"}) {
    SCOPED_TRACE(name);
    OnUi([&] { records[1].resultCode = kResultPending; });
    RequestSend(name);
    ASSERT_TRUE(WaitFor([&] { return Result() == kResultFailed; }));
    EXPECT_NE(Cell(StatusGrid::kMessage).find(" -> D:\\UT\\"), std::string::npos)
        << Cell(StatusGrid::kMessage);
  }

  std::this_thread::sleep_for(1600ms);  // two passes: the copy is not an arrival
  EXPECT_EQ(Uploads(), 0u);
  Stop();
  EXPECT_EQ(Cell(StatusGrid::kStatus), "Avslutter");
  EXPECT_FALSE(HostFs::Exists(dir / "d/UT/O5.NC"));
  EXPECT_EQ(dir.Read("d/UT/.other"), "not ours");
  EXPECT_EQ(dir.Read("d/NC/O5.NC"), "%\nO5\n");
}

TEST_F(FtpTemp, OldCopiesAreRemovedEveryEleventhPassAndForeignFilesStay) {
  dir.Write("d/NC/O6.NC", "%\nO6\n");
  dir.Write("d/UT/OLD.NC", "the machine's own");
  fs::last_write_time(dir / "d/UT/OLD.NC", fs::file_time_type::clock::now() - 1h);
  Start(std::string("Protokoll=FTPTEMP\r\nFtpServer=cnc\r\n") + kDirs);
  RequestSend("O6.NC");
  ASSERT_TRUE(WaitFor([&] { return Result() == kResultDone; }));
  // The machine has not fetched it in time.
  fs::last_write_time(dir / "d/UT/O6.NC", fs::file_time_type::clock::now() - 11min);
  ASSERT_TRUE(WaitFor([&] { return !HostFs::Exists(dir / "d/UT/O6.NC"); }, 15s));
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "O6.NC fjernet"; }));
  EXPECT_EQ(dir.Read("d/UT/OLD.NC"), "the machine's own");
}

}  // namespace
}  // namespace tavo
