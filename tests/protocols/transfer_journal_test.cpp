// Every way a transfer of a channel ends leaves one record in the transfer
// journal, with the bytes that were stored or sent and their SHA-256: the
// standard protocol on a simulated line and the exchange-directory channel,
// each case run on SQLite and on PostgreSQL.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/host_fs.h"
#include "core/sha256.h"
#include "journal/journal_backend.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "protocols/ftp_temp/ftp_temp.h"
#include "protocols/protocol_fixture.h"
#include "protocols/standard/standard.h"
#include "servers/ftp/ftp_exchange.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::JournalBackend;

// Reference hash of the whole byte string in one Update, compared with the one the journal stored.
std::string Sha(const std::string& bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Finish();
}

// Runs on each journal backend; the channel type is chosen per case by StartAs<T> in Begin.
class ChannelJournal : public test::LineChannelFixture<Channel>,
                       public testing::WithParamInterface<JournalBackend> {
 protected:
  // Order matters: links.services.journal points into writer, so the channel stops before the
  // writer is freed.
  void TearDown() override {
    Stop();
    writer.reset();
    LineChannelFixture::TearDown();
  }

  // A fresh journal and machine 1 with keys: the standard protocol on the
  // simulated line, or (exchange) the exchange-directory channel.
  void Begin(const std::string& keys, bool exchange, int timeOut) {
    std::string section, why;
    // Skips the case with the reason when the backend's INI section can't be had.
    if (!test::FreshJournalSection(GetParam(), section, why)) GTEST_SKIP() << why;
    // Removes the SQLite file so an earlier case's records are not counted.
    fs::remove(dir / "Journal.db");
    // Whatever an earlier case left on the line goes first.
    pair->SetPacing(0);
    PeerRead(std::chrono::milliseconds(50));
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\n" + keys +
             "[COM3]\r\nEnhet=sim:" + lineName +
             "\r\nXonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=" + std::to_string(timeOut) +
             "\r\nKode=ASCII\r\n" + section);
    // Settings read from the INI just written; server is overridden so the record's server can be
    // checked.
    JournalSettings settings = ReadJournalSettings();
    settings.server = "celle";
    // Any writer error fails the test with its text.
    writer = std::make_unique<JournalWriter>(
        settings, [](int, const std::string& text) { ADD_FAILURE() << text; });
    writer->Start();
    links.services.journal = writer.get();
    if (exchange) {
      // The exchange channel polls on real time, as the file times it reads are real.
      links.services.clock = &realClock;
      links.services.ftpStore = FtpExchangeStore;
      StartAs<ExchangeDirectoryChannel>("Venter p\xE5 filer");
    } else {
      links.services.clock = clock.get();
      StartAs<TapeChannel>();
    }
  }
  // Flushes for up to 5 s, then reads every record, with an empty filter, through a separate store
  // on the same settings; on an error it fails and returns what it has.
  std::vector<TransferRecord> Records() {
    writer->Flush(5s);
    JournalStore store;
    std::vector<TransferRecord> out;
    std::string error;
    if (!store.Open(writer->Settings(), error) || !store.Query({}, out, error))
      ADD_FAILURE() << error;
    return out;
  }
  void SetName(const std::string& name) {
    OnUi([&] { grid.SetCell(1, StatusGrid::kFileName, name); });
  }
  void WaitForStatus(int column, const std::string& text) {
    ASSERT_TRUE(WaitFor([&] { return Cell(column) == text; })) << Cell(column);
  }

  SystemClock realClock;
  std::unique_ptr<JournalWriter> writer;
};

const std::string kExchange =
    "Protokoll=FILTEMP\r\nKatalog2=D:\\NC2\\\r\nUtvKatalog=D:\\UT\\\r\nUtvKatalog2=D:\\INN\\\r\n"
    "TimeMultiplier=50\r\n";
// Start and end codes included, so the stored bytes and their hash cover all of it.
const std::string kProgram = "%\r\n(O1234)\r\nG0 X0\r\nG1 X10\r\nG1 X20\r\nM30\r\n%\r\n";
// No leading %, so the reception is kept aside, not stored.
const std::string kNoStart = "(O1234)\r\nG0 X1\r\nG1 X2\r\nG1 X3\r\nM30\r\n";
// No end code: the reception stays open until it is stopped.
const std::string kCutOff = "%\r\n(O77)\r\nG0 X0\r\nG1 X1\r\n";
const std::string kSent = "%\r\nG1 X1\r\nG1 X2\r\nM30\r\n%\r\n";
// 2002 bytes, long enough to be stopped partway at the paced rate.
const std::string kLong = "%" + std::string(2000, 'A') + "%";

