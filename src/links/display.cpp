/*
 * Turns an operator message into what the display mode needs. That is either the message window
 * through the report, or bytes on a serial line built by DisplayBytes from the settings
 * DisplaySettings::Read takes from the configuration. DisplayLetters rewrites the letters in its
 * table for the display. Display holds the line between Start and Stop, and Message and Write send
 * only while an open line is held. started_ makes a repeated Start or Stop do nothing.
 */
#include "links/display.h"

#include "core/config.h"

namespace tavo {

// Missing keys fall back to the message window that holds each message, two lines, no ASCII
// spellings, table 1 and the machine's line.
DisplaySettings DisplaySettings::Read(std::string_view section) {
  DisplaySettings s;
  s.mode = ReadIniInt(section, "Display", 1);
  s.lines = ReadIniInt(section, "DisplayLinjer", 2);
  s.replace = ReadIniBool(section, "DisplayErstatt", false);
  s.charset = ReadIniInt(section, "DisplayTegnSett", 1);
  s.port = ReadIniUpper(section, "DisplayPort", "");
  return s;
}

std::string DisplayLetters(std::string_view text, bool ascii, int table) {
  static constexpr struct {
    unsigned char letter;
    const char* spelling;
    unsigned char table1, table2;
  } kLetters[] = {
      {0xC5, "AA", 0xA4, ']'}, {0xC6, "AE", 0xA5, '['}, {0xD8, "0", 0xAF, '\\'},
      {0xE5, "aa", 0xC4, '}'}, {0xE6, "ae", 0xC5, '{'}, {0xF8, "o", 0xCF, '|'},
  };
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    bool done = false;
    // Only the letters in the table are rewritten; an ASCII spelling may be two characters, so out
    // can grow past its reservation.
    for (const auto& l : kLetters) {
      if (l.letter != b) continue;
      if (ascii)
        out += l.spelling;
      else if (table == 1)
        out.push_back(static_cast<char>(l.table1));
      else if (table == 2)
        out.push_back(static_cast<char>(l.table2));
      else
        out.push_back(c);
      done = true;
      break;
    }
    if (!done) out.push_back(c);
  }
  return out;
}

std::string DisplayBytes(const DisplaySettings& s, bool error, std::string_view text,
                         std::string_view header) {
  // The framed telegram ignores width, lines and character table.
  if (s.mode == 2) return "#ST\r\n#ER " + std::string(text) + "\r\n#EN\r\n";
  // Modes 1 and 3 go to the message window in Message, and modes of 0 or less show nothing.
  if (s.mode < 4) return {};
  const size_t width = static_cast<size_t>(s.mode);
  // Pads the left with half the free width: "Verktøy" (7 bytes) at width 20 gets 6 blanks; a
  // longer text gets none. Centring comes before the letters are rewritten, and the cut to width
  // comes after.
  auto centred = [width](std::string_view t) {
    return std::string(t.size() < width ? (width - t.size()) / 2 : 0, ' ') + std::string(t);
  };
  std::string head = DisplayLetters(centred(header), s.replace, s.charset).substr(0, width);
  std::string body =
      DisplayLetters(centred(text), s.lines == 1 || s.replace, s.charset).substr(0, width);
  if (s.lines == 2) {
    // The error mark goes before the header only on two-line displays and is not counted in the
    // width.
    if (error)
      head =
          "\x1F"
          "E\n" +
          head;
    return std::string("\x1B\x40\x1B\x52\x09\x0C") + head + "\r\n" + body;
  }
  // A one-line display shows only the body; the header is dropped.
  return "\r\n" + body;
}

void Display::Start(LineIo* line) {
  if (started_) return;
  started_ = true;
  // Only an open line is taken; otherwise open_ stays false and messages reach only the window.
  if (line && line->IsOpen()) {
    line_ = line;
    open_ = true;
  } else if (settings_.port.empty() && (settings_.mode == 2 || settings_.mode >= 4)) {
    // The display would share a line that is not there. (A port of its own
    // that did not open was reported when the channel opened it.)
    report_.Message("Com-port ikke \xE5pen");
  }
  // Only displays of width 17 or more get the start message, after the byte written first.
  if (open_ && settings_.mode >= 17) {
    Write("\x0E");
    Message(false, "Rul-Tavo startet");
  }
}

void Display::Stop() {
  if (!started_) return;
  started_ = false;
  if (open_ && settings_.mode >= 17) {
    // The channel is usually stopping: the goodbye goes out all the same.
    line_->AllowFarewell();
    Message(false, "Rul-Tavo stoppet");
  }
  // After Stop, Message shows text only in the window for modes 1 and 3.
  open_ = false;
  line_ = nullptr;
}

void Display::Message(bool error, std::string_view text, std::string_view header) {
  // The window is used even without a line; mode 1 asks it to hold the message.
  if (settings_.mode == 1 || settings_.mode == 3)
    report_.MessageWindow(error, std::string(text), settings_.mode == 1);
  if (!open_ || !line_) return;
  std::string bytes = DisplayBytes(settings_, error, text, header);
  if (bytes.empty()) return;
  Write(bytes);
}

void Display::Write(std::string_view bytes) {
  if (!line_ || !line_->IsOpen()) return;
  // One attempt per byte: a display that does not take the text is not
  // waited for, and the channel goes on.
  line_->WriteRun(bytes, true);
  // The bytes are flushed at once, and the traffic line is ended after each message.
  line_->Flush();
  report_.EndTrafficLine();
}

}  // namespace tavo
