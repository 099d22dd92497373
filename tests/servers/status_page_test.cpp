// The status page as the engine runs it: started from [Web], its snapshot
// equal to the grid and to the command server's STATUS answers, a channel's
// event-log lines on the stream, and the journal plugged in for
// /api/history.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/win1252.h"
#include "engine/server.h"
#include "servers/http_client.h"
#include "servers/running_server_fixture.h"
#include "servers/test_client.h"

namespace tavo {
namespace {

using nlohmann::json;

// Runs the engine on an ini file with three machines, the command server on loopback and the
// status page on. Tests that read port either call Make or set port themselves after starting the
// server.
class StatusPageTest : public test::RunningServerFixture {
 protected:
  // webKeys is appended after the [Web] lines, so any keys it holds without a section header of
  // their own land in [Web]. Port=0 in both servers lets the OS choose free ports, which are read
  // back once the servers run.
  void Make(const std::string& webKeys = "") {
    WriteIni(
        "[Program]\r\nMaskiner=3\r\n"
        "[Maskin1]\r\nNavn=Dreiebenk\r\nProtokoll=INGEN\r\n"
        "[Maskin2]\r\nProtokoll=INGEN\r\n"
        "[Maskin3]\r\nProtokoll=INGEN\r\n"
        "[FTPServer]\r\nAktiv=False\r\n"
        "[TcpServer]\r\nAktiv=True\r\nHost=127.0.0.1\r\nPort=0\r\n"
        "[Web]\r\nAktiv=True\r\nPort=0\r\n" +
        webKeys);
    StartServer();
    // An ASSERT in a helper returns only from the helper, so after a failure here the calling test
    // body still runs.
    ASSERT_NE(server->Network().Web(), nullptr);
    port = server->Network().Web()->Port();
  }
  // Each call asks on a fresh connection. The empty line after the command ends the session, so
  // the server closes and ReadAll returns on that close instead of waiting for its poll to time
  // out.
  std::string Status(int machine) {
    int fd = test::ConnectLoopback(server->Network().Tcp()->Port());
    std::string line = "STATUS;" + std::to_string(machine) + "\r\n\r\n";
    ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string reply = test::ReadAll(fd);
    ::close(fd);
    return reply;
  }

