#pragma once
// An operator message for the person at a presetter or chip station: in the
// message window on the PC, or on a character display on a serial line (a
// port of its own, or the machine's line; the channel opens it and hands it
// over, and closes a port of the display's own after Stop). Character
// displays get the text
// centred and cut to their width, with the Norwegian letters spelt in ASCII
// or mapped to the display's character table.

#include <string>
#include <string_view>

#include "core/link_report.h"
#include "platform/line_io.h"

namespace tavo {

struct DisplaySettings {
  // 0 or less nothing, 1 and 3 the message window (1 holds each message),
  // 2 a framed telegram, 4 and more a character display of that width
  // (17 and more with a start and a stop message).
  int mode = 1;
  int lines = 2;         // DisplayLinjer: 1 or 2
  bool replace = false;  // DisplayErstatt: ASCII spellings for the letters
  int charset = 1;       // DisplayTegnSett: 1 or 2, else letters unchanged
  std::string port;      // DisplayPort: "" = the machine's line

  // From the machine's section.
  static DisplaySettings Read(std::string_view section);
};

// Æ Ø Å æ ø å spelt in ASCII (ascii) or mapped by table 1 or 2; any other
// table leaves them as they are.
std::string DisplayLetters(std::string_view text, bool ascii, int table);
// The bytes a framed (mode 2) or character display (mode 4 and more) gets
// for a message; "" for the other modes.
std::string DisplayBytes(const DisplaySettings& settings, bool error, std::string_view text,
                         std::string_view header);

class Display {
 public:
  Display(LinkReport& report, DisplaySettings settings)
      : report_(report), settings_(std::move(settings)) {}
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  // Once the channel runs: takes the line (the display's own port, or the
  // machine's line; null for none) and greets a wide display. A closed line
  // leaves the display without one.
  void Start(LineIo* line);
  // Says goodbye on a wide display and lets the line go.
  void Stop();
  void Message(bool error, std::string_view text, std::string_view header = {});

  bool Open() const { return open_; }
  const DisplaySettings& Settings() const { return settings_; }

 private:
  void Write(std::string_view bytes);

  LinkReport& report_;
  DisplaySettings settings_;
  LineIo* line_ = nullptr;
  bool open_ = false, started_ = false;
};

}  // namespace tavo
