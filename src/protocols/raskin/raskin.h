#pragma once
// A control that exchanges programs with the PC line by line, started by
// the operator alone: every line is acknowledged or asked for with DLE "7".
// A send opens with "R" and goes a line per acknowledgement, ending with
// EOT; a fetch asks for the program by name and takes its lines until an
// answer ends with EOT. Receptions the control starts itself are the
// standard protocol's.

#include <string>
#include <string_view>

#include "protocols/standard/standard.h"

namespace tavo {

class RaskinChannel : public TapeChannel {
 public:
  RaskinChannel(int machine, ChannelLinks links, std::string section = {});

  // What a fetch asks the control for: the name without its extension,
  // "PC," in front of a positive whole number, and CR.
  static std::string FetchRequest(const std::string& fileName);
  // The program name in the control's first answer: what follows its
  // first "$", letters, digits and "_" kept; empty when there is none.
  static std::string NameInReply(std::string_view line);

 protected:
  void ChannelStarted() override;
  void SendRequested() override;
  void FetchRequested() override;

 private:
  struct LineAnswer {
    std::string line;
    bool ok = false;   // a line came
    bool end = false;  // it ended with EOT
  };
  // Writes text and reads until exactly expected came; false when the reads
  // run out first.
  bool SendAndAwait(std::string_view text, std::string_view expected);
  // Writes text and reads the answer up to CR or EOT.
  LineAnswer SendAndReadLine(std::string_view text);
  void Failed(const std::string& status, const std::string& message);

  int sendCount_ = 0, fetchCount_ = 0;
};

}  // namespace tavo
