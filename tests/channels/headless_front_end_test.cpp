#include "ui/headless/headless_front_end.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(HeadlessFrontEnd, PrintsEachChangedStatusCell) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    HeadlessFrontEnd front(out);
    front.grid.SetCell(3, StatusGrid::kName, "Fres \xC5s");  // Windows-1252 "Fres Ås"
    front.grid.SetCell(3, StatusGrid::kStatus, "Mottar data");
    front.grid.SetCell(3, StatusGrid::kStatus, "Mottar data");  // no change: no line
    front.grid.SetCell(3, StatusGrid::kCount, "1200");          // the count is not printed
    front.grid.SetCell(4, StatusGrid::kMessage, "Kan ikke \xE5pne COM7\r\n");
  }
  std::rewind(out);
  char buf[512] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, out);
  std::fclose(out);
  EXPECT_EQ(std::string(buf, n),
            "Fres \xC3\x85s | navn | Fres \xC3\x85s\n"
            "Fres \xC3\x85s | status | Mottar data\n"
            "Maskin4 | melding | Kan ikke \xC3\xA5pne COM7  \n");
}

}  // namespace
}  // namespace tavo
