// Baud-rate detection against a simulated line whose far end punches at a
// rate the detection does not know: the rates tried, the rate found, the
// high-bit flag, and the questions that write the port section.

#include "engine/baud_detection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/config.h"
#include "core/ini_file.h"
#include "platform/sim_line.h"
#include "support/ini_fixture.h"
#include "support/scripted_operator.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh pair of simulated lines: the machine punches on end b while the detection
// reads end a, and the `detected` flag links the detection's events to the machine thread so the
// high bit starts only after detection.
class BaudDetectionTest : public test::IniFixture {
 protected:
  void SetUp() override {
    // The counter gives every SetUp its own line names, including the second SetUp inside the
    // high-bit round.
    static int serial = 0;
    name = "baud-" + std::to_string(++serial);
    pair = SimLine::CreatePair(name, name + "-machine");
    ASSERT_NE(pair, nullptr);
    // The simulated line models a baud mismatch between its two ends, which is what the detection
    // has to notice.
    pair->SetBaudMismatch(true);
  }
  void TearDown() override {
    // The flag must be set before the join, because the machine loop ends only when it sees it.
    stopMachine = true;
    if (machine.joinable()) machine.join();
    // Both names are unregistered so a later SetUp can register a pair again.
    SimLine::Unregister(name);
    SimLine::Unregister(name + "-machine");
  }
  // The machine punches text at baud until told to stop; after Detektert
  // it punches bytes with bit 7 set when highBit is on.
  void Punch(int baud, bool highBit) {
    // The pacing and end b's settings both follow `baud`, so the machine really sends at that
    // rate.
    pair->SetPacing(baud);
    LineSettings s;
    s.baud = baud;
    pair->b()->Apply(s);
    machine = std::thread([this, highBit] {
      const std::string text = "%\r\nO1234 (FRES)\r\nG0 X10. Y-5.25\r\nG1 Z-2. F300\r\nM30\r\n";
      for (size_t i = 0; !stopMachine; ++i) {
        unsigned char b = static_cast<unsigned char>(text[i % text.size()]);
        // Before Detektert the machine sends 7-bit text, so bit 7 turns up only in bytes read
        // after detection.
        if (highBit && detected) b |= 0x80;
        // The 100 ms timeout keeps a blocked write from holding the loop away from `stopMachine`
        // for long.
        pair->b()->Write(&b, 1, 100ms);
      }
    });
  }
  std::string name;
  std::shared_ptr<SimLine> pair;
  std::thread machine;
  std::atomic<bool> stopMachine{false}, detected{false};
};

TEST_F(BaudDetectionTest, AMachineAt2400IsFoundAfterTheFasterRates) {
  for (bool highBit : {false, true}) {
    SCOPED_TRACE(highBit ? "bytes with bit 7" : "7-bit text");
    // TearDown joins the old machine and frees the names; the flags are reset before SetUp because
    // Punch's thread reads them.
    if (highBit) {  // a fresh line and machine
      TearDown();
      stopMachine = false;
      detected = false;
      SetUp();
    }
    Punch(2400, highBit);
    std::vector<std::string> rates, phases;
    // Starting at -1 requires the first count to be 0 and each later count to be one more than the
    // last.
    long lastCount = -1;
    int afterDetection = 0;
    bool badAfterDetection = false;
    std::atomic<bool> stop{false};
    BaudDetection::Events events;
    events.rate = [&](const std::string& r) { rates.push_back(r); };
    events.phase = [&](const std::string& p) {
      phases.push_back(p);
      if (p == "Detektert") detected = true;
    };
    events.byte = [&](unsigned char b, bool bad) {
      EXPECT_LT(b, 0x80) << "bit 7 is not shown";
      if (!detected) return;
      badAfterDetection = badAfterDetection || bad;
      // Thirty bytes after detection stop the run, so the last two phases are Detektert and then
      // Avsluttet.
      if (++afterDetection == 30) stop = true;
    };
    events.count = [&](long n) {
      EXPECT_EQ(n, lastCount + 1);
      lastCount = n;
    };
    BaudDetection::Options options;
    options.readTimeout = 200ms;
    BaudDetection::Result r = BaudDetection::Run(*pair->a(), options, events, stop);
    EXPECT_TRUE(r.detected);
    EXPECT_EQ(r.baud, 2400);
    EXPECT_EQ(r.highBit, highBit);
    EXPECT_FALSE(badAfterDetection);
    // The rates halve from 19200 down to the machine's 2400, four tries in all.
    EXPECT_EQ(rates,
              (std::vector<std::string>{"Baud: 19200", "Baud: 9600", "Baud: 4800", "Baud: 2400"}));
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases[0], "Synkroniserer");
    EXPECT_EQ(phases[phases.size() - 2], "Detektert");
    EXPECT_EQ(phases.back(), "Avsluttet");
  }
}

