#pragma once
// Okuma controls on the tape-reader protocol. Every send is announced with a
// header the control's tape input reads as the program's name ("$NAME.MIN"
// with NUL or blank padding); text the control sends that begins with ESC is
// a printout, not a program, and is read off the line as such.

#include <string>

#include "protocols/btr/btr.h"

namespace tavo {

// What decides the header of a send.
struct OkumaHeaderSettings {
  bool withName = true;      // FilNavnUt
  bool nullSpace = false;    // NullSpace
  int maxBase = 16;          // OkumaNavn
  std::string prefix = "P";  // Prefiks
  int feedHoles = 0;         // FeedHoles
  std::string ext;           // the machine's Ext
};

// What is sent: a program (its file-name field) or one of the fixed kinds.
enum class OkumaSendKind { kProgram, kTool, kListing, kAcknowledgement, kErrorAcknowledgement };

// The header name without "$" and padding: "P1234.MIN", "OK.MIN"; empty
// when names are not sent.
std::string OkumaHeaderName(const OkumaHeaderSettings& s, OkumaSendKind kind,
                            const std::string& fileNameField);
// The whole header as it goes on the wire (before code conversion).
std::string OkumaHeader(const OkumaHeaderSettings& s, OkumaSendKind kind,
                        const std::string& fileNameField);

class OkumaTapeChannel : public TapeReaderChannel {
 public:
  OkumaTapeChannel(int machine, ChannelLinks links, std::string section = {});

  // A printout of the control is kept in this file of the temporary
  // directory (the prefix of the machine's temporary files + this name).
  static constexpr const char* kPrintoutName = "Utskrift.txt";
  // The longest printout kept; what comes beyond it is read and dropped.
  static constexpr std::int64_t kMaxPrintout = 4 * 1024 * 1024;

 protected:
  ReceptionReply Receive() override;
  void Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement) override;

 private:
  // Reads a printout (from its ESC to its form feed or the end of the
  // text) off the line into the printout file.
  void PrintControlOutput();

  OkumaHeaderSettings header_;
};

}  // namespace tavo
