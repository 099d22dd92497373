#pragma once
// The read-back of a tool table a machine sends: each line is parsed by the
// rule of the machine's tool protocol and the values are stored in its tool
// register.

#include <string>

#include "programs/tool_protocol.h"

namespace tavo {

struct ReadBackJob {
  std::string receivedFile;  // the table as received
  std::string registerFile;  // the tool register of the protocol's kind
  std::string nominalFile;   // its mill nominal register (names of TOOL.T tables)
  ToolProtocol protocol;
};

struct ReadBackResult {
  bool ok = false;
  int stored = 0;       // records stored
  std::string message;  // why it failed
};

// Stores what the table holds. A record whose numbers the register cannot
// hold (a tool number outside 32 bits, a value out of range) is a failed
// store: reading stops there with kToolStoreFailed. For ORIGINAL, or when
// the tool data comes from a presetter file (ForInst), the table is copied
// over the register as it is.
ReadBackResult ReadBackToolTable(const ReadBackJob& job);

// The value after the first occurrence of prefix in line: the characters
// "+", ",", "-", "." and digits that follow it, the first "," taken as ".",
// and anything before a "-" that is not the first character dropped. False
// when the prefix is missing or the text is no number.
bool ValueAfter(const std::string& line, const std::string& prefix, double& value);

}  // namespace tavo
