// The texts an LSV2 channel derives for its telegrams: program names both
// ways and the alarm filter.

#include "protocols/lsv2/lsv2_names.h"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(Lsv2Names, TelegramName) {
  struct Case {
    std::string path;
    int maxLength;
    std::string name;
  } cases[] = {
      {"1234", 20, "%1234"},
      {"C:\\NC\\1234.NC", 20, "%1234"},
      {"L12.H", 20, "L1200"},
      {"ABC", 20, "ABC"},
      {"0000", 20, "0000"},  // not a positive number
      {"123456789", 5, "%56789"},
      {"XL12", 20, "XL12"},
      {"", 20, ""},
      {"SUB\\.NC", 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Lsv2TelegramName(c.path, c.maxLength), c.name);
  }
}

TEST(Lsv2Names, NameFromControl) {
  struct Case {
    std::string text;
    std::string name;
  } cases[] = {
      {"%1234", "1234"},  // all five digits kept
      {"%12345", "12345"},
      {"ABCDE", "ABCDE"},  // the second character stays
      {"1234  \r\n", "1234"},
      {"", ""},
      {"%", ""},
      {std::string(40, 'A'), std::string(20, 'A')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Lsv2NameFromControl(c.text, 20), c.name);
  }
}

TEST(Lsv2Names, AlarmFilter) {
  struct Case {
    std::string alarms, filter, kept;
  } cases[] = {
      {"12 34\n567", "1234", "567;"},
      {"12 34\n567", "", "1234;567;"},
      {"A;B;C", "B;C", "A;"},
      {"A;B", "A;B", ""},
      {"AB", "A", "AB;"},  // whole items only
      {"\n;\n", "", ""},
      {"", "X", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alarms + " / " + c.filter);
    EXPECT_EQ(Lsv2FilterAlarms(c.alarms, c.filter), c.kept);
  }
}

}  // namespace
}  // namespace tavo
