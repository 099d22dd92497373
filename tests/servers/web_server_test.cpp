// The status page's server over loopback, on a feed that follows a grid the
// test changes: the answers to each kind of request and refusal, the page's
// files, the snapshot, and the event stream (numbering, merging, resuming,
// heartbeat, and a client that stops reading).

#include "servers/web/web_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/win1252.h"
#include "servers/http_client.h"
#include "servers/test_client.h"
#include "servers/web/web_page.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Tests start the server explicitly through Start, so each one can choose the machine count and
// the server and feed options. A test that never calls Start leaves server null, and TearDown then
// does nothing.
class WebServerTest : public ::testing::Test {
 protected:
  // The names go into the grid before the follower is added, so they reach the feed only through
  // Reset; changes made after Start flow from grid.SetCell to feed->CellChanged. The ASSERT_TRUE
  // returns from Start alone, not from the test, so a failed start leaves port at 0 and the test
  // goes on.
  void Start(int machines = 3, WebServer::Options options = {},
             StatusFeed::Options feedOptions = {}) {
    feed = std::make_unique<StatusFeed>(feedOptions);
    grid.SetCell(0, StatusGrid::kName, "Maskin");
    for (int m = 1; m <= machines; ++m)
      grid.SetCell(m, StatusGrid::kName, "M" + std::to_string(m));
    feed->Reset(grid, machines);
    // The follower captures this and reads feed at each call, so it uses the feed that Start has
    // just made.
    grid.AddCellFollower(
        [this](int r, int c, const std::string& t) { feed->CellChanged(r, c, t); });
    WebServerSettings s;
    s.active = true;
    // Port 0 leaves the choice of a free port to the system; the test then reads the bound port
    // from Port().
    s.port = 0;
    // The NamedHost case sends VERKSTED-PC in capitals and is still accepted, so the name matches
    // without regard to case.
    s.hostNames = {"verksted-pc"};
    server = std::make_unique<WebServer>(s, *feed, options);
    std::string error;
    ASSERT_TRUE(server->Start(error)) << error;
    port = server->Port();
  }
  void TearDown() override {
    if (server) server->Stop();
  }
  // Ids are the instance, a dash and a number; for "abc-42" this returns 42. stoull throws if no
  // digits follow the first dash.
  static unsigned long long Seq(const std::string& id) {
    return std::stoull(id.substr(id.find('-') + 1));
  }

  StatusGrid grid;
  std::unique_ptr<StatusFeed> feed;
  std::unique_ptr<WebServer> server;
  unsigned short port = 0;
};

// One raw request and what its answer must show; an empty contentType or bodyPart skips that
// check.
struct RequestCase {
  const char* name;
  std::string request;  // sent as it is
  int code;
  std::string contentType;  // "" when not checked
  std::string bodyPart;     // a part the body holds; "" when not checked
};

class WebServerRequests : public WebServerTest,
                          public ::testing::WithParamInterface<RequestCase> {};

// Besides code, type and body part, every answer is checked for the two security fields. Its body
// must either match content-length in size, or be empty for HEAD even when content-length is set.
TEST_P(WebServerRequests, AnswerAsExpected) {
  Start();
  const RequestCase& c = GetParam();
  test::HttpAnswer a = test::Exchange(port, c.request);
  EXPECT_EQ(a.code, c.code) << a.statusLine;
  // Every answer, refusals too, lets a page load only from this origin.
  EXPECT_EQ(a.headers["content-security-policy"], "default-src 'self'");
  EXPECT_EQ(a.headers["x-content-type-options"], "nosniff");
  if (!c.contentType.empty()) {
    EXPECT_EQ(a.headers["content-type"], c.contentType);
  }
  if (!c.bodyPart.empty()) {
    EXPECT_NE(a.body.find(c.bodyPart), std::string::npos) << a.body;
  }
  if (c.request.starts_with("HEAD")) {
    EXPECT_EQ(a.body, "");
  } else if (a.headers.contains("content-length")) {
    EXPECT_EQ(a.headers["content-length"], std::to_string(a.body.size()));
  }
}

// Connection: close asks the server to end the connection after one answer. The several-requests
// test shows that a request without it gets connection: keep-alive instead.
const std::string kHost = "Host: 127.0.0.1\r\nConnection: close\r\n";