TEST_P(ChannelJournal, EveryKindOfEndIsOneRecordWithTheHashOfItsBytes) {
  using Act = std::function<void()>;
  struct Case {
    const char* what;
    std::string keys;
    bool exchange;
    Act act;
    TransferDirection direction;
    TransferResult result;
    std::string program;  // path text of the file the record names
    std::string bytes;    // what it holds; "-" when nothing was kept
    const char* text;     // the row
    // The cut-off case raises it to 200 so no time-out ends the reception before Stop.
    int timeOut = 2;      // of the port
  } cases[] = {
      {"a punched program is stored", "", false,
       [this] {
         PeerSend(kProgram);
         WaitForStatus(StatusGrid::kStatus, "Data lagret");
       },
       TransferDirection::kIn, TransferResult::kReceived, "D:\\NC\\O1234.NC", kProgram,
       "Data lagret"},
      {"a program goes to the machine", "Trailer=0\r\n", false,
       [this] {
         dir.Write("d/NC/P1.NC", kSent);
         SetName("P1.NC");
         // XON starts the send; PeerRead drains what went out.
         PeerSend("\x11");
         PeerRead();
         WaitForStatus(StatusGrid::kStatus, "Fil sendt");
       },
       TransferDirection::kOut, TransferResult::kSent, "D:\\NC\\P1.NC", kSent, "Fil sendt"},
      {"a program without its start code is kept aside", "", false,
       [this] {
         PeerSend(kNoStart);
         WaitForStatus(StatusGrid::kMessage, "Data forkastet - mangler startkode");
       },
       TransferDirection::kIn, TransferResult::kKeptAside, "Backup/Maskin1.001", kNoStart,
       "Henting avbrutt: Data forkastet - mangler startkode"},
      {"a reception the PC stops is cut off and kept as .Gal", "", false,
       [this] {
         PeerSend(kCutOff);
         WaitForStatus(StatusGrid::kStatus, "Mottar data - 1");
         // The bytes came in one piece; the channel has them soon after.
         std::this_thread::sleep_for(300ms);
         Stop();
       },
       TransferDirection::kIn, TransferResult::kCut, "D:\\NC\\O77.Gal", kCutOff,
       "Henting avbrutt: Mottaket ble stoppet av PC-en - lagret som O77.Gal", 200},
      {"a send the machine stops is cut off", "StartKode=%\r\nStoppKode=%\r\nTrailer=0\r\n", false,
       [this] {
         dir.Write("d/NC/P5.NC", kLong);
         // 19200 pacing keeps the send running while 100 bytes are read and XOFF is sent back.
         pair->SetPacing(19200);
         SetName("P5.NC");
         PeerSend("\x11");
         std::string got;
         unsigned char b;
         while (got.size() < 100 && peer->ReadByte(b, 1s) == SerialLine::Read::kByte)
           got.push_back(static_cast<char>(b));
         PeerSend("\x13");
         WaitForStatus(StatusGrid::kMessage, "CNC-maskinen har avbrutt overf\xF8ringen");
       },
       TransferDirection::kOut, TransferResult::kCut, "D:\\NC\\P5.NC", kLong,
       "Sending avbrutt: CNC-maskinen har avbrutt overf\xF8ringen"},
      {"a request for a file outside the directories is refused",
       "IngenFil=(INGEN FIL)\r\nTrailer=0\r\n", false,
       [this] {
         // The request names a file above D:\NC\; the IngenFil text goes out instead and nothing
         // is recorded as bytes.
         dir.Write("d/SECRET.NC", "SECRET");
         PeerSend("%\r\n(../SECRET)\r\nM30\r\n%\r\n");
         WaitForStatus(StatusGrid::kMessage, "Filnavn mottatt");
         PeerSend("\x11");
         EXPECT_EQ(PeerRead(), "(INGEN FIL)");
         WaitForStatus(StatusGrid::kStatus, "Fil sendt");
       },
       TransferDirection::kOut, TransferResult::kRefused, "D:\\NC\\..\\SECRET.NC", "-",
       "Fil sendt"},
      {"a request for a program that is not there is refused",
       "IngenFil=(INGEN FIL)\r\nTrailer=0\r\n", false,
       [this] {
         PeerSend("%\r\n(O404)\r\nM30\r\n%\r\n");
         WaitForStatus(StatusGrid::kMessage, "Filnavn mottatt");
         PeerSend("\x11");
         EXPECT_EQ(PeerRead(), "(INGEN FIL)");
         WaitForStatus(StatusGrid::kStatus, "Fil sendt");
       },
       TransferDirection::kOut, TransferResult::kRefused, "D:\\NC\\O404.NC", "-", "Fil sendt"},
      {"a program copied where the machine fetches it", kExchange, true,
       [this] {
         dir.Write("d/NC/O9.NC", kSent);
         OnUi([&] {
           grid.SetCell(1, StatusGrid::kFileName, "O9.NC");
           records[1].sendRequest = true;
         });
         WaitForStatus(StatusGrid::kStatus, "Fil kopiert");
       },
       TransferDirection::kOut, TransferResult::kSent, "D:\\NC\\O9.NC", kSent, "Fil kopiert"},
      {"a file the machine left is stored", kExchange, true,
       [this] {
         std::string path = dir.Write("d/INN/O8.NC", kProgram);
         // Backdated by a minute; the channel reads the file's real write time.
         fs::last_write_time(path, fs::file_time_type::clock::now() - 1min);
         WaitForStatus(StatusGrid::kStatus, "Fil lagret");
       },
       TransferDirection::kIn, TransferResult::kReceived, "D:\\NC2\\O8.NC", kProgram, "Fil lagret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* d : {"d/NC2", "d/UT", "d/INN"})
      fs::create_directories(dir / d);
    ASSERT_NO_FATAL_FAILURE(Begin(c.keys, c.exchange, c.timeOut));
    // Begin skipped, so the remaining cases are left out too.
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(c.act());
    // Waits for the first record, then stops and reads again, so an extra record written on
    // stopping shows as a second one.
    ASSERT_TRUE(WaitFor([&] { return !Records().empty(); }));
    Stop();
    std::vector<TransferRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const TransferRecord& r = records[0];
    EXPECT_EQ(r.server, "celle");
    EXPECT_EQ(r.machine, 1);
    EXPECT_EQ(r.machineName, "");  // the fixture's grid has no names
    EXPECT_EQ(r.direction, c.direction);
    EXPECT_EQ(r.protocol, c.exchange ? "FILTEMP" : "STANDARD");
    EXPECT_EQ(ResultWord(r.result), std::string(ResultWord(c.result)));
    // Backup paths in the table are relative to the fixture's directory.
    const std::string program =
        std::string(c.program).starts_with("Backup") ? dir.path() + "/" + c.program : c.program;
    EXPECT_EQ(r.program, HostFs::ShownPath(program));
    if (c.bytes == "-") {
      EXPECT_EQ(r.size, 0u);
      EXPECT_EQ(r.sha256, "");
    } else {
      EXPECT_EQ(r.size, c.bytes.size());
      EXPECT_EQ(r.sha256, Sha(c.bytes));
    }
    EXPECT_EQ(r.text, c.text);
    // The next case's Begin makes a new writer, so the old one goes and the service pointer is
    // cleared.
    writer.reset();
    links.services.journal = nullptr;
  }
}

// Every case on SQLite and on PostgreSQL, with the suffix from JournalBackendName.
INSTANTIATE_TEST_SUITE_P(Backends, ChannelJournal,
                         testing::Values(JournalBackend::kSqlite, JournalBackend::kPostgres),
                         test::JournalBackendName);

// A channel without a journal service records nothing and transfers as
// before.
class ChannelWithoutJournal : public test::LineChannelFixture<TapeChannel> {};

// No journal is set in links, so after a stored program there is still no Journal.db.
TEST_F(ChannelWithoutJournal, RecordsNothing) {
  WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nKatalog=D:\\NC\\\r\n[COM3]\r\nEnhet=sim:" +
           lineName + "\r\nXonXoff=True\r\nTimeMultiplier=50\r\nTimeOut=2\r\nKode=ASCII\r\n");
  StartAs();
  PeerSend(kProgram);
  ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Data lagret"; }));
  Stop();
  EXPECT_EQ(dir.Read("d/NC/O1234.NC"), kProgram);
  EXPECT_FALSE(fs::exists(dir / "Journal.db"));
}

}  // namespace
}  // namespace tavo
