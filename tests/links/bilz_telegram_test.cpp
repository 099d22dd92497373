// Bilz station telegrams: requests byte for byte, answers of every length,
// and the status texts.

#include "links/bilz_telegram.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

// The length is passed apart from the data, so a case can announce more bytes than it sends.
std::string Answer(int length, int status, std::string data) {
  std::string t(10, '\0');
  std::string header(18, '\0');
  header[13] = static_cast<char>(length);
  header[15] = static_cast<char>(status);
  return t + header + data + "\x10\x03";
}

// A read request is 94 bytes: 10 + 18 + 64 data bytes + DLE ETX. Its data field is blank-filled,
// whatever data is given.
TEST(BilzTelegram, Requests) {
  std::string read = BilzRequest('0', '0', false, "ignored");
  ASSERT_EQ(read.size(), 94u);
  EXPECT_EQ(read.substr(0, 10), std::string("\x00\x00\x41\x44\x00\x00\x00\x29\x00\x00", 10));
  EXPECT_EQ(read.substr(10, 18), std::string("BIAT0010"
                                             "0I\x00\x00\x00\x40\x00\x00"
                                             "00",
                                             18));
  EXPECT_EQ(read.substr(28, 64), std::string(64, ' '));
  EXPECT_EQ(read.substr(92), "\x10\x03");

  // Block '1' has a 62-byte data field, so the request is 92 bytes. Byte 23 holds that 62, at the
  // same header position where Answer puts the length.
  std::string name = BilzRequest('0', '1', true, "FRESER 12");
  ASSERT_EQ(name.size(), 10u + 18 + 62 + 2);
  EXPECT_EQ(static_cast<unsigned char>(name[7]), 40);
  EXPECT_EQ(static_cast<unsigned char>(name[23]), 62);
  EXPECT_EQ(name.substr(18, 2), "1O");
  EXPECT_EQ(name.substr(28, 62), "FRESER 12" + std::string(53, ' '));

  // Data longer than block '0' is cut to its 64 bytes.
  std::string longData = BilzRequest('0', '0', true, std::string(80, 'x'));
  EXPECT_EQ(longData.substr(28, 64), std::string(64, 'x'));
  EXPECT_EQ(longData.substr(92), "\x10\x03");
  // A block other than '0' or '1' gives an empty request.
  EXPECT_EQ(BilzRequest('0', '2', true, "x"), "");
}

// At least the 28 bytes before the data are needed. The data is what follows, up to the announced
// length or the end, without any closing DLE ETX. substr(0, 31) cuts off the 2-byte end of a
// 33-byte answer.
TEST(BilzTelegram, Answers) {
  struct Case {
    const char* what;
    std::string telegram;
    bool ok;
    int status;
    std::string data;
  } cases[] = {
      {"data as announced", Answer(5, 0, "12345"), true, 0, "12345"},
      {"announced length past what came", Answer(64, 46, "123"), true, 46, "123"},
      {"no closing DLE ETX", Answer(3, 0, "ABC").substr(0, 31), true, 0, "ABC"},
      {"header only", Answer(0, 48, ""), true, 48, ""},
      {"too short", std::string(27, '\0') + "\x10\x03", false, 0, ""},
      {"empty", "", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BilzAnswer a;
    std::string error;
    EXPECT_EQ(ParseBilzAnswer(c.telegram, a, error), c.ok);
    // The error is set exactly when parsing fails.
    EXPECT_EQ(error.empty(), c.ok);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.data, c.data);
  }
}

// Statuses 0, 48 and 255 count as OK, and every text starts "B" followed by the code and ">".
TEST(BilzTelegram, StatusTexts) {
  struct Case {
    int code;
    bool ok;
    const char* message;
  } cases[] = {
      {0, true, "B0> INGEN MELDING"},     {48, true, "B48> INGEN MELDING"},
      {255, true, "B255> INGEN MELDING"}, {46, false, "B46> BRIKKE MANGLER"},
      {18, false, "B18> FEIL STARTADDR"}, {26, false, "B26> LESEFEIL"},
      {47, false, "B47> LINJEBRUDD"},     {44, false, "B44> FORMAT FEIL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BilzStatusOk(c.code), c.ok) << c.code;
    EXPECT_EQ(BilzStatusMessage(c.code), c.message);
  }
}

}  // namespace
}  // namespace tavo
