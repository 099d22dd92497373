// ELB grinding machines: the float format, telegram frames and report
// fields on tables, and the channel sending a report to a partner that
// plays the control on a simulated line.

#include "protocols/grinding/elb.h"

#include <cmath>
#include <thread>

#include "core/host_fs.h"
#include "links/frame_3964r.h"
#include "platform/sim_line.h"
#include "protocols/grinding/elb_codec.h"
#include "protocols/protocol_fixture.h"
#include "support/scripted_peer.h"

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ScriptedPeer;

// Each value is cut to a char, so byte values above 0x7F can be written as plain ints.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b)
    s.push_back(static_cast<char>(v));
  return s;
}

// Several properties show without reading the bytes. A negative value never shares its positive's
// pattern. Zero, 0.00005, -0.00005 and 0.0001 all give one and the same four bytes. Values past
// ldexp(1, 127) take that value's pattern for their sign.
TEST(ElbCodec, FloatFormat) {
  struct Case {
    double x;
    std::string bytes;
  } cases[] = {
      {1.5, Bytes({0x01, 0x60, 0x00, 0x00})},
      {-1.5, Bytes({0x01, 0x9F, 0xFF, 0xFF})},
      {1.0, Bytes({0x01, 0x40, 0x00, 0x00})},
      {0.75, Bytes({0x00, 0x60, 0x00, 0x00})},
      {10.0, Bytes({0x04, 0x50, 0x00, 0x00})},
      {-2.0, Bytes({0x02, 0xBF, 0xFF, 0xFF})},
      {0.5, Bytes({0xFF, 0x7F, 0xFF, 0xFF})},
      {0.25, Bytes({0xFE, 0x7F, 0xFF, 0xFF})},
      {-0.5, Bytes({0xFF, 0x80, 0x00, 0x00})},
      {0.0, Bytes({0xF3, 0x68, 0xDB, 0x8B})},
      {0.00005, Bytes({0xF3, 0x68, 0xDB, 0x8B})},
      {-0.00005, Bytes({0xF3, 0x68, 0xDB, 0x8B})},
      {0.0001, Bytes({0xF3, 0x68, 0xDB, 0x8B})},
      // Just below and at the end of the exponent's range; beyond it the
      // largest value of the sign, never a wrapped exponent.
      {std::ldexp(0.75, 127), Bytes({0x7F, 0x60, 0x00, 0x00})},
      {std::ldexp(1.0, 127), Bytes({0x7F, 0x7F, 0xFF, 0xFF})},
      {1e300, Bytes({0x7F, 0x7F, 0xFF, 0xFF})},
      {-1e300, Bytes({0x7F, 0x80, 0x00, 0x00})},
  };
  for (const auto& c : cases) {
    // ElbFloat returns a byte container, which is turned into a string so a failure prints both
    // sides.
    auto b = ElbFloat(c.x);
    EXPECT_EQ(std::string(b.begin(), b.end()), c.bytes) << c.x;
  }
}

// Start and end data are both 32 bytes long. The start data is 24 zero bytes followed by
// 0,3,0,0,0,1,0,1. The end data puts the material, padded with spaces to ten characters, before 14
// zero bytes, and its last byte is 2 where the start data's is 1.
TEST(ElbCodec, TelegramsOfAReport) {
  std::string start = ElbStartData(3, 1);
  EXPECT_EQ(start, std::string(24, '\0') + Bytes({0, 3, 0, 0, 0, 1, 0, 1}));
  // The telegram is a 12-byte fixed head, then the data unchanged, then DLE ETX.
  std::string line = ElbTelegram(start);
  EXPECT_EQ(line.substr(0, 12),
            Bytes({0x00, 0x00, 0x41, 0x44, 0x22, 0x01, 0x00, 0x11, 0x06, 0x07, 0x00, 0x20}));
  EXPECT_EQ(line.substr(12), start + "\x10\x03");
  EXPECT_EQ(ElbEndData(3, 1, "AB12"),
            "AB12      " + std::string(14, '\0') + Bytes({0, 3, 0, 0, 0, 1, 0, 2}));
  // A material longer than ten characters is cut to its first ten.
  EXPECT_EQ(ElbEndData(2, 2, "123456789012").substr(0, 10), "1234567890");
}

