#pragma once
// Text files in the system's own form: single-byte Windows-1252 lines ended
// by CR LF on writing; CR LF, LF or CR accepted on reading.
//
// The free routines share one convention: each takes an "ok" flag, does
// nothing when it is already false, and leaves it false when the operation
// fails. I/O errors end up in the flag (and in TextFile::Error()); nothing
// throws.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

// A text file open for reading or for writing. Files are opened through the
// path layer (HostFs), so names may be in the system's own path form. Reads
// are buffered here; the first I/O error is remembered and makes every later
// operation on the file fail. The file is closed when the object goes.
class TextFile {
 public:
  TextFile() = default;
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  TextFile(TextFile&& other) noexcept;
  TextFile& operator=(TextFile&& other) noexcept;

  // Opening closes whatever the object had open before. A directory cannot be
  // opened. False on failure, with the error number in Error().
  bool OpenRead(std::string_view name);
  // Creates the file or truncates it.
  bool OpenWrite(std::string_view name);
  // Flushes and closes. False when nothing was open or the close failed.
  bool Close();

  bool IsOpen() const { return file_ != nullptr; }
  bool IsReading() const { return file_ != nullptr && reading_; }
  bool IsWriting() const { return file_ != nullptr && !reading_; }
  // Error number of the first failure (an errno value), 0 when none.
  int Error() const { return error_; }
  bool Failed() const { return error_ != 0; }

  // True when a read would find no byte: end of file, an I/O error, or a
  // file not open for reading.
  bool AtEnd();
  // Next byte without consuming it; false as for AtEnd().
  bool Peek(char& c);
  // Next byte; false at end of file or on an error.
  bool Get(char& c);

  // Writes the bytes; false on an error or when not open for writing.
  bool Write(std::string_view bytes);
  // Hands buffered output to the system.
  bool Flush();

 private:
  bool Fill();
  void Fail(int error);

  std::FILE* file_ = nullptr;
  bool reading_ = false;
  int error_ = 0;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Warnings about text files that cannot be opened are shown only while this
// flag is set.
void SetTextUtilDebug(bool on);
bool TextUtilDebug();

// Receives the warnings (caption and text); none when the hook is null.
using TextWarningFn = void (*)(const std::string& caption, const std::string& text);
void SetTextWarningHook(TextWarningFn hook);

// Creates or truncates the file for writing.
void OpenTextWrite(std::string_view name, TextFile& file, bool& ok);
// Opens the file for reading. On failure, while the debug flag is set, the
// warning hook gets the caption "Åpne <name>" and the text
// "IOResult = <error number>".
void OpenTextRead(std::string_view name, TextFile& file, bool& ok);
void CloseText(TextFile& file, bool& ok);

// Writes the text and CR LF.
void WriteTextLine(TextFile& file, std::string_view text, bool& ok);
// Writes the text as it is (no CR LF added) and flushes the file.
void WriteTextRaw(TextFile& file, std::string_view text, bool& ok);

// Reads up to the line end (CR LF, LF or CR) and skips it; the line excludes
// the end bytes. A last line without a line end is returned as it is. At end
// of file there is no line: text becomes empty and ok false.
void ReadTextLine(TextFile& file, std::string& text, bool& ok);
// Reads one byte; ok false (and ch 0) at end of file.
void ReadTextChar(TextFile& file, char& ch, bool& ok);
// True when the file has another byte to read and no I/O error.
bool TextHasMore(TextFile& file);

// Reads the next non-empty line, whatever mix of CR and LF ends the lines and
// however many empty lines sit between them. Finding the end of a line means
// reading one byte too far; that byte is handed back in carry and opens the
// next call's line (pass 0 on the first call):
//  - a carry of 32 or more becomes the first character of the line;
//  - bytes below 32 (TAB as well) are dropped, the rest appended, until the
//    file ends, a read fails, or a CR or LF arrives after at least one
//    character was kept; a CR or LF before that just skips an empty line;
//  - the CR/LF run after the line is consumed and the byte behind it is the
//    new carry, or 0 if the file ends inside the run.
// ok comes back true only for a non-empty line read without an I/O error;
// with ok false on entry nothing is read.
void ReadRecordLine(TextFile& file, char& carry, std::string& line, bool& ok);

// Pads a tool table: while n < count writes the empty tool line
// "Tnn X0000.000 Z0000.000 R00.000 L0 " for tool n and increments n. Stops
// at the first write error.
void WriteFillerToolLines(TextFile& file, int count, int& n, bool& ok);

}  // namespace tavo
