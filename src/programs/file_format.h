#pragma once
// File formats: the rearrangements of a stored program text that some
// controls need before they can read it (NUL leaders, "%" framing, one
// program out of several, a Siemens delete list, ":" for "O" and so on).
// The machine key FilFormat picks one. Conversion happens on the way out
// only: sending writes the converted text to a temporary file and transmits
// that, so what lies in the program directory stays as it was received.
//
// Each format is a converter that is fed the source text line by line and
// appends the bytes of the target to a buffer, so a program is never held in
// memory as a whole. ConvertForSending drives a converter from a source file
// into a target file.

#include <memory>
#include <string>
#include <string_view>

namespace tavo {

enum class FileFormat {
  kStandard = 0,       // "STANDARD": sent unchanged
  kNj = 1,             // "NJ"
  kNjBtr = 2,          // "NJBTR"
  kNjNc = 3,           // "NJNC", "KBGCNC2000"
  kEmco = 4,           // "EMCO"
  kNjCinci = 5,        // "NJCINCI"
  kProsent = 6,        // "PROSENT"
  kHakmo = 7,          // "HAKMO"
  kOkuma3000 = 8,      // "OKUMA3000"
  kKbgCnc200 = 9,      // "KBGCNC200"
  kKommentarer = 10,   // "KOMMENTARER"
  kSiemensClear = 11,  // "SIEMENSCLEAR"
  kKopi = 12,          // "KOPI": plain copy
  kSmt = 13,           // "SMT"
  kOkuma5000 = 14,     // "OKUMA5000"
  kFanuc = 15,         // "FANUC"
};

// The format of an upper-cased FilFormat value; false (and kStandard) for a
// value that names no format.
bool ParseFileFormat(std::string_view value, FileFormat& format);

// Reads FilFormat of the section (upper-cased, default "STANDARD"). An
// unknown value gives kStandard and the warning box "Ugyldig filformat" with
// the value as its text.
FileFormat ReadFileFormat(std::string_view section);

// Key StartKode of section TavoEdit of the main ini file, control-character
// notation translated: the start code of the OKUMA3000 format.
std::string ReadOkumaStartCode();

// What a conversion needs to know besides the source text.
struct FormatOptions {
  // The caller's line-end flag: NJNC and NJCINCI end their lines with CR
  // instead of LF (NJNC) or CR LF (NJCINCI). Channels on a serial line pass
  // false; the tape channel passes true for EIA code.
  bool crLineEnds = false;
  // OKUMA3000: the start code written after the NUL leader (see
  // ReadOkumaStartCode).
  std::string startCode;
  // KOMMENTARER: the machine's main directory and main extension, removed
  // from the source path to make the name comment.
  std::string mainDirectory;
  std::string ext;
};

// One format as a line-in, bytes-out transformation. Begin is called once
// before the first line; Line for every source line (without its line end);
// Finish when the source is exhausted or Line returned kDone. Finish may ask
// for the source to be read again from the start (kRewind): then the lines
// are fed again and Finish is called once more.
class FormatConverter {
 public:
  enum class Step {
    kMore,          // go on with the next line
    kDone,          // the rest of the source is not needed
    kRewind,        // (from Finish only) feed the source again from the start
    kSendOriginal,  // no conversion: the stored file is to be sent unchanged
  };

  virtual ~FormatConverter() = default;
  virtual void Begin(std::string& out) { (void)out; }
  virtual Step Line(std::string_view line, std::string& out) = 0;
  virtual Step Finish(std::string& out) = 0;
};

// The converter of a line-based format; null for kStandard and kKopi, which
// involve no line conversion. sourcePath is the path text of the program
// (EMCO takes its start line from the base name, KOMMENTARER its comment).
std::unique_ptr<FormatConverter> MakeFormatConverter(FileFormat format,
                                                     const FormatOptions& options,
                                                     std::string_view sourcePath);

enum class FormatError {
  kNone,
  kSameFile,      // source and target are the same file
  kOpenSource,    // the source cannot be opened
  kCreateTarget,  // the target cannot be created
  kRead,          // reading the source failed
  kWrite,         // writing or closing the target failed
  kLineTooLong,   // a source line is longer than kMaxSourceLine
};

struct FormatResult {
  // False when the conversion failed; the program then counts as not found.
  bool ok = false;
  // True when the target was written and is to be sent; false when the stored
  // file is to be sent unchanged (kStandard, or OKUMA5000 without a "%" line).
  bool converted = false;
  // The file to send: the target or the source; empty when not ok.
  std::string sendPath;
  FormatError error = FormatError::kNone;
};

// Converts source into target (created or truncated) with the format. Both
// files are opened at the start and closed at the end; any failed open, read,
// write or close makes the result not ok. kStandard touches no file. KOPI
// copies the bytes as they are.
FormatResult ConvertForSending(FileFormat format, std::string_view source, std::string_view target,
                               const FormatOptions& options);

}  // namespace tavo
