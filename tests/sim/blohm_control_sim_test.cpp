// tavo-sim's Blohm control: its replies to the PC's telegrams, R977 busy
// for the first polls, and telegrams it cannot use noted, never trusted.

#include "sim/blohm_control_sim.h"

#include <gtest/gtest.h>

#include "platform/sim_line.h"

namespace tavo::sim {
namespace {

// Joins header and data with "|" so that a reply is checked in one comparison; a telegram that
// fails to parse adds a non-fatal failure.
std::string Header(const std::string& telegram) {
  std::string header, data;
  EXPECT_TRUE(ParseBlohmTelegram(telegram, header, data));
  return header + "|" + data;
}

TEST(SimBlohmControl, Replies) {
  auto pair = SimLine::CreatePair("blohm-sim-a", "blohm-sim-b");
  ASSERT_NE(pair, nullptr);
  BlohmControlOptions options;
  // One busy poll: the first PTRPA reports R977 as 1, and the next reports it as 0.
  options.busyPolls = 1;
  SimBlohmControl control(*pair->b(), options, nullptr);
  auto pc = [](const std::string& h, const std::string& d) { return BlohmControlTelegram(h, d); };

  EXPECT_EQ(Header(control.Reply(pc("PTRPA  1", " 00977000977"))), "RNRPA E1|R 977 =1");
  // RERPA gets no reply.
  EXPECT_EQ(control.Reply(pc("RERPA", "")), "");
  EXPECT_EQ(Header(control.Reply(pc("PTRPA  1", " 00977000977"))), "RNRPA E1|R 977 =0");
  EXPECT_EQ(Header(control.Reply(pc("PRRPA", ""))), "TNRPA|");
  // A parameter file ending in M02 is accepted and its assignment stored.
  EXPECT_EQ(Header(control.Reply(pc("RNRPA E", "% RPA1\nR976=1\nM02\n"))), "RERPA|");
  EXPECT_EQ(control.Variables().at("R976"), "1");
  EXPECT_EQ(Header(control.Reply(pc("PRTOA", ""))), "TNTOA|");
  const std::string block(116, 'A');
  EXPECT_EQ(Header(control.Reply(pc("RNTOA", block))), "TNTOA|");
  // The RNTOA E telegram closes the file without a reply; the program then holds the one 116-byte
  // block.
  EXPECT_EQ(control.Reply(pc("RNTOA E", block)), "");
  EXPECT_EQ(control.Program(), block);
  EXPECT_TRUE(control.Notes().empty());

  std::string badLength = pc("PRRPA", "");
  // Byte 11 is set to 3, so the length no longer agrees.
  badLength[11] = 3;
  struct Case {
    const char* what;
    std::string telegram;
    std::string reply;  // header|data, or "" for none
    std::string note;
  } cases[] = {
      {"length byte that does not agree", badLength, "", "? ugyldig telegram"},
      {"too short", std::string("\x10\x03", 2), "", "? ugyldig telegram"},
      {"assignment without M02", pc("RNRPA E", "% RPA1\nR976=1\n"), "RERPA|FEIL",
       "? parameter % RPA1\nR976=1\n"},
      {"block outside a file", pc("RNTOA", block), "FEIL|", "? blokk"},
      {"unknown header", pc("XYZ", ""), "", "? XYZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = control.Reply(c.telegram);
    EXPECT_EQ(reply.empty() ? "" : Header(reply), c.reply);
    // Every case adds a note, and the newest one is checked.
    EXPECT_EQ(control.Notes().back(), c.note);
  }
  EXPECT_EQ(control.Variables().at("R976"), "1");
  SimLine::Unregister("blohm-sim-a");
  SimLine::Unregister("blohm-sim-b");
}

}  // namespace
}  // namespace tavo::sim