// A machine at 19200 is above maxBaud 4800, so the tries go 4800, 2400, then wrap back to 4800;
// the fifth rate event stops the run.
TEST_F(BaudDetectionTest, ARateBelowMinWrapsToMaks) {
  // A machine faster than Maks is never found; the rates go round.
  Punch(19200, false);
  std::vector<std::string> rates;
  std::atomic<bool> stop{false};
  BaudDetection::Events events;
  events.rate = [&](const std::string& r) {
    rates.push_back(r);
    if (rates.size() == 5) stop = true;
  };
  BaudDetection::Options options;
  options.minBaud = 2400;
  options.maxBaud = 4800;
  options.readTimeout = 200ms;
  // Fewer sync and check bytes shorten each try.
  options.syncBytes = options.checkBytes = 20;
  BaudDetection::Result r = BaudDetection::Run(*pair->a(), options, events, stop);
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(rates, (std::vector<std::string>{"Baud: 4800", "Baud: 2400", "Baud: 4800", "Baud: 2400",
                                             "Baud: 4800"}));
}

// Nothing punches on this line, so the detection only synchronises until `stop` is set.
TEST_F(BaudDetectionTest, ASilentLineWaitsUntilStopped) {
  std::vector<std::string> phases;
  std::atomic<bool> stop{false};
  BaudDetection::Events events;
  events.phase = [&](const std::string& p) { phases.push_back(p); };
  BaudDetection::Options options;
  options.readTimeout = 20ms;
  // The 20 ms read timeout lets Run notice the stop set after 150 ms.
  std::thread stopper([&] {
    std::this_thread::sleep_for(150ms);
    stop = true;
  });
  BaudDetection::Result r = BaudDetection::Run(*pair->a(), options, events, stop);
  stopper.join();
  EXPECT_FALSE(r.detected);
  EXPECT_EQ(phases, (std::vector<std::string>{"Synkroniserer", "Avsluttet"}));
}

TEST_F(BaudDetectionTest, TheQuestionsWriteThePortSection) {
  // With 8 bits an accepted code writes Bit=8 and Paritet=N; with 9 bits it writes Bit=8 and
  // Paritet=E; a declined question writes nothing for its key.
  struct Case {
    const char* what;
    BaudDetection::Result result;
    int bits;
    std::vector<bool> answers;
    std::vector<std::string> questions;
    std::string section;  // the port section afterwards
  } cases[] = {
      {"ASCII, all yes",
       {true, 2400, false},
       8,
       {true, true, true},
       {"Sette baud-rate til 2400?", "Sette kode til Ascii?", "Sette stoppbit til 1?"},
       "Baud=2400\r\nKode=ASCII\r\nBit=8\r\nParitet=N\r\nStoppBit=1\r\n"},
      {"ISO with 9 bits",
       {true, 4800, true},
       9,
       {false, true, false},
       {"Sette baud-rate til 4800?", "Sette kode til ISO?", "Sette stoppbit til 1?"},
       "Kode=ISO\r\nBit=8\r\nParitet=E\r\n"},
      {"nothing detected: no questions", {false, 0, false}, 8, {}, {}, ""},
  };
  for (const auto& c : cases) {
    // Each case starts from an ini file with only the [Program] section, so COM3 holds just what
    // this case's answers wrote.
    UseIni("[Program]\r\n");
    test::ScriptedOperator op;
    // The answers are used in the order the questions come: rate, then code, then stop bit.
    for (bool yes : c.answers)
      yes ? op.AnswerYes() : op.AnswerNo();
    BaudDetection::Options options;
    options.bits = c.bits;
    BaudDetection::OfferSettings(op, "COM3", options, c.result);
    std::vector<std::string> asked;
    for (const test::Box& b : op.boxes()) {
      EXPECT_EQ(b.caption, "COM3") << c.what;
      asked.push_back(b.text);
    }
    EXPECT_EQ(asked, c.questions) << c.what;
    std::vector<std::pair<std::string, std::string>> pairs;
    IniFile::ReadSection(Conf().iniFileName, "COM3", pairs);
    std::string section;
    for (const auto& [k, v] : pairs)
      section += k + "=" + v + "\r\n";
    EXPECT_EQ(section, c.section) << c.what;
  }
}

TEST_F(BaudDetectionTest, TheLineSettingsFollowTheTestConditions) {
  // A test condition of 9 bits maps to 8 data bits with even parity, while 7 and 8 bits have no
  // parity; stop bits pass through unchanged.
  struct Case {
    int bits, stop;
    int dataBits;
    char parity;
    int stopBits;
  } cases[] = {{7, 1, 7, 'N', 1}, {8, 2, 8, 'N', 2}, {9, 1, 8, 'E', 1}};
  for (const auto& c : cases) {
    BaudDetection::Options o;
    o.bits = c.bits;
    o.stopBits = c.stop;
    LineSettings s = BaudDetection::LineFor(o, 1200);
    EXPECT_EQ(s.baud, 1200);
    EXPECT_EQ(s.dataBits, c.dataBits);
    EXPECT_EQ(s.parity, c.parity);
    EXPECT_EQ(s.stopBits, c.stopBits);
  }
}

}  // namespace
}  // namespace tavo
