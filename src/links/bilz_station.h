#pragma once
// A Bilz chip station on a line of its own, spoken to over 3964R (this side
// at low priority). The line is open only for one exchange, as the station
// expects: each exchange opens it and closes it again.

#include <string>
#include <string_view>

#include "core/link_report.h"
#include "links/bilz_telegram.h"
#include "platform/line_io.h"
#include "tools/bilz_chip_text.h"

namespace tavo {

class BilzStation {
 public:
  // The line is closed between exchanges; it must outlive the station.
  BilzStation(LineIo& line, LinkReport& report) : line_(line), report_(report) {}

  // Reads block "0" or "1" of the chip on head '0'. False with a text when
  // the station could not be reached or its answer was unusable; a status
  // other than "no error" comes back in answer.status.
  bool Read(char block, BilzAnswer& answer, std::string& error);
  // A text longer than the block is refused, not cut.
  bool Write(char block, std::string_view text, BilzAnswer& answer, std::string& error);

  // The chip's data block in the channel's layout. ok false with a text as
  // for Read; the station's status comes back in status, and the records
  // are filled only when it means no error.
  bool ReadTool(char block, BilzChipData& data, int& status, std::string& error);
  // The key of the data block; 0 when the read failed in any way.
  long ReadToolNumber(int& status, std::string& error);
  // Writes block "0" (the data block in the channel's layout) or block "1"
  // (the nominal record's name). A value that does not fit the chip is
  // refused before anything is sent.
  bool WriteTool(char block, const MillToolRecord& tool, const MillNominalRecord& nominal, int life,
                 int argument, int& status, std::string& error);

  BilzFormat format = BilzFormat::kM1942;
  // Pause between attempts to open the line.
  int openPauseMs = 250;

 private:
  bool Exchange(char block, bool write, std::string_view text, BilzAnswer& answer,
                std::string& error);
  bool Open(std::string& error);

  LineIo& line_;
  LinkReport& report_;
};

// The layout named by BilzFormat + suffix in the section; a missing or
// unknown name keeps current.
BilzFormat ReadBilzFormat(std::string_view section, std::string_view suffix, BilzFormat current);

}  // namespace tavo