  // The status page's port, as the OS chose it.
  unsigned short port = 0;
};

TEST_F(StatusPageTest, ListensOnLoopbackAndSaysSo) {
  Make();
  EXPECT_EQ(server->Network().StartupLine(),
            "Nettverk: FTP-serveren er av; TCP-kommandoserveren lytter p\xE5 127.0.0.1 port " +
                std::to_string(server->Network().Tcp()->Port()) +
                "; Statussiden lytter p\xE5 127.0.0.1 port " + std::to_string(port) + ".");
}

TEST_F(StatusPageTest, StateHoldsTheCellsTheCommandServerAnswers) {
  Make();
  // Markup text followed by a byte above 0x7F. The JSON must carry it as its UTF-8 conversion, so
  // the STATUS reply goes through AnsiToUtf8 before the two are compared.
  const std::string hostile = "<img src=x onerror=alert(1)>\xE6";
  OnUi([&] {
    StatusGrid& g = server->Grid();
    g.SetCell(1, StatusGrid::kFileName, hostile);
    g.SetCell(1, StatusGrid::kStatus, "Mottar");
    g.SetCell(1, StatusGrid::kCount, "2048");
    g.SetCell(3, StatusGrid::kMessage, "Venter; p\xE5 maskin");
  });
  test::HttpAnswer a = test::Get(port, "/api/state");
  ASSERT_EQ(a.code, 200);
  json state = json::parse(a.body);
  ASSERT_EQ(state["rows"].size(), 3u);
  for (int m = 1; m <= 3; ++m) {
    const json& row = state["rows"][static_cast<size_t>(m) - 1];
    // STATUS answers the five cells, the message buffer and the result
    // code, each ended by ";".
    std::string cells;
    // These keys are in the order STATUS gives its cells, so the joined text must be a prefix of
    // the reply. The message buffer and result code after them are not compared.
    for (const char* key : {"name", "file", "status", "message", "count"})
      cells += row[key].get<std::string>() + ";";
    const std::string status = AnsiToUtf8(Status(m));
    EXPECT_TRUE(status.starts_with(cells)) << status << " / " << cells;
  }
  // Machine 1's name comes from Navn in the ini and is shown in upper case.
  EXPECT_EQ(state["rows"][0]["name"], "DREIEBENK");
  EXPECT_EQ(state["rows"][0]["file"], AnsiToUtf8(hostile));
}

TEST_F(StatusPageTest, AChannelsEventLogLinesReachTheStream) {
  Make();
  // The first event is read before anything changes, so every event after it follows the snapshot.
  test::SseClient client(port);
  auto snapshot = client.Next();
  ASSERT_TRUE(snapshot);
  ASSERT_EQ(snapshot->type, "snapshot");
  // A channel made with the server's links, as the channel manager makes
  // them.
  links = server->Links();
  // Machine 2 has no Navn, so the feed names it MASKIN2.
  Run(2, [](test::ScriptChannel& c) { c.Context().LogNotice("Mottak lagt til side: O77.Gal"); });
  auto line = client.Next();
  ASSERT_TRUE(line);
  ASSERT_EQ(line->type, "log");
  json d = json::parse(line->data);
  EXPECT_EQ(d["machine"], 2);
  EXPECT_EQ(d["name"], "MASKIN2");
  // The line as the event log has it, with its date and time first.
  EXPECT_TRUE(d["text"].get<std::string>().ends_with(" Mottak lagt til side: O77.Gal"))
      << d["text"];
  // A grid change made after the log line arrives as a "row" event whose JSON keys are the row's
  // cells.
  OnUi([&] { server->Grid().SetCell(2, StatusGrid::kStatus, "Ferdig"); });
  auto row = client.Next();
  ASSERT_TRUE(row);
  EXPECT_EQ(row->type, "row");
  EXPECT_EQ(json::parse(row->data)["status"], "Ferdig");
}

// Only the network servers are started here, without StartAll. The ini has no [TcpServer] or [Web]
// section, so neither server runs and the startup line reports all three as off.
TEST_F(StatusPageTest, OffUnlessTurnedOn) {
  WriteIni(
      "[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n"
      "[FTPServer]\r\nAktiv=False\r\n");
  OnUi([&] {
    server = std::make_unique<Server>(ui);
    server->StartNetworkServers();
  });
  EXPECT_EQ(server->Network().Web(), nullptr);
  EXPECT_EQ(server->Network().StartupLine(),
            "Nettverk: FTP-serveren er av; TCP-kommandoserveren er av; Statussiden er av.");
}

// A journal that answers from a fixed list, recording what it was asked.
class FakeHistory : public HistorySource {
 public:
  // Three outcomes map to the page's answers. A rejected query returns false with reason and bad
  // set, which gives 400. A journal failure returns false with only reason set, which gives 503.
  // Otherwise it returns true with json filled, which gives 200.
  bool HistoryJson(const Query& query, std::string& json, std::string& reason, bool& bad) override {
    // Every query is recorded, even a rejected one, so the test can check how the URL was decoded.
    asked = query;
    if (query.since == "i morgen") {
      reason = "Ugyldig dato: i morgen";
      bad = true;
      return false;
    }
    if (failing) {
      reason = "Journalen svarer ikke";
      return false;
    }
    json = R"([{"program":"O1"}])";
    return true;
  }
  Query asked;
  bool failing = false;
};

TEST_F(StatusPageTest, HistoryComesFromTheJournalPluggedIn) {
  FakeHistory history;
  WriteIni(
      "[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nProtokoll=INGEN\r\n"
      "[FTPServer]\r\nAktiv=False\r\n[Web]\r\nAktiv=True\r\nPort=0\r\n");
  OnUi([&] {
    server = std::make_unique<Server>(ui);
    server->Network().SetHistory(&history);
    server->StartNetworkServers();
  });
  ASSERT_NE(server->Network().Web(), nullptr);
  port = server->Network().Web()->Port();
  // %20 decodes to a blank. The fake records the decoded fields, which are checked below.
  test::HttpAnswer a = test::Get(port, "/api/history?machine=1&program=O1%20A&since=2026-12-01");
  EXPECT_EQ(a.code, 200);
  EXPECT_EQ(a.headers["content-type"], "application/json; charset=utf-8");
  EXPECT_EQ(a.body, R"([{"program":"O1"}])");
  EXPECT_EQ(history.asked.machine, 1);
  EXPECT_EQ(history.asked.program, "O1 A");
  EXPECT_EQ(history.asked.since, "2026-12-01");
  // "+" decodes to a blank, so since reaches the fake as the text it rejects with bad set.
  EXPECT_EQ(test::Get(port, "/api/history?since=i+morgen").code, 400);
  EXPECT_EQ(test::Get(port, "/api/history?machine=x").code, 400);
  EXPECT_EQ(test::Get(port, "/api/history?program=%zz").code, 400);
  history.failing = true;
  test::HttpAnswer failed = test::Get(port, "/api/history");
  // A failure without bad answers 503, with the reason as the body followed by a line end.
  EXPECT_EQ(failed.code, 503);
  EXPECT_EQ(failed.body, "Journalen svarer ikke\n");
}

}  // namespace
}  // namespace tavo