// The reader keeps the first value it meets for each field. Material is taken up to the slash and
// stage after "Stage". A Side line counts only after the material line, so Side 9 is ignored and
// Side 2 wins over Side 5. The later "Opr. OTHER" does not replace the first operator.
TEST(ElbCodec, ReportFields) {
  ElbReportHeadReader reader;
  for (const char* l : {"Opr. HANSEN  dato", "Side 9 (before the material: not this one)",
                        "Matr.no. 4711/2  Stage 3", "xx", "Side 2", "Side 5", "Opr. OTHER"})
    reader.Line(l);
  EXPECT_EQ(reader.Head().operatorName, "HANSEN");
  EXPECT_EQ(reader.Head().material, "4711");
  EXPECT_EQ(reader.Head().stage, 3);
  EXPECT_EQ(reader.Head().side, 2);

  ElbReportHeadReader bad;
  // A stage that is not a number leaves stage at 0.
  bad.Line("Matr.no. X Stage three");
  EXPECT_EQ(bad.Head().stage, 0);

  // Five values are read after the label. A token that is not a plain decimal number ("abc",
  // "1,5", "inf", "nan", or the overflowing "1e999") counts as 0 in its place. Missing values are
  // 0, and "short" yields all zeros.
  struct Case {
    const char* line;
    std::array<double, 5> values;
  } cases[] = {
      {"M1     1.5 -2 0.25 10 0.75", {1.5, -2, 0.25, 10, 0.75}},
      {"M1     1.5 abc 3", {1.5, 0, 3, 0, 0}},
      {"short", {0, 0, 0, 0, 0}},
      {"M1     1,5 inf nan 1e999 4", {0, 0, 0, 0, 4}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ElbMeasurement(c.line), c.values) << c.line;
}

class Elb : public test::LineChannelFixture<ElbChannel> {
 protected:
  // portKeys go into the COM3 section, ahead of TimeMultiplier and TimeOut.
  void Configure(const std::string& machineKeys, const std::string& portKeys = "") {
    WriteIni("[Program]\r\nTemp=D:\\TEMP\\\r\n[Maskin1]\r\nProtokoll=ELB\r\nKatalog=D:\\NC\\\r\n" +
             machineKeys + "[COM3]\r\nEnhet=sim:" + lineName + "\r\n" + portKeys +
             "TimeMultiplier=50\r\nTimeOut=4\r\n");
  }
  void Start() { StartAs(); }
  // resultCode is set back to pending along with sendRequest, so the waits for kResultDone can
  // only match this run's own result.
  void Request() {
    OnUi([&] {
      records[1].sendRequest = true;
      records[1].resultCode = kResultPending;
    });
  }
  // The control takes a telegram and acknowledges it.
  static void TakeTelegram(ScriptedPeer& peer, const std::string& telegram) {
    // The block is DLE-doubled and given its check byte. After acknowledging it, the control opens
    // an exchange of its own and sends kElbAck plus a check byte, which the PC must acknowledge in
    // turn.
    std::string block = DoubleDle3964R(telegram);
    block.push_back(static_cast<char>(BlockCheck3964R(block)));
    std::string ack = kElbAck;
    ack.push_back(static_cast<char>(BlockCheck3964R(ack)));
    peer.Expect("\x02").Send("\x10").Expect(block).Send("\x10");
    peer.Send("\x02").Expect("\x10").Send(ack).Expect("\x10");
  }
};

// This report is stage 3, side 1, material AB12, with two measurement lines; the '#' lines carry
// no values.
const char kReport[] =
    "ELB measurement  Opr. HANSEN\r\n"
    "Matr.no. AB12/7  Stage 3\r\n"
    "Side 1\r\n"
    "# point 1\r\n"
    "P1     1.5 -2 0.5 0 10\r\n"
    "# point 2\r\n"
    "P2     0.75 1 1 1 1\r\n";

// The encodings are joined, so one measurement line of five values becomes one 20-byte data
// telegram.
std::string Floats(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    auto b = ElbFloat(v);
    out.append(b.begin(), b.end());
  }
  return out;
}

