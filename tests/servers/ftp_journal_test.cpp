// What the FTP server records in the transfer journal: a program fetched,
// one uploaded, names refused, an upload cut off; each with the SHA-256 of
// the file as it lies, on SQLite and on PostgreSQL.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "core/sha256.h"
#include "journal/journal_backend.h"
#include "journal/journal_store.h"
#include "journal/journal_writer.h"
#include "servers/ftp/ftp_server.h"
#include "servers/test_client.h"
#include "support/ini_fixture.h"

namespace tavo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The digest of bytes, in the form Finish returns, which each record's sha256 must match.
std::string Sha(const std::string& bytes) {
  Sha256 h;
  h.Update(bytes);
  return h.Finish();
}

class FtpJournal : public IniFixture, public testing::WithParamInterface<JournalBackend> {
 protected:
  void SetUp() override {
    std::string section, why;
    // A backend whose store cannot be prepared skips the test with the reason instead of failing
    // it; section is the ini text that points the journal at a fresh store.
    if (!FreshJournalSection(GetParam(), section, why)) GTEST_SKIP() << why;
    UseIni("[Program]\nMaskiner=1\nTemp=" + dir_.path() + "/temp/\n[Maskin1]\nKatalog=" + Root() +
           "/\n" + section);
    fs::create_directories(Root());
    fs::create_directories(dir_.path() + "/temp");
    JournalSettings settings = ReadJournalSettings();
    // Goes into the server field of every record, which the test checks comes back as celle.
    settings.server = "celle";
    writer_ = std::make_unique<JournalWriter>(
        settings, [](int, const std::string& text) { ADD_FAILURE() << text; });
    writer_->Start();
    FtpServerSettings s = FtpServerSettings::Read();
    // Port 0 lets the system choose a free port, read back through Port(), and the listener stays
    // on loopback.
    s.port = 0;
    s.host = "127.0.0.1";
    // Index 0 is empty so that DREIEBENK is machine 1, the number each record must carry.
    server_ = std::make_unique<FtpServer>(s, std::vector<std::string>{"", "DREIEBENK"},
                                          [](int, int, const std::string&) {});
    server_->SetJournal(writer_.get());
    std::string error;
    ASSERT_TRUE(server_->Start(error)) << error;
  }
  void TearDown() override {
    // The server is stopped and destroyed before the writer it was given a pointer to.
    if (server_) server_->Stop();
    server_.reset();
    writer_.reset();
  }
  std::string Root() const { return dir_.path() + "/nc/M1"; }
  std::vector<TransferRecord> Records() {
    // The flush puts queued records into the store before the query; the empty filter is expected
    // to return every record so far.
    writer_->Flush(5s);
    JournalStore store;
    std::vector<TransferRecord> out;
    std::string error;
    if (!store.Open(writer_->Settings(), error) || !store.Query({}, out, error))
      ADD_FAILURE() << error;
    return out;
  }

  std::unique_ptr<JournalWriter> writer_;
  std::unique_ptr<FtpServer> server_;
};

const std::string kProgram = "%\r\nO1234\r\nG0 X0\r\nM30\r\n%\r\n";

TEST_P(FtpJournal, EachTransferEndsAsOneRecord) {
  dir_.Write("nc/M1/O1.NC", kProgram);
  // 300000 bytes need several socket reads, so the digest covers a file received in pieces.
  const std::string upload(300000, 'U');  // several reads of the socket
  struct Case {
    const char* what;
    std::function<void(FtpClient&)> act;
    TransferDirection direction;
    TransferResult result;
    std::string program;  // "" for the client's name, which is refused
    std::string bytes;    // "-": none kept
    const char* text;
  } cases[] = {
      {"a program fetched",
       [](FtpClient& c) {
         std::string bytes;
         EXPECT_EQ(c.Retrieve("O1.NC", bytes), 226);
         EXPECT_EQ(bytes, kProgram);
       },
       TransferDirection::kOut, TransferResult::kFetched, "O1.NC", kProgram, "Fil hentet"},
      {"a program uploaded", [&](FtpClient& c) { EXPECT_EQ(c.Store("O2.NC", upload), 226); },
       TransferDirection::kIn, TransferResult::kUploaded, "O2.NC", upload, "Fil lagret - 1"},
      {"a program that is not there",
       [](FtpClient& c) {
         std::string bytes;
         EXPECT_EQ(c.Retrieve("O404.NC", bytes), 550);
       },
       TransferDirection::kOut, TransferResult::kRefused, "O404.NC", "-",
       "Henting feilet: Finner ikke /O404.NC"},
      {"a name that may not name a file",
       [](FtpClient& c) {
         std::string bytes;
         EXPECT_EQ(c.Retrieve("*.NC", bytes), 553);
       },
       TransferDirection::kOut, TransferResult::kRefused, "", "-", ""},
      {"an upload cut off",
       [](FtpClient& c) {
         ASSERT_TRUE(c.Passive());
         ASSERT_EQ(c.Cmd("STOR O3.NC").code, 150);
         int d = c.Data();
         std::string part(100000, 'N');
         ASSERT_GT(::send(d, part.data(), part.size(), MSG_NOSIGNAL), 0);
         c.CloseControl();
         ::close(d);
       },
       TransferDirection::kIn, TransferResult::kCut, "O3.NC", "-",
       "Lagring feilet: Overf\xF8ringen ble brutt - O3.NC er uendret"},
  };
  // seen counts the records already checked; each case must add exactly one more.
  size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      // The client is destroyed at the end of this block, closing its connection before the
      // journal is polled.
      auto client = std::make_unique<FtpClient>(server_->Port());
      ASSERT_TRUE(client->Login("DREIEBENK"));
      c.act(*client);
    }
    std::vector<TransferRecord> records;
    // Polls up to 250 times at 20 ms, about five seconds, because the record may be written after
    // the client has returned.
    ASSERT_TRUE([&] {
      for (int i = 0; i < 250; ++i) {
        records = Records();
        if (records.size() > seen) return true;
        std::this_thread::sleep_for(20ms);
      }
      return false;
    }());
    // Exactly one new record per case, so a transfer recorded twice fails here.
    ASSERT_EQ(records.size(), seen + 1);
    const TransferRecord& r = records[seen++];
    EXPECT_EQ(r.server, "celle");
    EXPECT_EQ(r.machine, 1);
    EXPECT_EQ(r.machineName, "DREIEBENK");
    EXPECT_EQ(r.protocol, "FTP");
    EXPECT_EQ(r.direction, c.direction);
    // Results are compared through ResultWord so that a failure prints words rather than numbers.
    EXPECT_EQ(std::string(ResultWord(r.result)), ResultWord(c.result));
    // An empty program marks the refused wildcard name, whose program field is not checked.
    if (!c.program.empty()) {
      EXPECT_EQ(r.program, Root() + "/" + c.program);
    }
    // Refused and cut transfers keep no digest; otherwise size and digest are those of the fetched
    // file or the full upload.
    if (c.bytes == "-") {
      EXPECT_EQ(r.sha256, "");
    } else {
      EXPECT_EQ(r.size, c.bytes.size());
      EXPECT_EQ(r.sha256, Sha(c.bytes));
    }
    EXPECT_EQ(r.text, c.text);
  }
}

// Each test runs once per backend, and JournalBackendName names the instance in the test output.
INSTANTIATE_TEST_SUITE_P(Backends, FtpJournal,
                         testing::Values(JournalBackend::kSqlite, JournalBackend::kPostgres),
                         JournalBackendName);

}  // namespace
}  // namespace tavo::test
