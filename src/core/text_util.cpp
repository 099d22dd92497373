/*
 * Wraps a C stdio FILE in TextFile, which buffers reads in its own 64 KiB vector and keeps the
 * first errno-style failure so that later calls fail at once; writes go straight to fwrite. The
 * free routines pass the caller's ok flag through each step, so a chain of opens, writes and reads
 * stops at the first failure and one check at the end covers the whole chain. Two process-wide
 * atomics hold the debug flag and the warning hook that OpenTextRead consults. The line readers
 * work byte by byte through Get and Peek, and both refill the buffer through Fill.
 */
#include "text_util.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "host_fs.h"
#include "text_format.h"

namespace tavo {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;

std::atomic<bool> g_debug{false};
std::atomic<TextWarningFn> g_warning{nullptr};

// A failing call can leave errno at 0, and Fail ignores 0, so the fallback keeps Error() nonzero
// after a failure.
int ErrnoOr(int fallback) {
  return errno != 0 ? errno : fallback;
}

std::FILE* OpenHostFile(std::string_view name, const char* mode) {
  // errno is cleared first so that a value left from an earlier call is not reported for this
  // open.
  errno = 0;
  return HostFs::OpenFile(name, mode);
}

bool IsLineEnd(char c) {
  return c == '\r' || c == '\n';
}
bool IsPrintable(char c) {
  // Every byte from 32 up counts, including 127 and the high Windows-1252 bytes.
  return static_cast<unsigned char>(c) >= 32;
}

}  // namespace

// ---------------------------------------------------------------------------
// TextFile

TextFile::~TextFile() {
  if (file_) std::fclose(file_);
}

// The source is left closed and without an error, so its destructor does not close the moved file
// a second time.
TextFile::TextFile(TextFile&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      reading_(other.reading_),
      error_(std::exchange(other.error_, 0)),
      buffer_(std::move(other.buffer_)),
      pos_(std::exchange(other.pos_, 0)),
      end_(std::exchange(other.end_, 0)) {}

TextFile& TextFile::operator=(TextFile&& other) noexcept {
  if (this != &other) {
    // The old file is closed without looking at the result; the moved-in error state replaces it.
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    reading_ = other.reading_;
    error_ = std::exchange(other.error_, 0);
    buffer_ = std::move(other.buffer_);
    pos_ = std::exchange(other.pos_, 0);
    end_ = std::exchange(other.end_, 0);
  }
  return *this;
}

bool TextFile::OpenRead(std::string_view name) {
  if (file_) Close();
  error_ = 0;
  // Resetting here means a reused object does not keep an old error or serve stale buffered bytes.
  pos_ = end_ = 0;
  reading_ = true;
  std::FILE* f = OpenHostFile(name, "rb");
  if (!f) {
    Fail(ErrnoOr(ENOENT));
    return false;
  }
  struct stat st {};
  // fopen can succeed on a directory on POSIX systems, so the check turns that case into EISDIR at
  // open time instead of a failure on the first read.
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    Fail(EISDIR);
    return false;
  }
  file_ = f;
  // The buffer is allocated only for reading; an object opened for writing keeps an empty buffer.
  buffer_.resize(kReadBufferSize);
  return true;
}

bool TextFile::OpenWrite(std::string_view name) {
  if (file_) Close();
  error_ = 0;
  pos_ = end_ = 0;
  reading_ = false;
  std::FILE* f = OpenHostFile(name, "wb");
  if (!f) {
    Fail(ErrnoOr(EACCES));
    return false;
  }
  file_ = f;
  return true;
}

bool TextFile::Close() {
  if (!file_) {
    Fail(EBADF);
    return false;
  }
  // Output lost to an earlier write error makes the whole file a failure.
  bool good = reading_ || error_ == 0;
  errno = 0;
  if (std::fclose(file_) != 0) {
    Fail(ErrnoOr(EIO));
    good = false;
  }
  file_ = nullptr;
  // Fill serves pos_..end_ before any other check, so both are cleared to keep a closed object
  // from returning stale bytes.
  pos_ = end_ = 0;
  return good;
}

void TextFile::Fail(int error) {
  // Only the first error is kept; later ones would only describe what followed from it.
  if (error_ == 0) error_ = error;
}

bool TextFile::Fill() {
  if (pos_ < end_) return true;
  if (!IsReading()) {
    Fail(EBADF);
    return false;
  }
  if (error_ != 0) return false;
  pos_ = end_ = 0;
  errno = 0;
  std::size_t got = std::fread(buffer_.data(), 1, buffer_.size(), file_);
  // A short read that still returns bytes is used. A zero-byte read is an error only when ferror
  // says so, so a plain end of file leaves Error() at 0.
  if (got == 0) {
    if (std::ferror(file_)) Fail(ErrnoOr(EIO));
    return false;
  }
  end_ = got;
  return true;
}

