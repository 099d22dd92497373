// The Bilz station layer against tavo-sim's Bilz station over a
// pseudo-terminal: each data-block layout written to the chip and read back
// into the same records, the chip's bytes as the station keeps them, the
// reaction telegram, a missing chip, a NAKed block and a silent station.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "channel_fixture.h"
#include "channels/line/port_line_io.h"
#include "links/bilz_station.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ReadFileBytes;
using ComChannel = test::ScriptChannelOf<LineChannel>;

class BilzSimStation : public test::ChannelFixture {
 protected:
  void SetUp() override {
    if (test::SimBinary().empty()) GTEST_SKIP() << "TAVO_SIM_BIN is not set";
    ChannelFixture::SetUp();
    link = dir / "ttyBILZ";
    chipFile = dir / "chip.bin";
    Waits(1000);
  }
  // How long the PC waits for a byte (a second, so a busy machine does not
  // make the station late; less where the station is meant to stay quiet).
  void Waits(int ms) {
    WriteIni("[COM7]\r\nEnhet=" + link + "\r\nTimeMultiplier=" + std::to_string(ms / 5) +
             "\r\nTimeOut=5\r\n");
  }
  // Starts the station on the linked terminal; it ends after 1 s of quiet
  // (2 s before the first request).
  void StartStation(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"--pty",  link,     "--timeout", "2",   "bilz",
                                     "--chip", chipFile, "--idle",    "1000"};
    args.insert(args.end(), options.begin(), options.end());
    sim = std::make_unique<test::BackgroundProcess>(
        test::SimBinary(), args, std::map<std::string, std::string>{}, dir / "sim.log");
    ASSERT_TRUE(sim->WaitForOutput("klar", 5s)) << sim->Output();
  }
  // The station's exit code; its output goes into the test's log when it
  // did not end well.
  int StopStation() {
    int code = sim->Wait(15s);
    if (code != 0) ADD_FAILURE() << "tavo-sim: " << sim->Output();
    sim.reset();
    return code;
  }
  void OnStation(BilzFormat format, const std::function<void(BilzStation&)>& fn) {
    Run<LineChannel>(1, [&](ComChannel& ch) {
      PortLineIo line(ch.Ports(), "COM7", PortLineIo::Opening::kRaw);
      BilzStation station(line, line);
      station.format = format;
      fn(station);
    });
  }

  std::string link, chipFile;
  std::unique_ptr<test::BackgroundProcess> sim;
};

MillToolRecord Tool() {
  MillToolRecord t;
  t.number = 4711;
  t.length = 123.456;
  t.radius = 6.25;
  t.length2 = 98.5;
  t.radius2 = 0.4;
  return t;
}

MillNominalRecord Nominal() {
  MillNominalRecord n;
  n.number = 4711;
  n.name = "FRESER D12 \xC6\xD8\xC5";
  n.n1 = 0.8;
  n.n2 = 1.2;
  n.lifeTime = 45;
  n.flag116 = 1;
  n.flag117 = 0;
  n.flag120 = 1;
  n.flag123 = 0;
  return n;
}

TEST_F(BilzSimStation, EachLayoutWrittenAndReadBack) {
  const BilzFormat formats[] = {BilzFormat::kM1942, BilzFormat::kXcase, BilzFormat::kMsupv,
                                BilzFormat::kM5081, BilzFormat::kM5101};
  for (BilzFormat format : formats) {
    SCOPED_TRACE(BilzFormatName(format));
    std::remove(chipFile.c_str());
    StartStation({});
    ASSERT_FALSE(HasFatalFailure());
    bool wrote = false, named = false, read = false;
    int writeStatus = -1, nameStatus = -1, readStatus = -1;
    std::string error;
    BilzChipData back;
    OnStation(format, [&](BilzStation& s) {
      wrote = s.WriteTool('0', Tool(), Nominal(), 7, 1, writeStatus, error);
      named = s.WriteTool('1', Tool(), Nominal(), 7, 1, nameStatus, error);
      read = s.ReadTool('0', back, readStatus, error);
    });
    EXPECT_EQ(StopStation(), 0);
    ASSERT_TRUE(wrote && named && read) << wrote << named << read << " " << error;
    EXPECT_EQ(writeStatus, 0);
    EXPECT_EQ(nameStatus, 0);
    EXPECT_EQ(readStatus, 0);

    // The chip holds the layout's text and the name, blank-padded.
    std::string text, err;
    ASSERT_TRUE(BilzChipText(format, Tool(), Nominal(), 7, 1, text, err));
    std::string block0 = text + std::string(64 - text.size(), ' ');
    std::string block1 = Nominal().name + std::string(62 - Nominal().name.size(), ' ');
    EXPECT_EQ(ReadFileBytes(chipFile), block0 + block1);

    // What came back is what the layout keeps.
    EXPECT_EQ(back.tool.number, 4711);
    BilzChipData expected = BilzChipTextToRecords(format, block0);
    EXPECT_EQ(back.count, expected.count);
    EXPECT_DOUBLE_EQ(back.tool.length, expected.tool.length);
    EXPECT_DOUBLE_EQ(back.tool.radius2, expected.tool.radius2);
    EXPECT_DOUBLE_EQ(back.nominal.n2, expected.nominal.n2);
    EXPECT_EQ(back.nominal.lifeTime, expected.nominal.lifeTime);
    if (format != BilzFormat::kM1942) {
      EXPECT_DOUBLE_EQ(back.tool.length, 123.456);
      EXPECT_DOUBLE_EQ(back.tool.radius2, 0.4);
    }
  }
}

TEST_F(BilzSimStation, StationBehaviours) {
  const std::string chip = std::string("004711") + std::string(58, ' ') + std::string(62, ' ');
  struct Case {
    const char* what;
    std::vector<std::string> options;
    bool ok;
    int status;
    long number;
    std::string error;
  } cases[] = {
      {"plain read", {}, true, 0, 4711, ""},
      {"answer announced by the reaction telegram", {"--react"}, true, 0, 4711, ""},
      {"no chip", {"--no-chip"}, true, 46, 0, ""},
      {"a status once", {"--status", "48"}, true, 48, 0, ""},
      {"first block NAKed, sent again", {"--nak", "1"}, true, 0, 4711, ""},
      {"silent station", {"--silent"}, false, 0, 0, "Ingen svar p\xE5 STX"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("chip.bin", chip);
    Waits(c.options == std::vector<std::string>{"--silent"} ? 250 : 1000);
    StartStation(c.options);
    ASSERT_FALSE(HasFatalFailure());
    bool ok = false;
    int status = -1;
    long number = -1;
    std::string error;
    OnStation(BilzFormat::kXcase, [&](BilzStation& s) {
      BilzChipData data;
      ok = s.ReadTool('0', data, status, error);
      number = data.tool.number;
    });
    EXPECT_EQ(StopStation(), 0);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tavo
