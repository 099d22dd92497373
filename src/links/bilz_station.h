#pragma once
// A Bilz chip station on a port of its own, spoken to over 3964R (this side
// at low priority). The port is open only for one exchange, as the station
// expects.

#include <string>
#include <string_view>

#include "channels/line/com.h"
#include "links/bilz_telegram.h"

namespace tavo {

class BilzStation {
 public:
  BilzStation(TCom& channel, std::string portName)
      : channel_(channel), portName_(std::move(portName)) {}

  // Reads block "0" or "1" of the chip on head '0'. False with a text when
  // the station could not be reached or its answer was unusable; a status
  // other than "no error" comes back in answer.status.
  bool Read(char block, BilzAnswer& answer, std::string& error);
  bool Write(char block, std::string_view text, BilzAnswer& answer, std::string& error);

  // Pause between attempts to open the port.
  int openPauseMs = 250;

 private:
  bool Exchange(char block, bool write, std::string_view text, BilzAnswer& answer,
                std::string& error);
  bool Open(ComPort& port, std::string& error);

  TCom& channel_;
  std::string portName_;
};

}  // namespace tavo