// The last argument names each instance after RequestCase::name, so those names must stay unique
// and usable in a test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebServerRequests,
    ::testing::Values(
        RequestCase{"Page", "GET / HTTP/1.1\r\n" + kHost + "\r\n", 200, "text/html; charset=utf-8",
                    "<script src=\"/app.js\""},
        RequestCase{"PageByName", "GET /index.html HTTP/1.1\r\n" + kHost + "\r\n", 200,
                    "text/html; charset=utf-8", "<table"},
        RequestCase{"Script", "GET /app.js HTTP/1.1\r\n" + kHost + "\r\n", 200,
                    "text/javascript; charset=utf-8", "EventSource"},
        RequestCase{"Style", "GET /app.css HTTP/1.1\r\n" + kHost + "\r\n", 200,
                    "text/css; charset=utf-8", "table"},
        RequestCase{"State", "GET /api/state HTTP/1.1\r\n" + kHost + "\r\n", 200,
                    "application/json; charset=utf-8", "\"rows\""},
        RequestCase{"QueryIgnored", "GET /api/state?x=1 HTTP/1.1\r\n" + kHost + "\r\n", 200,
                    "application/json; charset=utf-8", "\"rows\""},
        RequestCase{"Unknown", "GET /etc/passwd HTTP/1.1\r\n" + kHost + "\r\n", 404, "", ""},
        RequestCase{"DotDot", "GET /../app.js HTTP/1.1\r\n" + kHost + "\r\n", 404, "", ""},
        RequestCase{"NoJournal", "GET /api/history HTTP/1.1\r\n" + kHost + "\r\n", 404, "",
                    "Ingen journal"},
        RequestCase{"Head", "HEAD / HTTP/1.1\r\n" + kHost + "\r\n", 200, "text/html; charset=utf-8",
                    ""},
        RequestCase{"Post", "POST /api/state HTTP/1.1\r\n" + kHost + "Content-Length: 2\r\n\r\n{}",
                    405, "", "Bare GET og HEAD"},
        RequestCase{"Delete", "DELETE / HTTP/1.1\r\n" + kHost + "\r\n", 405, "", ""},
        RequestCase{"LowerCaseGet", "get / HTTP/1.1\r\n" + kHost + "\r\n", 405, "", ""},
        RequestCase{"NoHost", "GET / HTTP/1.1\r\nConnection: close\r\n\r\n", 400, "", ""},
        RequestCase{"TwoHosts", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + kHost + "\r\n", 400, "",
                    ""},
        RequestCase{"ForeignHost", "GET /api/state HTTP/1.1\r\nHost: evil.example:50080\r\n\r\n",
                    421, "", "Ukjent vertsnavn"},
        RequestCase{"ForeignHostBeforeMethod", "POST / HTTP/1.1\r\nHost: evil.example\r\n\r\n", 421,
                    "", ""},
        RequestCase{"LocalhostHost",
                    "GET / HTTP/1.1\r\nHost: localhost:1\r\nConnection: close\r\n\r\n", 200, "",
                    ""},
        RequestCase{"NamedHost", "GET / HTTP/1.1\r\nHost: VERKSTED-PC\r\nConnection: close\r\n\r\n",
                    200, "", ""},
        RequestCase{"GetWithBody", "GET / HTTP/1.1\r\n" + kHost + "Content-Length: 3\r\n\r\nabc",
                    400, "", ""},
        RequestCase{"Chunked",
                    "GET / HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                    400, "", ""},
        RequestCase{"Garbage", "\x16\x03\x01 \xfc\x03\x03\r\n\r\n", 400, "", ""},
        RequestCase{"Http2", "GET / HTTP/2.0\r\n" + kHost + "\r\n", 505, "", ""},
        RequestCase{"LongTarget",
                    "GET /" + std::string(5000, 'a') + " HTTP/1.1\r\n" + kHost + "\r\n", 414, "",
                    ""},
        RequestCase{"HugeHeaders",
                    "GET / HTTP/1.1\r\n" + kHost + "X-Big: " + std::string(9000, 'b') + "\r\n\r\n",
                    431, "", ""},
        RequestCase{"ManyHeaders",
                    [] {
                      // ManyHeaders stays small in bytes: about 100 short fields against
                      // HugeHeaders' single 9000-byte one. Its 431 therefore comes from the number
                      // of fields, not their size.
                      std::string r = "GET / HTTP/1.1\r\n" + kHost;
                      for (int i = 0; i < 100; ++i)
                        r += "X-" + std::to_string(i) + ": 1\r\n";
                      return r + "\r\n";
                    }(),
                    431, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A HEAD announces the length that a GET of the same file sends, here for app.js. HEAD /events
// answers with the stream's type and carries no event in its body.
TEST_F(WebServerTest, HeadSendsTheFieldsWithoutTheBody) {
  Start();
  test::HttpAnswer get = test::Get(port, "/app.js");
  test::HttpAnswer head = test::Exchange(port, "HEAD /app.js HTTP/1.1\r\n" + kHost + "\r\n");
  EXPECT_EQ(head.code, 200);
  EXPECT_EQ(head.headers["content-length"], std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
  test::HttpAnswer events = test::Exchange(port, "HEAD /events HTTP/1.1\r\n" + kHost + "\r\n");
  EXPECT_EQ(events.code, 200);
  EXPECT_EQ(events.headers["content-type"], "text/event-stream; charset=utf-8");
  EXPECT_EQ(events.body, "");
}

TEST_F(WebServerTest, OneConnectionCarriesSeveralRequests) {
  Start();
  int fd = test::ConnectLoopback(port);
  ASSERT_GE(fd, 0);
  // Two requests in one write, the second closing the connection.
  const std::string two =
      "GET /app.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
      "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ::send(fd, two.data(), two.size(), MSG_NOSIGNAL);
  // ReadAll returns once the server closes, which the second request's Connection: close brings
  // about; without it the read would end only after ReadAll's timeout.
  std::string bytes = test::ReadAll(fd);
  ::close(fd);
  // Parsed as one answer, the first body holds its own bytes followed by the whole second answer.
  // Cutting at content-length leaves the second answer's status line at the front.
  test::HttpAnswer first = test::ParseAnswer(bytes);
  ASSERT_EQ(first.code, 200);
  EXPECT_EQ(first.headers["connection"], "keep-alive");
  const size_t length = std::stoul(first.headers["content-length"]);
  test::HttpAnswer second = test::ParseAnswer(first.body.substr(length));
  EXPECT_EQ(second.code, 200);
  EXPECT_EQ(second.headers["connection"], "close");
  EXPECT_TRUE(json::accept(second.body));
}

// With both timeouts at 300 ms, two connections are closed with no answer at all, which ReadAll
// sees as an empty string: one that sends nothing, and one that stops inside its request line.
TEST_F(WebServerTest, ASilentOrSlowClientIsLetGo) {
  WebServer::Options o;
  o.idleTimeoutMs = 300;
  o.requestTimeoutMs = 300;
  Start(3, o);
  int idle = test::ConnectLoopback(port);
  int half = test::ConnectLoopback(port);
  ::send(half, "GET / HT", 8, MSG_NOSIGNAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(test::ReadAll(idle, 5000), "");
  EXPECT_EQ(test::ReadAll(half, 5000), "");
  // The two reads run one after the other, each allowed 5 s. Finishing both in under 3 s shows
  // that the server closed them, not ReadAll's timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  ::close(idle);
  ::close(half);
}

// Needs no server, since FindWebResource reads the built-in files directly.
TEST_F(WebServerTest, PageTextsGoInAsTextOnly) {
  // The page's script sets every text from the server as text; no markup
  // is ever built from it, and the page holds no inline script or style
  // (which the Content-Security-Policy would block anyway).
  const WebResource* script = FindWebResource("/app.js");
  const WebResource* page = FindWebResource("/");
  ASSERT_NE(script, nullptr);
  ASSERT_NE(page, nullptr);
  for (const char* sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                           "eval(", "new Function", "setAttribute('on", ".src ="})
    EXPECT_EQ(script->body.find(sink), std::string_view::npos) << sink;
  EXPECT_NE(script->body.find("textContent"), std::string_view::npos);
  EXPECT_EQ(page->body.find("<script>"), std::string_view::npos);
  EXPECT_EQ(page->body.find("style="), std::string_view::npos);
  // The search for " on" also rules out any page text with a word starting with "on" after a
  // space. Likewise, "http" rules out any text that holds it, not only links.
  EXPECT_EQ(page->body.find(" on"), std::string_view::npos);   // no onload= and the like
  EXPECT_EQ(page->body.find("http"), std::string_view::npos);  // nothing from elsewhere
  EXPECT_EQ(FindWebResource("/index.html")->body, page->body);
}

TEST_F(WebServerTest, StateHoldsEveryRowAndHostileTextsAsText) {
  Start();
  // The text mixes markup, a double quote, a backslash, control byte 0x01, and three bytes above
  // 0x7F that AnsiToUtf8 turns into UTF-8, as the expected æøå shows.
  const std::string hostile = "<img src=x onerror=alert(1)>\"\\\x01 \xE6\xF8\xE5";
  // These changes come after Start, so they reach the feed through the grid's follower.
  grid.SetCell(2, StatusGrid::kFileName, hostile);
  grid.SetCell(2, StatusGrid::kStatus, "Mottar");
  grid.SetCell(3, StatusGrid::kCount, "1234");
  feed->AddLine(2, hostile);
  test::HttpAnswer a = test::Get(port, "/api/state");
  ASSERT_EQ(a.code, 200);
  EXPECT_EQ(a.headers["cache-control"], "no-store");
  // Escaped by the JSON library: the quote, the backslash and the control
  // character never appear raw.
  EXPECT_NE(a.body.find(R"(<img src=x onerror=alert(1)>\"\\\u0001 æøå)"), std::string::npos)
      << a.body;
  json state = json::parse(a.body);
  EXPECT_EQ(state["instance"], feed->Instance());
  EXPECT_EQ(state["seq"], feed->Seq());
  EXPECT_EQ(state["headings"][0], "Maskin");
  // Three rows for the three machines that Start makes by default; machine m sits at index m - 1,
  // with its number in the machine field.
  ASSERT_EQ(state["rows"].size(), 3u);
  // keys[c] is the JSON key for grid column c, so this list follows the grid's column order.
  const char* keys[] = {"name", "file", "status", "message", "count"};
  for (int m = 1; m <= 3; ++m) {
    const json& row = state["rows"][static_cast<size_t>(m) - 1];
    EXPECT_EQ(row["machine"], m);
    for (int c = 0; c < StatusGrid::kColumns; ++c)
      EXPECT_EQ(row[keys[c]], AnsiToUtf8(grid.Cell(m, c))) << m << " " << keys[c];
  }
  ASSERT_EQ(state["log"].size(), 1u);
  // The log line carries the machine's name as set by Start, not its number.
  EXPECT_EQ(state["log"][0]["name"], "M2");
  EXPECT_EQ(state["log"][0]["text"], AnsiToUtf8(hostile));
}

TEST_F(WebServerTest, EventsStartWithASnapshotAndFollowEachChange) {
  Start();
  test::SseClient client(port);
  EXPECT_EQ(client.Head().code, 200);
  EXPECT_EQ(client.Head().headers.at("content-type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(client.Head().headers.at("content-security-policy"), "default-src 'self'");
  // The first event is a snapshot of all rows, whose id is the feed's instance, a dash, and a
  // sequence number.
  auto first = client.Next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->type, "snapshot");
  EXPECT_EQ(json::parse(first->data)["rows"].size(), 3u);
  EXPECT_TRUE(first->id.starts_with(feed->Instance() + "-"));
  unsigned long long last = Seq(first->id);
  // Three changes in a row, a line between two cell changes, must arrive as three events in that
  // order with rising ids.
  grid.SetCell(1, StatusGrid::kStatus, "Sender");
  feed->AddLine(1, "Fil sendt til CNC: O1");
  grid.SetCell(3, StatusGrid::kMessage, "Ferdig");
  std::vector<test::SseClient::Event> events;
  for (int i = 0; i < 3; ++i) {
    auto e = client.Next();
    ASSERT_TRUE(e);
    events.push_back(*e);
    EXPECT_GT(Seq(e->id), last) << "ids rise";
    last = Seq(e->id);
  }
  EXPECT_EQ(events[0].type, "row");
  EXPECT_EQ(json::parse(events[0].data)["status"], "Sender");
  EXPECT_EQ(events[1].type, "log");
  EXPECT_EQ(json::parse(events[1].data)["text"], "Fil sendt til CNC: O1");
  EXPECT_EQ(events[2].type, "row");
  EXPECT_EQ(json::parse(events[2].data)["machine"], 3);
}

TEST_F(WebServerTest, AClientThatComesBackResumesWithoutLossOrDoubles) {
  StatusFeed::Options fo;
  fo.ringLines = 8;
  // A ring of eight lines is ample for the four lines added while the client is away, so the
  // resume needs no snapshot.
  Start(3, {}, fo);
  std::string seen;
  {
    // Lives in a block, so the client disconnects when the block ends, keeping only the snapshot's
    // id.
    test::SseClient client(port);
    auto snapshot = client.Next();
    ASSERT_TRUE(snapshot);
    seen = snapshot->id;
  }
  // While it is away: many changes to two machines and some lines.
  for (int i = 0; i < 40; ++i) {
    grid.SetCell(1, StatusGrid::kStatus, "Status " + std::to_string(i));
    grid.SetCell(2, StatusGrid::kMessage, "Melding " + std::to_string(i));
    if (i % 10 == 0) feed->AddLine(1, "linje " + std::to_string(i));
  }
  // Comes back with the snapshot's id as the last id it saw.
  test::SseClient back(port, seen);
  // Each changed machine once, in its latest state, and every line once, in
  // the order of their ids.
  std::vector<test::SseClient::Event> events;
  // Next(500) gives nothing once 500 ms pass without an event, which ends the loop; heartbeats are
  // dropped because how many arrive depends on timing.
  while (auto e = back.Next(500))
    if (e->type != "heartbeat") events.push_back(*e);
  std::vector<std::string> got;
  unsigned long long last = Seq(seen);
  for (const auto& e : events) {
    EXPECT_GT(Seq(e.id), last);
    last = Seq(e.id);
    json d = json::parse(e.data);
    if (e.type == "row")
      got.push_back("row " + std::to_string(d["machine"].get<int>()) + " " +
                    d["status"].get<std::string>() + d["message"].get<std::string>());
    else
      got.push_back(e.type + " " + (e.type == "log" ? d["text"].get<std::string>() : ""));
  }
  // The lines come first, each on its own, then one row per machine, merged to its latest state.
  // Row 1's message and row 2's status are empty, so "Status 39" and "Melding 39" stand alone.
  EXPECT_EQ(got, (std::vector<std::string>{"log linje 0", "log linje 10", "log linje 20",
                                           "log linje 30", "row 1 Status 39", "row 2 Melding 39"}));
  // Back again from the id of the second line: only what came after it.
  const std::string middle = events[1].id;
  // Added before the reconnect, so its id is newer than the rows' ids and it comes last.
  feed->AddLine(3, "linje etter");
  test::SseClient again(port, middle);
  std::vector<std::string> types;
  while (auto e = again.Next(500))
    types.push_back(
        e->type + (e->type == "log" ? " " + json::parse(e->data)["text"].get<std::string>() : ""));
  EXPECT_EQ(types, (std::vector<std::string>{"log linje 20", "log linje 30", "row", "row",
                                             "log linje etter"}));
}

TEST_F(WebServerTest, AnIdTheRingNoLongerCoversGetsAFreshSnapshot) {
  StatusFeed::Options fo;
  fo.ringLines = 4;
  Start(3, {}, fo);
  std::string seen;
  {
    test::SseClient client(port);
    seen = client.Next()->id;
  }
  for (int i = 1; i <= 10; ++i)
    feed->AddLine(1, "linje " + std::to_string(i));
  StatusFeed other;
  // An uncovered id, an id made by another StatusFeed, a malformed id, and one past the current
  // sequence all get the same fresh snapshot, whose id holds the current sequence.
  for (const std::string& id :
       {seen, other.EventId(3), std::string("tull"), feed->EventId(feed->Seq() + 100)}) {
    test::SseClient back(port, id);
    auto e = back.Next();
    ASSERT_TRUE(e) << id;
    EXPECT_EQ(e->type, "snapshot") << id;
    json s = json::parse(e->data);
    ASSERT_EQ(s["log"].size(), 4u);
    EXPECT_EQ(s["log"][0]["text"], "linje 7");
    EXPECT_EQ(Seq(e->id), feed->Seq());
  }
}

TEST_F(WebServerTest, AQuietStreamSendsHeartbeats) {
  WebServer::Options o;
  // At one heartbeat every 200 ms, three take at least 600 ms nominally; the 550 ms bound leaves
  // room for timing.
  o.stream.heartbeat = 200ms;
  Start(3, o);
  test::SseClient client(port);
  ASSERT_TRUE(client.Next());  // the snapshot
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    auto e = client.Next(2000);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, "heartbeat");
    EXPECT_EQ(e->id, "");  // keeps the id of the last change
    // Each heartbeat reports the feed's current sequence.
    EXPECT_EQ(json::parse(e->data)["seq"], feed->Seq());
  }
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 2s);
}

// What a client knows after reading until it has been quiet for quietMs:
// each machine's message, and machine 1's status.
struct Seen {
  std::map<int, std::string> messages;
  std::string status1;
};
// Snapshots and row events both overwrite per machine, so the result holds the last value each
// machine had in what the client read; other event types are skipped.
Seen Follow(test::SseClient& client, int quietMs) {
  Seen seen;
  auto take = [&](const json& row) {
    seen.messages[row["machine"].get<int>()] = row["message"].get<std::string>();
    // status1 follows machine 1 only.
    if (row["machine"] == 1) seen.status1 = row["status"];
  };
  while (auto e = client.Next(quietMs)) {
    if (e->type == "snapshot") {
      // Parsed into a name of its own: a range over a member of the
      // temporary would outlive the temporary.
      const json snapshot = json::parse(e->data);
      for (const json& row : snapshot["rows"])
        take(row);
    } else if (e->type == "row") {
      take(json::parse(e->data));
    }
  }
  return seen;
}

TEST_F(WebServerTest, AStalledClientHoldsNoBacklogAndOthersStayCurrent) {
  constexpr int kMachines = 100;
  constexpr int kRounds = 200;
  Start(kMachines);
  test::SseClient stalled(port, std::nullopt, 4096);  // reads nothing until the end
  test::SseClient current(port);
  // Every machine's message changes kRounds times, about 1 kB each time:
  // some 20 MB of changes in all, while one client reads along.
  Seen currentSaw;
  // The reader stops after 2 s without events, so it ends 2 s after the last change, once it has
  // caught up.
  std::thread reader([&] { currentSaw = Follow(current, 2000); });
  const std::string filler(1000, 'x');
  // Sums the message texts: 200 rounds of 100 texts, each 1002 to 1004 bytes, about 20.06 million
  // in all.
  long long changeBytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    for (int m = 1; m <= kMachines; ++m) {
      const std::string text = std::to_string(round) + " " + filler;
      grid.SetCell(m, StatusGrid::kMessage, text);
      changeBytes += static_cast<long long>(text.size());
    }
    std::this_thread::sleep_for(2ms);  // a second or so of changes
  }
  // A last change to machine 1 marks the end, and both clients must see it.
  grid.SetCell(1, StatusGrid::kStatus, "Slutt");
  reader.join();
  // "199 " followed by the filler.
  const std::string final = std::to_string(kRounds - 1) + " " + filler;
  // The reading client is current while the other still reads nothing.
  EXPECT_EQ(currentSaw.status1, "Slutt");
  for (int m = 1; m <= kMachines; ++m)
    EXPECT_EQ(currentSaw.messages[m], final) << m;
  // What the server held for a client at once stayed near one merged state
  // of all rows, however much changed.
  EXPECT_LT(server->LargestStreamWrite(), kMachines * (filler.size() + 300));
  // The stalled client, once it reads, gets the latest state rather than
  // every change: far fewer bytes than changed.
  Seen stalledSaw = Follow(stalled, 1000);
  EXPECT_EQ(stalledSaw.status1, "Slutt");
  for (int m = 1; m <= kMachines; ++m)
    EXPECT_EQ(stalledSaw.messages[m], final) << m;
  // Half of changeBytes is about 10 MB; a client sent every change would read more than
  // changeBytes.
  EXPECT_LT(stalled.BytesRead(), changeBytes / 2);
}

// Builds its own server without Start, with room for one connection and no host names or grid
// follower; TearDown still stops it through server.
TEST_F(WebServerTest, ClientsPastTheCapAreTurnedAwayWithAnAnswer) {
  feed = std::make_unique<StatusFeed>();
  feed->Reset(grid, 1);
  WebServerSettings s;
  s.port = 0;
  s.maxConnections = 1;
  server = std::make_unique<WebServer>(s, *feed);
  std::string error;
  ASSERT_TRUE(server->Start(error)) << error;
  port = server->Port();
  // holder takes the one connection and keeps it with its event stream.
  test::SseClient holder(port);
  ASSERT_TRUE(holder.Next());
  int fd = test::ConnectLoopback(port);
  // The refused client sends nothing, so the 503 comes from the server without waiting for a
  // request.
  test::HttpAnswer refused = test::ParseAnswer(test::ReadAll(fd));
  ::close(fd);
  EXPECT_EQ(refused.code, 503);
}

}  // namespace
}  // namespace tavo