// A report goes out as a start telegram, then one telegram per measurement line, then an end
// telegram carrying the material, and the control acknowledges each one. The message column then
// joins stage, side, operator and material.
TEST_F(Elb, SendsAReportOnRequest) {
  Configure("");
  dir.Write("d/NC/ActData.Dat", kReport);
  Start();
  // At start the report's file name is shown in upper case.
  EXPECT_EQ(Cell(StatusGrid::kFileName), "ACTDATA.DAT");
  ScriptedPeer peer(pair->b());
  TakeTelegram(peer, ElbTelegram(ElbStartData(3, 1)));
  TakeTelegram(peer, ElbTelegram(Floats({1.5, -2, 0.5, 0, 10})));
  TakeTelegram(peer, ElbTelegram(Floats({0.75, 1, 1, 1, 1})));
  TakeTelegram(peer, ElbTelegram(ElbEndData(3, 1, "AB12")));
  Request();
  EXPECT_TRUE(peer.Finish(10s)) << peer.Log();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Sending ferdig - 1"; }))
      << Cell(StatusGrid::kStatus);
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "3. steg, side 1: HANSEN_AB12"; }))
      << Cell(StatusGrid::kMessage);
  EXPECT_TRUE(WaitFor([&] {
    bool done = false;
    OnUi([&] { done = records[1].resultCode == kResultDone; });
    return done;
  }));
}

// After a send, each .Mea file under the [Slipe] directory is copied to the Stage3 prefix plus
// requisition_serial_sSide. For one.Mea that gives S3_ + R9 + _SN1 + _s2. Of the four files only
// one.Mea moves: three.Mea has no Rekv. No., evil.Mea's number holds path parts, and taken.Mea's
// target already exists and is kept.
TEST_F(Elb, ASuccessfulSendSortsTheMeasurementFiles) {
  Configure("[Slipe]\r\nKatalog=D:\\MEAS\\\r\nStage3=D:\\SORTED\\S3_\r\n");
  dir.Write("d/NC/ActData.Dat", "Matr.no. AB12 Stage 3\r\nSide 1\r\n");
  // Writing .keep creates D:\SORTED, so the target directory exists before sorting.
  dir.Write("d/SORTED/.keep", "");
  const std::string keys = "Stage 3\r\nSerial No. SN1\r\nSide 2\r\n";
  dir.Write("d/MEAS/A/one.Mea", keys + "Rekv. No. R9\r\n");
  dir.Write("d/MEAS/A/three.Mea", keys);
  dir.Write("d/MEAS/B/evil.Mea", keys + "Rekv. No. ..\\..\\NC\\X\r\n");
  dir.Write("d/MEAS/B/taken.Mea", "Stage 3\r\nSerial No. SN2\r\nSide 1\r\nRekv. No. R1\r\n");
  dir.Write("d/SORTED/S3_R1_SN2_s1.Mea", "already here");
  Start();
  ScriptedPeer peer(pair->b());
  TakeTelegram(peer, ElbTelegram(ElbStartData(3, 1)));
  TakeTelegram(peer, ElbTelegram(ElbEndData(3, 1, "AB12")));
  Request();
  EXPECT_TRUE(peer.Finish(10s)) << peer.Log();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Sending ferdig - 1"; }));
  // A file is copied to its place, then deleted where it was: both steps
  // are done once the source is gone.
  EXPECT_TRUE(WaitFor([&] { return !HostFs::FileExists(dir / "d/MEAS/A/one.Mea"); }));
  EXPECT_EQ(dir.Read("d/SORTED/S3_R9_SN1_s2.Mea"), keys + "Rekv. No. R9\r\n");
  EXPECT_TRUE(HostFs::FileExists(dir / "d/MEAS/A/three.Mea"));
  EXPECT_TRUE(HostFs::FileExists(dir / "d/MEAS/B/evil.Mea"));
  EXPECT_TRUE(HostFs::FileExists(dir / "d/MEAS/B/taken.Mea"));
  EXPECT_EQ(dir.Read("d/SORTED/S3_R1_SN2_s1.Mea"), "already here");
}

