#pragma once
// One reply of the FTP server: a code and its text, with the lines of a
// multi-line reply (FEAT, HELP) in between.

#include <string>
#include <vector>

namespace tavo {

struct FtpReply {
  FtpReply() = default;
  FtpReply(int c, std::string t, std::vector<std::string> l = {})
      : code(c), text(std::move(t)), lines(std::move(l)) {}

  int code = 0;
  std::string text;
  std::vector<std::string> lines;  // sent between "code-text" and "code End"

  // The reply as it goes on the wire, CR LF after every line.
  std::string Wire() const {
    std::string c = std::to_string(code);
    if (lines.empty()) return c + " " + text + "\r\n";
    std::string s = c + "-" + text + "\r\n";
    for (const std::string& l : lines)
      s += " " + l + "\r\n";
    return s + c + " End\r\n";
  }
};

}  // namespace tavo
