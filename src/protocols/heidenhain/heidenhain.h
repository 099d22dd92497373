#pragma once
// The Heidenhain line protocol: a control that uses the PC as a
// block-oriented program store. It sends command blocks (SOH, type letter,
// name, command letter) to hand over or ask for a program, and ESC commands
// for the directory and for file commands; programs travel one line per
// block (STX, line, ETB, check byte) that the receiver acknowledges or
// refuses one by one, until ETX and EOT close the exchange. Plain program
// text arriving without a command block is handed to LineProtocolChannel's line-by-line
// reception. The operator can start a send from the PC only in ME mode.
//
// Every name the control gives is checked and confined to the machine's
// directories before it becomes a path; every block and command the
// control sends is collected under a bound.

#include <optional>
#include <string>

#include "protocols/heidenhain/block_codec.h"
#include "protocols/heidenhain/linje.h"

namespace tavo {

class HeidenhainChannel : public LineProtocolChannel {
 public:
  HeidenhainChannel(int machine, ChannelLinks links, std::string section = {});

  // The file suffix of a type letter: the machine's Ext for the default
  // type, else "." + letter + the tail of Ext.
  std::string ExtSuffix(char type) const;

 protected:
  ReceptionReply Receive() override;
  void Send(bool tool, bool listing, bool errorAcknowledgement, bool acknowledgement) override;

  // The type letter of the current command.
  char FileType() const { return fileType_; }
  void SetFileType(char type) { fileType_ = type; }

 private:
  // What one block read from the control came to.
  struct Block {
    enum Kind { kFailed, kData, kNak, kEnd } kind = kFailed;
    std::string data;       // kData: from SOH or STX, without ETB and check byte
    unsigned char end = 0;  // kEnd: ETX, EOT, or SOH when the control went on at once
  };
  // What is left for the command loop after a command: nothing, an ESC, or
  // a SOH whose command block may have been read already.
  struct Pending {
    unsigned char byte = 0;
    std::string block;  // the command block read already (SOH first), or empty
  };
  enum class FileSent { kNoFile, kSent, kFailed };
  enum class NextLine { kLine, kEnd, kReadFailed, kStartMissing };

  std::optional<Pending> RunCommand(Pending pending);
  Block ReceiveBlock(bool restart);
  Block ReceiveBlockRetry(bool restart);
  // Sends one framed block; reply is the control's answer (0 for none).
  bool SendBlock(const std::string& block, bool interruptible, bool giveUp, unsigned char& reply);
  bool SendLineBlock(bool interruptible, bool giveUp, const std::string& text,
                     unsigned char& reply);
  // ETX; answered when the control says EOT or SOH (or always with EndSjekk).
  bool SendEnd(unsigned char& reply);

  std::optional<Pending> ReceiveFromControl(const std::string& name);
  std::optional<Pending> SendToControl(const std::string& name);
  FileSent SendFileToControl(bool listing, const std::string& name, unsigned char& reply);
  NextLine NextSendLine(bool first, std::string& line, bool& endLine);
  bool IsEndLine(const std::string& line, bool first) const;
  std::optional<Pending> EscCommand();
  void DirectoryRequest();
  void FileCommand(const std::string& bytes);

  // Sets the current name from a name the control gave (type letter as the
  // current file type); "" when it may be used, else why not (shown and
  // logged). forSending: the name is looked for, not stored.
  std::string SetNameFromControl(const std::string& name, bool forSending);
  // The path text of a name in the current directory, and whether it stays
  // inside the machine's directories; why not otherwise.
  std::string CheckedPath(const std::string& name, bool forSending, std::string& path) const;
  bool IsToolFile() const;
  void Refused(const std::string& name, const std::string& why);

  // Settings.
  bool xoffBreak_ = true;        // XoffBrudd
  bool startCheck_ = true;       // StartSjekk
  bool endCheck_ = false;        // EndSjekk
  bool lineCheck_ = false;       // LinjeSjekk
  bool message_ = false;         // Melding
  bool meMode_ = false;          // MEModus
  bool measuring_ = false;       // Maaling
  bool subdirectories_ = false;  // UnderKataloger
  char defaultExt_ = 'H';        // DefaultExt

  // Channel state.
  char fileType_ = 'H';
  bool nameFromField_ = false;
  std::string startDirectory_, currentDirectory_;
  heidenhain::BlockReader reader_;
  int sends_ = 0;
};

}  // namespace tavo
