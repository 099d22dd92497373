/*
 * Turns a stored program into the byte stream a given control type expects before it is sent.
 * ConvertForSending picks a converter by FileFormat, and RunConverter calls Begin once. It then
 * feeds the source line by line to Line and calls Finish at the end of input or when Line stops
 * early, writing whatever each call adds to the shared buffer to the target at once. A converter
 * steers this with its Step: kMore asks for the next line, kDone ends the conversion, and a
 * kRewind from Finish feeds the source through the same converter again. kSendOriginal makes the
 * unchanged source the file to send. Formats without a converter are copied byte for byte.
 */
#include "programs/file_format.h"

#include <array>
#include <cctype>
#include <utility>

#include "core/config.h"
#include "core/host_fs.h"
#include "core/shared_routines.h"
#include "core/text_util.h"
#include "core/win1252.h"
#include "programs/file_format_lines.h"

namespace tavo {
namespace {

using Step = FormatConverter::Step;

constexpr std::string_view kCrLf = "\r\n";
constexpr char kNul = '\0';
// NAK byte; Okuma3000Converter drops lines that begin with it.
constexpr char kNak = '\x15';
constexpr char kParagraph = '\xA7';  // "§" in Windows-1252

// Maps a FilFormat value to its format; two names may give the same format.
struct FormatName {
  std::string_view name;
  FileFormat format;
};

// ParseFileFormat compares these names exactly; both KBGCNC2000 and NJNC give kNjNc.
constexpr std::array<FormatName, 17> kFormatNames{{
    {"STANDARD", FileFormat::kStandard},
    {"NJ", FileFormat::kNj},
    {"NJBTR", FileFormat::kNjBtr},
    {"NJNC", FileFormat::kNjNc},
    {"KBGCNC2000", FileFormat::kNjNc},
    {"EMCO", FileFormat::kEmco},
    {"NJCINCI", FileFormat::kNjCinci},
    {"PROSENT", FileFormat::kProsent},
    {"HAKMO", FileFormat::kHakmo},
    {"OKUMA3000", FileFormat::kOkuma3000},
    {"KBGCNC200", FileFormat::kKbgCnc200},
    {"KOMMENTARER", FileFormat::kKommentarer},
    {"SIEMENSCLEAR", FileFormat::kSiemensClear},
    {"KOPI", FileFormat::kKopi},
    {"SMT", FileFormat::kSmt},
    {"OKUMA5000", FileFormat::kOkuma5000},
    {"FANUC", FileFormat::kFanuc},
}};

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
bool Contains(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}
bool BeginsWith(std::string_view text, char c) {
  return !text.empty() && text.front() == c;
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsUpperLetter(char c) {
  return c >= 'A' && c <= 'Z';
}

// Every line written by PutLine ends in CR LF, whatever the source used. The SMT, NJNC and NJCINCI
// converters, and the KBGCNC200 frame, append their own line ends instead.
void PutLine(std::string& out, std::string_view line) {
  out += line;
  out += kCrLf;
}
void PutNuls(std::string& out, int count) {
  out.append(static_cast<std::size_t>(count), kNul);
}

// Where a file holds several programs, each one opens with a line whose first
// character is "&", "H", "N" or "T" and whose second is a digit.
bool IsHeaderLine(std::string_view line) {
  // "N1234" and "&0" qualify; "NX" and a lone "N" do not.
  if (line.size() < 2 || !IsDigit(line[1])) return false;
  char c = line[0];
  return c == '&' || c == 'H' || c == 'N' || c == 'T';
}

// "#C#" separates the programs of a file in the NJ family.
bool IsSeparator(std::string_view line) {
  return Contains(line, "#C#");
}

// ---------------------------------------------------------------------------
// FANUC: an "O" at the start of a line becomes ":".

class FanucConverter : public FormatConverter {
 public:
  // Only a leading O is replaced, so "O1000" goes out as ":1000". Line never ends the conversion
  // early, so every line is converted.
  Step Line(std::string_view line, std::string& out) override {
    if (BeginsWith(line, 'O')) {
      out += ':';
      line.remove_prefix(1);
    }
    PutLine(out, line);
    return Step::kMore;
  }
  Step Finish(std::string&) override { return Step::kDone; }
};

// ---------------------------------------------------------------------------
// PROSENT: from the first line with "%" on; later lines with "#" are dropped.

class ProsentConverter : public FormatConverter {
 public:
  // Lines before the first '%' line are skipped. The '%' line itself is sent even if it holds '#',
  // since the '#' test applies only after it.
  Step Line(std::string_view line, std::string& out) override {
    if (!started_) {
      if (!Contains(line, '%')) return Step::kMore;
      started_ = true;
      PutLine(out, line);
    } else if (!Contains(line, '#')) {
      PutLine(out, line);
    }
    return Step::kMore;
  }
  Step Finish(std::string&) override { return Step::kDone; }

 private:
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// HAKMO: "(+" lines among the first four are dropped.

class HakmoConverter : public FormatConverter {
 public:
  Step Line(std::string_view line, std::string& out) override {
    // The first four lines are counted whether or not they are dropped, so a "(+" line from the
    // fifth line on is kept.
    bool head = count_ < 4;
    ++count_;
    if (!(head && line.starts_with("(+"))) PutLine(out, line);
    return Step::kMore;
  }
  Step Finish(std::string&) override { return Step::kDone; }

 private:
  int count_ = 0;
};

// ---------------------------------------------------------------------------
// OKUMA5000: the body between the first "%" line (within the first three
// lines) and the next one; without such a line the file is sent unchanged.

class Okuma5000Converter : public FormatConverter {
 public:
  // Returns kSendOriginal once the third line has passed without a '%', so such a file is sent
  // unchanged. The '%' lines themselves are never written, and the second one ends the body.
  Step Line(std::string_view line, std::string& out) override {
    if (!started_) {
      ++count_;
      if (Contains(line, '%')) {
        started_ = true;
        return Step::kMore;
      }
      return count_ >= 3 ? Step::kSendOriginal : Step::kMore;
    }
    if (Contains(line, '%')) return Step::kDone;
    PutLine(out, line);
    return Step::kMore;
  }
  // A file of fewer than three lines with no '%' reaches Finish without starting and is likewise
  // sent unchanged; anything already written is ignored.
  Step Finish(std::string&) override { return started_ ? Step::kDone : Step::kSendOriginal; }

 private:
  bool started_ = false;
  int count_ = 0;
};

// ---------------------------------------------------------------------------
// OKUMA3000: NUL leader and start code, the lines without NAK, "*" and "§"
// lines, one NUL at the end.

class Okuma3000Converter : public FormatConverter {
 public:
  explicit Okuma3000Converter(std::string startCode) : startCode_(std::move(startCode)) {}
  // Three NULs, then the configured start code, which may be empty.
  void Begin(std::string& out) override {
    PutNuls(out, 3);
    out += startCode_;
  }
  Step Line(std::string_view line, std::string& out) override {
    if (!line.empty()) {
      char c = line.front();
      // Empty lines are kept; only the first byte is tested.
      if (c == kNak || c == '*' || c == kParagraph) return Step::kMore;
    }
    PutLine(out, line);
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    PutNuls(out, 1);
    return Step::kDone;
  }

 private:
  std::string startCode_;
};

// ---------------------------------------------------------------------------
// SMT: N blocks only, LF line ends, NUL framing.

class SmtConverter : public FormatConverter {
 public:
  void Begin(std::string& out) override { PutNuls(out, 4); }
  Step Line(std::string_view line, std::string& out) override {
    // Lines of at most one byte are dropped. One leading character before the N is allowed, so "
    // N10 X5" is sent as "N10 X5" with an LF; any line that does not then start with N is dropped.
    if (line.size() <= 1) return Step::kMore;
    if (line[1] == 'N') line.remove_prefix(1);
    if (BeginsWith(line, 'N')) {
      out += line;
      out += '\n';
    }
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    // A line end, then two NULs, closes the output.
    out += '\n';
    PutNuls(out, 2);
    return Step::kDone;
  }
};

// ---------------------------------------------------------------------------
// KBGCNC200: framed body from the first N line (or after a "%" line).

class KbgCnc200Converter : public FormatConverter {
 public:
  void Begin(std::string& out) override {
    PutNuls(out, 3);
    // This opening frame ends in LF, '%', LF, CR, unlike the CR LF of the body lines.
    out += "\n%\n\r";
  }
  Step Line(std::string_view line, std::string& out) override {
    // Before the body, a line starting with '%' only marks the start and is not sent, while the
    // first N line starts the body and is sent; other lines are skipped. Once started, any line
    // holding '%' is dropped and the rest are sent.
    if (!started_) {
      if (BeginsWith(line, '%')) {
        started_ = true;
        return Step::kMore;
      }
      if (!BeginsWith(line, 'N')) return Step::kMore;
      started_ = true;
    }
    if (!Contains(line, '%')) PutLine(out, line);
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    out += "%\n";
    PutNuls(out, 3);
    return Step::kDone;
  }

 private:
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// SIEMENSCLEAR: a delete list of the programs named in the file, then the
// whole file.

class SiemensClearConverter : public FormatConverter {
 public:
  // The first pass writes %CL and then the program names. Finish ends the list and rewinds, and
  // the second pass copies every line. Which pass is running depends only on copying_, which is
  // set only in Finish.
  void Begin(std::string& out) override { PutLine(out, "%CL"); }
  Step Line(std::string_view line, std::string& out) override {
    if (copying_) {
      PutLine(out, line);
      return Step::kMore;
    }
    // Only lines starting with '%' or 'L' name programs; "%SP" and "%CL" are not names.
    if (!(BeginsWith(line, '%') || BeginsWith(line, 'L')) || line == "%SP" || line == "%CL")
      return Step::kMore;
    std::string name;
    // The name is the first non-blank character followed by the digits right after it, with blanks
    // skipped: "% 123 ABC" gives "%123" and "L 1200" gives "L1200".
    for (char c : line) {
      if (c == ' ') continue;
      if (name.empty())
        name += c;
      else if (IsDigit(c))
        name += c;
      else
        break;
    }
    // A trailing "00" on an L name is dropped, so "L1200" goes out as "L12". "L00" becomes "L" and
    // then fails the length test.
    if (name.front() == 'L' && name.size() >= 3 && name.ends_with("00"))
      name.resize(name.size() - 2);
    // A lone '%' or letter with no digits is not a name.
    if (name.size() > 1) PutLine(out, name);
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    // On the second pass, the end of input ends the conversion.
    if (copying_) return Step::kDone;
    PutLine(out, "M30");
    PutLine(out, "");
    copying_ = true;
    // RunConverter reopens the source and feeds its lines to this same object.
    return Step::kRewind;
  }

 private:
  bool copying_ = false;
};

// ---------------------------------------------------------------------------
// KOMMENTARER: the program's name as a comment in its header.

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && SameText(text.substr(text.size() - end.size()), end);
}

std::string NameComment(std::string_view path, std::string_view mainDir, std::string_view ext) {
  if (!mainDir.empty() && path.size() >= mainDir.size() &&
      SameText(path.substr(0, mainDir.size()), mainDir))
    path.remove_prefix(mainDir.size());
  if (!ext.empty() && EndsWithNoCase(path, ext)) path.remove_suffix(ext.size());
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    path.remove_prefix(2);
  std::string name(path);
  for (char& c : name)
    if (c == '\\') c = '/';
  return "(" + name + ")";
}

class KommentarerConverter : public FormatConverter {
 public:
  KommentarerConverter(std::string_view path, const FormatOptions& options)
      : comment_(NameComment(path, options.mainDirectory, options.ext)) {}

  // kFirst passes on a line of at most one byte and tries the next line; any longer line is the
  // header. kSecond takes the next line as the header unless it is that short too. kAwaitSecond
  // holds a header without '(' until the next line shows whether it already is the comment.
  Step Line(std::string_view line, std::string& out) override {
    switch (state_) {
      case State::kFirst:
        if (line.size() <= 1) {
          if (!line.empty()) PutLine(out, line);
          state_ = State::kSecond;
          return Step::kMore;
        }
        Header(line, out);
        return Step::kMore;
      case State::kSecond:
        if (line.size() <= 1) {
          state_ = State::kRest;
          return Rest(line, out);
        }
        Header(line, out);
        return Step::kMore;
      case State::kAwaitSecond:
        state_ = State::kRest;
        // If the next line equals the comment it is not sent again, so a file that already carries
        // the comment on its own line does not get a second copy.
        Emit(out, line == comment_ ? nullptr : &line);
        return Step::kMore;
      case State::kRest:
        return Rest(line, out);
    }
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    // A header that was the last line is still written, with its comment.
    if (state_ == State::kAwaitSecond) Emit(out, nullptr);
    state_ = State::kRest;
    return Step::kDone;
  }

 private:
  enum class State { kFirst, kSecond, kAwaitSecond, kRest };

  // After the header, lines holding '#' are dropped.
  Step Rest(std::string_view line, std::string& out) {
    if (!Contains(line, '#')) PutLine(out, line);
    return Step::kMore;
  }

  void Header(std::string_view line, std::string& out) {
    state_ = State::kRest;
    // A header that already holds the comment is sent unchanged.
    if (Contains(line, comment_)) {
      PutLine(out, line);
      return;
    }
    std::string text(line);
    // MPF and SPF headers gain a leading '%', which tells Emit to put the comment on a line of its
    // own.
    if (text.starts_with("MPF") || text.starts_with("SPF")) text.insert(0, "%");
    std::size_t paren = text.find('(');
    if (paren == std::string::npos) {
      header_ = std::move(text);
      state_ = State::kAwaitSecond;
      return;
    }
    // A header with '(' is split there, and the part from '(' on is sent after the comment:
    // "O100(OLD)" with the comment "(P1)" gives "O100(P1)" and then "(OLD)".
    header_ = text.substr(0, paren);
    std::string_view second = std::string_view(text).substr(paren);
    Emit(out, &second);
  }

  void Emit(std::string& out, const std::string_view* second) {
    if (header_.starts_with("%MPF") || header_.starts_with("%SPF")) {
      PutLine(out, header_);
      PutLine(out, comment_);
    } else {
      PutLine(out, header_ + comment_);
    }
    if (second) PutLine(out, *second);
  }

  std::string comment_;
  std::string header_;
  State state_ = State::kFirst;
};

// ---------------------------------------------------------------------------
// EMCO: a "%" start line and N blocks in the control's column layout.

void RemoveComments(std::string& text) {
  // Drops everything from '(' through the next ')'; an unclosed '(' drops the rest of the line.
  std::string kept;
  kept.reserve(text.size());
  bool inComment = false;
  for (char c : text) {
    if (inComment) {
      if (c == ')') inComment = false;
    } else if (c == '(') {
      inComment = true;
    } else {
      kept += c;
    }
  }
  text = std::move(kept);
}

void RemoveChar(std::string& text, char c) {
  std::erase(text, c);
}

// "N", then the block's characters with two blanks before the first address
// letter and one before each further one. Blanks of the source are dropped so
// that the layout is the control's and not the file's.
std::string ReformatBlock(std::string_view line) {
  // The first character is replaced by 'N': "N10G1 X5" gives "N10  G1 X5".
  std::string out = "N";
  bool first = true;
  for (std::size_t i = 1; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t') continue;
    if (IsUpperLetter(c)) {
      out += first ? "  " : " ";
      first = false;
    }
    out += c;
  }
  return out;
}

// The digits of the file's base name, at most the last four; "0005" if none.
std::string ProgramDigits(std::string_view path) {
  // For C:\P\AB12C345.NC the digits of the base name are 12345, and only the last four are kept,
  // giving "2345".
  std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  std::size_t dot = path.rfind('.');
  if (dot != std::string_view::npos) path = path.substr(0, dot);
  std::string digits;
  for (char c : path)
    if (IsDigit(c)) digits += c;
  if (digits.empty()) return "0005";
  if (digits.size() > 4) digits.erase(0, digits.size() - 4);
  return digits;
}

class EmcoConverter : public FormatConverter {
 public:
  explicit EmcoConverter(std::string_view path) : digits_(ProgramDigits(path)) {}

  // Comments are removed before every test. Until the start, NULs are stripped and lines are
  // dropped. The first N line is sent after a generated '%' line carrying the file's digits, while
  // a '%' or 'O' line is sent itself with a trailing blank.
  Step Line(std::string_view line, std::string& out) override {
    std::string text(line);
    RemoveComments(text);
    if (!started_) {
      RemoveChar(text, kNul);
      if (BeginsWith(text, 'N')) {
        started_ = true;
        PutLine(out, "%" + digits_ + " ");
        PutLine(out, ReformatBlock(text));
      } else if (BeginsWith(text, '%') || BeginsWith(text, 'O')) {
        started_ = true;
        PutLine(out, text + " ");
      }
      return Step::kMore;
    }
    // After the start, every '%' is removed and only N lines are kept. A block that has no address
    // letter gains no blank and is dropped.
    RemoveChar(text, '%');
    if (BeginsWith(text, 'N')) {
      std::string block = ReformatBlock(text);
      if (Contains(block, ' ')) PutLine(out, block);
    }
    return Step::kMore;
  }
  Step Finish(std::string&) override { return Step::kDone; }

 private:
  std::string digits_;
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// NJ and NJBTR: the body from the first N line up to a "%" or "#C#" line,
// without "#" lines and lines of a single control character. NJ frames it
// with a "%" start line and a "%" end line.

class NjConverter : public FormatConverter {
 public:
  explicit NjConverter(bool framed) : framed_(framed) {}

  void Begin(std::string& out) override {
    if (framed_) PutLine(out, "\r%");
  }
  // Before the body, a "#C#" or '%' line only marks the start and is skipped, while an N line
  // starts the body and is handled as part of it. In the body, the next '%' or "#C#" line ends the
  // conversion, so only the first program of a file is sent.
  Step Line(std::string_view line, std::string& out) override {
    if (!started_) {
      bool block = BeginsWith(line, 'N');
      if (!block && !IsSeparator(line) && !Contains(line, '%')) return Step::kMore;
      started_ = true;
      if (!block) return Step::kMore;
    }
    if (Contains(line, '%') || IsSeparator(line)) return Step::kDone;
    // A line that is a single control byte is not sent.
    bool control = line.size() == 1 && static_cast<unsigned char>(line[0]) < 32;
    if (!Contains(line, '#') && !control) PutLine(out, line);
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    if (framed_) PutLine(out, "%");
    return Step::kDone;
  }

 private:
  bool framed_;
  bool started_ = false;
};

// ---------------------------------------------------------------------------
// NJNC: every program of the file, from its header line up to a "%" or
// "#C#" line, with a NUL leader and "%" framing.

class NjNcConverter : public FormatConverter {
 public:
  explicit NjNcConverter(bool crLineEnds) : eol_(crLineEnds ? "\r" : "\n") {}

  // Between programs, the converter waits for a header line, which opens a program and is sent as
  // its first line; only before the first program can a "#C#" line open one. Inside a program, a
  // "#C#" line or a line starting with '%' closes it, so every program of the file is sent.
  Step Line(std::string_view line, std::string& out) override {
    switch (state_) {
      case State::kFirstSkip:
      case State::kSkip:
        if (IsHeaderLine(line)) {
          Open(out);
          out += line;
          out += eol_;
        } else if (state_ == State::kFirstSkip && IsSeparator(line)) {
          // A separator ahead of the first program: the program begins on
          // the next line, without a header line of its own.
          Open(out);
        }
        return Step::kMore;
      case State::kProgram:
        if (IsSeparator(line) || BeginsWith(line, '%')) {
          Close(out);
          return Step::kMore;
        }
        out += line;
        out += eol_;
        return Step::kMore;
    }
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    // A program still open at the end of input is closed as well.
    if (state_ == State::kProgram) Close(out);
    return Step::kDone;
  }

 private:
  enum class State { kFirstSkip, kProgram, kSkip };

  void Open(std::string& out) {
    // Each program opens with 19 NULs, a line end, '%' and a line end.
    PutNuls(out, 19);
    out += eol_;
    out += '%';
    out += eol_;
    state_ = State::kProgram;
  }
  void Close(std::string& out) {
    // Each program closes with '%' and two NULs, without a line end.
    out += '%';
    PutNuls(out, 2);
    state_ = State::kSkip;
  }

  std::string eol_;
  State state_ = State::kFirstSkip;
};

// ---------------------------------------------------------------------------
// NJCINCI: one program from its header line up to a "#C#" line, NUL framed.
// The last line of the file is not sent: it is held back until the next line
// shows that it is not the last.

class NjCinciConverter : public FormatConverter {
 public:
  explicit NjCinciConverter(bool crLineEnds) : eol_(crLineEnds ? "\r" : "\r\n") {}

  // The first header or "#C#" line starts the output with one NUL; a header line is sent followed
  // by two line ends, a separator not at all. Each later line is held, and the one held before it
  // is sent. So the line held when input ends is never written, while a "#C#" line releases it and
  // ends the conversion.
  Step Line(std::string_view line, std::string& out) override {
    if (!started_) {
      bool header = IsHeaderLine(line);
      if (!header && !IsSeparator(line)) return Step::kMore;
      started_ = true;
      PutNuls(out, 1);
      if (header) {
        out += line;
        out += eol_;
        out += eol_;
      }
      return Step::kMore;
    }
    if (IsSeparator(line)) {
      Release(out);
      return Step::kDone;
    }
    Release(out);
    pending_ = line;
    hasPending_ = true;
    return Step::kMore;
  }
  Step Finish(std::string& out) override {
    // A file with no start line still gets the leading NUL, then the ten closing ones.
    if (!started_) PutNuls(out, 1);
    PutNuls(out, 10);
    return Step::kDone;
  }

 private:
  void Release(std::string& out) {
    if (!hasPending_) return;
    out += pending_;
    out += eol_;
    hasPending_ = false;
  }

  std::string eol_;
  bool started_ = false;
  std::string pending_;
  bool hasPending_ = false;
};

// ---------------------------------------------------------------------------
// The conversion of files

FormatResult Failure(FormatError error) {
  FormatResult result;
  result.error = error;
  return result;
}

// Copies the bytes as they are.
FormatError CopyBytes(TextFile& in, TextFile& out) {
  // Bytes are gathered into 16 KiB chunks to keep writes few. A read error is reported after the
  // loop, and the last partial chunk is not written then.
  std::string chunk;
  char c = 0;
  while (in.Get(c)) {
    chunk += c;
    if (chunk.size() >= 16 * 1024) {
      if (!out.Write(chunk)) return FormatError::kWrite;
      chunk.clear();
    }
  }
  if (in.Failed()) return FormatError::kRead;
  if (!chunk.empty() && !out.Write(chunk)) return FormatError::kWrite;
  return FormatError::kNone;
}

// Feeds every line of the source to the converter, writing its output as it
// comes. step receives how the feeding ended.
FormatError FeedLines(TextFile& in, TextFile& out, FormatConverter& converter, std::string& buffer,
                      Step& step) {
  // The buffer is written after every line, so output never waits for the end of input. A line too
  // long for SourceLines ends the conversion with its own error.
  SourceLines lines(in);
  std::string line;
  step = Step::kMore;
  for (;;) {
    SourceLines::Status status = lines.Next(line);
    if (status == SourceLines::Status::kEnd) return FormatError::kNone;
    if (status == SourceLines::Status::kError) return FormatError::kRead;
    if (status == SourceLines::Status::kTooLong) return FormatError::kLineTooLong;
    step = converter.Line(line, buffer);
    if (!buffer.empty()) {
      if (!out.Write(buffer)) return FormatError::kWrite;
      buffer.clear();
    }
    // kDone, kRewind and kSendOriginal all stop the feeding here, and RunConverter decides what
    // follows.
    if (step != Step::kMore) return FormatError::kNone;
  }
}

FormatError RunConverter(std::string_view source, TextFile& in, TextFile& out,
                         FormatConverter& converter, bool& sendOriginal) {
  std::string buffer;
  // Begin's output stays in the buffer and is written with the first line's output, or after
  // Finish when the source has no lines.
  converter.Begin(buffer);
  for (;;) {
    Step step = Step::kMore;
    FormatError error = FeedLines(in, out, converter, buffer, step);
    if (error != FormatError::kNone) return error;
    // A kSendOriginal from Line skips Finish. What was already written stays in the target, which
    // the result then does not name.
    if (step == Step::kSendOriginal) {
      sendOriginal = true;
      return FormatError::kNone;
    }
    step = converter.Finish(buffer);
    if (!buffer.empty()) {
      if (!out.Write(buffer)) return FormatError::kWrite;
      buffer.clear();
    }
    if (step == Step::kSendOriginal) {
      sendOriginal = true;
      return FormatError::kNone;
    }
    // Only kRewind loops: the source is reopened and fed again to the same converter, without
    // another Begin.
    if (step != Step::kRewind) return FormatError::kNone;
    if (!in.OpenRead(source)) return FormatError::kRead;
  }
}

}  // namespace

// An unknown value sets kStandard and returns false, so the caller can warn and still send the
// file as it is.
bool ParseFileFormat(std::string_view value, FileFormat& format) {
  for (const FormatName& entry : kFormatNames) {
    if (entry.name == value) {
      format = entry.format;
      return true;
    }
  }
  format = FileFormat::kStandard;
  return false;
}

FileFormat ReadFileFormat(std::string_view section) {
  // A missing key gives STANDARD; an unknown value is warned about and also treated as STANDARD.
  std::string value = ReadIniUpper(section, "FilFormat", "STANDARD");
  FileFormat format = FileFormat::kStandard;
  if (!ParseFileFormat(value, format)) ShowWarning("Ugyldig filformat", value);
  return format;
}

std::string ReadOkumaStartCode() {
  return ReadIniString("TavoEdit", "StartKode", "", true);
}

std::unique_ptr<FormatConverter> MakeFormatConverter(FileFormat format,
                                                     const FormatOptions& options,
                                                     std::string_view sourcePath) {
  // STANDARD and KOPI have no converter: ConvertForSending copies KOPI byte for byte and sends
  // STANDARD with no target at all.
  switch (format) {
    case FileFormat::kStandard:
    case FileFormat::kKopi:
      return nullptr;
    case FileFormat::kNj:
      return std::make_unique<NjConverter>(true);
    case FileFormat::kNjBtr:
      return std::make_unique<NjConverter>(false);
    case FileFormat::kNjNc:
      return std::make_unique<NjNcConverter>(options.crLineEnds);
    case FileFormat::kEmco:
      return std::make_unique<EmcoConverter>(sourcePath);
    case FileFormat::kNjCinci:
      return std::make_unique<NjCinciConverter>(options.crLineEnds);
    case FileFormat::kProsent:
      return std::make_unique<ProsentConverter>();
    case FileFormat::kHakmo:
      return std::make_unique<HakmoConverter>();
    case FileFormat::kOkuma3000:
      return std::make_unique<Okuma3000Converter>(options.startCode);
    case FileFormat::kKbgCnc200:
      return std::make_unique<KbgCnc200Converter>();
    case FileFormat::kKommentarer:
      return std::make_unique<KommentarerConverter>(sourcePath, options);
    case FileFormat::kSiemensClear:
      return std::make_unique<SiemensClearConverter>();
    case FileFormat::kSmt:
      return std::make_unique<SmtConverter>();
    case FileFormat::kOkuma5000:
      return std::make_unique<Okuma5000Converter>();
    case FileFormat::kFanuc:
      return std::make_unique<FanucConverter>();
  }
  return nullptr;
}

FormatResult ConvertForSending(FileFormat format, std::string_view source, std::string_view target,
                               const FormatOptions& options) {
  // STANDARD creates no target; the stored program itself is sent.
  if (format == FileFormat::kStandard) {
    FormatResult result;
    result.ok = true;
    result.sendPath = std::string(source);
    return result;
  }
  // Creating the target would destroy the stored program.
  if (HostFs::ToHost(source) == HostFs::ToHost(target)) return Failure(FormatError::kSameFile);

  TextFile in;
  if (!in.OpenRead(source)) return Failure(FormatError::kOpenSource);
  TextFile out;
  if (!out.OpenWrite(target)) return Failure(FormatError::kCreateTarget);

  FormatError error = FormatError::kNone;
  bool sendOriginal = false;
  // The source path is passed for the formats that build text from it, the EMCO digits and the
  // KOMMENTARER comment.
  std::unique_ptr<FormatConverter> converter = MakeFormatConverter(format, options, source);
  if (converter)
    error = RunConverter(source, in, out, *converter, sendOriginal);
  else
    error = CopyBytes(in, out);

  // The source may already be closed. The target is closed in every case, and a failed close
  // counts as a write error even after a clean conversion.
  if (in.IsOpen()) in.Close();
  bool closed = out.Close();
  if (error == FormatError::kNone && !closed) error = FormatError::kWrite;
  if (error != FormatError::kNone) return Failure(error);

  FormatResult result;
  result.ok = true;
  // When the converter asked for the original, the target was written but is not the file sent.
  result.converted = !sendOriginal;
  result.sendPath = std::string(sendOriginal ? source : target);
  return result;
}

}  // namespace tavo
