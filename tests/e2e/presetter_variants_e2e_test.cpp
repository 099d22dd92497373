// The presetter channels of one kind of tool each, end to end: a milling
// presetter and a turning presetter on their own lines, each storing into
// its machine's register.

#include <cctype>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_fixture.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

using e2e::kStay;
using e2e::Machine;

class PresetterVariantsE2e : public e2e::TavoE2e {};

TEST_F(PresetterVariantsE2e, MillingAndTurningPresettersFillTheirRegisters) {
  const std::string mill = Nc(1) + "F.TDM", lathe = Nc(2) + "D.TDT";
  Machine milling{
      "Protokoll=FFORINST\r\nForinnstiller=MICROSET\r\nSystem1=DIAMETER\r\n"
      "Offset1=1000\r\nToolReg=" +
          mill + "\r\n",
      "",
      {},
      "send \"T:12 SY:1 X(D):20.000 Z(L):150.5[CR][LF]\"\n" + std::string(kStay)};
  Machine turning{
      "Protokoll=DFORINST\r\nForinnstiller=MICROSET\r\nSystem1=DREI\r\nToolReg=" + lathe + "\r\n",
      "",
      {},
      "send \"T:7 SY:1 X(R):31.25 Z(L):-80.5[CR][LF]\"\n" + std::string(kStay)};
  Start({milling, turning});
  // The register names as the settings read them: upper-cased.
  auto upper = [](std::string text) {
    for (char& c : text)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  ASSERT_TRUE(Saw(1, "melding", "Verkt\xF8ydata ble lagret i " + upper(mill))) << Out();
  ASSERT_TRUE(Saw(2, "melding", "Verkt\xF8ydata ble lagret i " + upper(lathe))) << Out();
  MillToolRecord m;
  ASSERT_TRUE(GetToolRecord(mill, 1012, m));
  EXPECT_EQ(m.radius, 20);
  EXPECT_EQ(m.length, 150.5);
  LatheToolRecord l;
  ASSERT_TRUE(GetToolRecord(lathe, 7, l));
  EXPECT_EQ(l.x, 31.25);
  EXPECT_EQ(l.z, -80.5);
  EXPECT_TRUE(Saw(1, "status", "Verkt\xF8ydata for verkt\xF8y 1012 mottatt")) << Out();
}

}  // namespace
}  // namespace tavo
