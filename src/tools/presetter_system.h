#pragma once
// The settings of a presetter system (a group of machines that share tool
// data): keys of the presetter channel's section that end in the system's
// number, and a section "System" + number with the system's tool protocol.

#include <string>
#include <string_view>

namespace tavo {

struct PresetterSystem {
  bool valid = false;   // the reading fits what the system expects of X
  bool radius = false;  // X values are radii
  bool milling = true;  // milling tools (else turning tools)
  bool total = false;   // Total + N: the total register
  double x = 0, z = 0;  // the values as adjusted
  int maxTool = 0;      // 0: no limit
  int offset = 0;       // added to the tool number (F and D channels)
  int nomCheck = 0;     // NomSjekk + N
  std::string toolReg;  // ToolReg + N
  std::string nomReg;   // NomReg + N
};

// Reads system n's settings for a reading with the diameter flag and values.
PresetterSystem ReadSystemSettings(std::string_view section, int n, bool diameter, double x,
                                   double z);

// Splits a received number into a file number and a tool number by
// ProgDiv + n.
void SplitFileNumber(std::string_view section, int n, bool wholeNumberIsFile, int number,
                     int& fileNumber, int& toolNumber);

// Writes system n's tool table (protocol from section "System" + n, file
// ToolNavn) from its registers, with the channel's templates and ToolDiv.
// Nothing happens without a tool protocol; false when the table could not be
// written.
bool WriteSystemToolTable(std::string_view channelSection, int n, const std::string& toolRegister,
                          const std::string& nominalRegister, const std::string& programName);

}  // namespace tavo