bool TextFile::AtEnd() {
  // AtEnd refills the buffer, so it may read from the file.
  return !Fill();
}

bool TextFile::Peek(char& c) {
  if (!Fill()) return false;
  c = buffer_[pos_];
  return true;
}

bool TextFile::Get(char& c) {
  if (!Fill()) return false;
  c = buffer_[pos_++];
  return true;
}

bool TextFile::Write(std::string_view bytes) {
  if (!IsWriting()) {
    Fail(EBADF);
    return false;
  }
  if (error_ != 0) return false;
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    Fail(ErrnoOr(EIO));
    return false;
  }
  return true;
}

bool TextFile::Flush() {
  if (!IsWriting()) {
    Fail(EBADF);
    return false;
  }
  if (error_ != 0) return false;
  errno = 0;
  if (std::fflush(file_) != 0) {
    Fail(ErrnoOr(EIO));
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Debug flag and warnings

void SetTextUtilDebug(bool on) {
  g_debug.store(on);
}
bool TextUtilDebug() {
  return g_debug.load();
}
void SetTextWarningHook(TextWarningFn hook) {
  g_warning.store(hook);
}

// ---------------------------------------------------------------------------
// Routines

void OpenTextWrite(std::string_view name, TextFile& file, bool& ok) {
  if (!ok) return;
  ok = file.OpenWrite(name);
}

void OpenTextRead(std::string_view name, TextFile& file, bool& ok) {
  if (!ok) return;
  ok = file.OpenRead(name);
  // The hook is loaded atomically and called only on failure while the debug flag is set.
  if (!ok && TextUtilDebug()) {
    if (TextWarningFn warn = g_warning.load())
      warn("\xC5pne " + std::string(name), "IOResult = " + IntText(file.Error()));
  }
}

void CloseText(TextFile& file, bool& ok) {
  if (!ok) return;
  ok = file.Close();
}

void WriteTextLine(TextFile& file, std::string_view text, bool& ok) {
  if (!ok) return;
  // The line end is written only after the text was written successfully. It is always CR LF,
  // whatever the host.
  ok = file.Write(text) && file.Write("\r\n");
}

void WriteTextRaw(TextFile& file, std::string_view text, bool& ok) {
  if (!ok) return;
  ok = file.Write(text) && file.Flush();
}

void ReadTextLine(TextFile& file, std::string& text, bool& ok) {
  if (!ok) return;
  text.clear();
  // Checking first tells "no line" apart from an empty line: a file holding "a\r\n" gives the line
  // "a", then ok false, not an extra empty line.
  if (file.AtEnd()) {
    ok = false;
    return;
  }
  char c = 0;
  while (file.Get(c)) {
    if (c == '\n') break;
    if (c == '\r') {
      char next = 0;
      // A CR followed by LF is consumed as one line end. A CR at the very end of the file also
      // ends the line, because Peek just finds nothing.
      if (file.Peek(next) && next == '\n') file.Get(next);
      break;
    }
    text += c;
  }
  // Only an I/O error clears ok, so a last line without a line end still counts as read.
  ok = !file.Failed();
}

void ReadTextChar(TextFile& file, char& ch, bool& ok) {
  if (!ok) return;
  ch = 0;
  ok = file.Get(ch);
}

bool TextHasMore(TextFile& file) {
  return !file.AtEnd() && !file.Failed();
}

void ReadRecordLine(TextFile& file, char& carry, std::string& line, bool& ok) {
  if (!ok) return;
  line.clear();
  // A carry below 32, including the 0 passed on the first call, is discarded.
  if (IsPrintable(carry)) line += carry;
  carry = 0;

  char c = 0;
  bool ended = false;  // stopped at a line end
  while (file.Get(c)) {
    if (IsLineEnd(c)) {
      if (line.empty()) continue;  // blank line
      ended = true;
      break;
    }
    if (IsPrintable(c)) line += c;
  }
  // A read error before the line end leaves the line incomplete.
  bool complete = ended || !file.Failed();

  if (ended) {
    while (file.Get(c)) {
      if (!IsLineEnd(c)) {
        // The carry may be a byte below 32; the next call then drops it.
        carry = c;
        break;
      }
    }
  }
  // At end of file with nothing collected the line is empty, so ok becomes false even without an
  // error.
  ok = complete && !line.empty();
}

void WriteFillerToolLines(TextFile& file, int count, int& n, bool& ok) {
  while (ok && n < count) {
    // ZeroPadInt never cuts, so tool 123 is written as "T123".
    WriteTextLine(file, "T" + ZeroPadInt(n, 2) + " X0000.000 Z0000.000 R00.000 L0 ", ok);
    // n advances only after a successful write, so after a failure it names the first tool that
    // was not written.
    if (ok) ++n;
  }
}

}  // namespace tavo