TEST_F(Elb, ALostLineIsOpenedAgain) {
  Configure("");
  dir.Write("d/NC/ActData.Dat", kReport);
  Start();
  // Dropping the pair makes the channel report the line as lost.
  pair->Drop();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage).starts_with("Linjen er borte"); }))
      << Cell(StatusGrid::kMessage);
  // The adapter comes back under the same name.
  SimLine::Unregister(lineName);
  SimLine::Unregister(lineName + "-peer");
  // A new pair under the old names lets the channel reopen COM3 by itself. The telegram that
  // follows shows the reopened line carries traffic.
  pair = SimLine::CreatePair(lineName, lineName + "-peer");
  ASSERT_NE(pair, nullptr);
  EXPECT_TRUE(WaitFor([&] {
    return Cell(StatusGrid::kMessage) == "Linjen er tilbake - COM3 er \xE5pnet igjen";
  })) << Cell(StatusGrid::kMessage);
  ScriptedPeer peer(pair->b());
  TakeTelegram(peer, ElbTelegram(ElbStartData(3, 1)));
  Request();
  EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
}

TEST_F(Elb, AWrongAcknowledgementFailsTheSend) {
  Configure("");
  dir.Write("d/NC/ActData.Dat", kReport);
  Start();
  ScriptedPeer peer(pair->b());
  std::string block = DoubleDle3964R(ElbTelegram(ElbStartData(3, 1)));
  block.push_back(static_cast<char>(BlockCheck3964R(block)));
  // The length is given explicitly because the bytes begin with zeros.
  std::string wrong = std::string("\x00\x00\x00\x01\x10\x03", 6);
  wrong.push_back(static_cast<char>(BlockCheck3964R(wrong)));
  peer.Expect("\x02").Send("\x10").Expect(block).Send("\x10");
  // The control answers with something other than kElbAck. The PC still acknowledges it at the
  // link level, then must stay quiet for 300 ms, and the send fails.
  peer.Send("\x02").Expect("\x10").Send(wrong).Expect("\x10").ExpectQuiet(300ms);
  Request();
  EXPECT_TRUE(peer.Finish(10s)) << peer.Log();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == "Sending feilet"; }))
      << Cell(StatusGrid::kStatus);
}

// Neither a stage that is not a number nor a side other than Side= puts anything on the line. The
// status names the reason instead.
TEST_F(Elb, ReportsWithoutAStageOrForAnotherSideAreSkipped) {
  struct Case {
    const char* keys;
    const char* report;
    const char* status;
  } cases[] = {
      {"", "Matr.no. X  Stage none\r\nSide 1\r\n", "Feil stage - 1"},
      {"Side=2\r\n", kReport, "Feil side - 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    Configure(c.keys);
    dir.Write("d/NC/ActData.Dat", c.report);
    Start();
    ScriptedPeer peer(pair->b());
    peer.ExpectQuiet(300ms);
    Request();
    EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == c.status; }))
        << Cell(StatusGrid::kStatus);
    // Finish with no argument checks that the quiet period passed with nothing received.
    EXPECT_TRUE(peer.Finish()) << peer.Log();
    Stop();
  }
}

// The control's block holds a doubled DLE, and the channel undoes the doubling. It answers with
// kElbAck and shows the telegram with its control characters named in brackets, including the
// closing DLE ETX.
TEST_F(Elb, AnswersTheControlsTelegram) {
  Configure("");
  Start();
  ScriptedPeer peer(pair->b());
  std::string theirs = Bytes({0x41, 0x10, 0x10, 0x42, 0x10, 0x03});
  theirs.push_back(static_cast<char>(BlockCheck3964R(theirs)));
  std::string ack = kElbAck;
  ack.push_back(static_cast<char>(BlockCheck3964R(ack)));
  peer.Send("\x02").Expect("\x10").Send(theirs).Expect("\x10");
  peer.Expect("\x02").Send("\x10").Expect(ack).Send("\x10");
  EXPECT_TRUE(peer.Finish(5s)) << peer.Log();
  EXPECT_TRUE(WaitFor([&] { return Cell(StatusGrid::kMessage) == "Telegram: A[DLE]B[DLE][ETX]"; }))
      << Cell(StatusGrid::kMessage);
}

}  // namespace
}  // namespace tavo
