#pragma once
// An NC program read as the blocks a control executes, for comparing two
// versions of it. A block is one line, brought to a normal form:
//  - blanks, tabs and control bytes go (the leader and trailer of a tape,
//    its feed holes and handshake bytes among them), and so do line ends of
//    any kind, lines left empty and lines of only a comment;
//  - the block number at the start of a block ("N10", after a block skip
//    "/" if there is one) goes, unless the rules keep it;
//  - comments go unless the rules keep them: "(" to ")" where a comment may
//    stand (at the start of a block or after a word), and ";" to the end of
//    the line; "(" after a letter, "=", an operator or another "(" is
//    arithmetic and stays;
//  - every number is read for its value: "X1.0" is "X1.000", "X.5" is
//    "X0.5", "X+5." is "X5.", "G01" is "G1"; a number with a decimal point
//    stays apart from one without ("X1" may be one increment, "X1." one
//    millimetre);
//  - the tape's start and end marks ("%" alone in a block) before the first
//    and after the last block of code go: the reader drops those before,
//    and flags every mark, so that a caller that has read to the end drops
//    the marks that came last;
//  - a file punched in ISO (even parity) or EIA is recognised from its first
//    bytes and decoded, unless the rules keep the bytes as they are.
// Each block gets a 64-bit hash of that form. A line longer than
// kMaxNcLine bytes is taken as several blocks of that length.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

inline constexpr std::size_t kMaxNcLine = 64 * 1024;

struct NcBlockRules {
  bool keepBlockNumbers = false;
  bool keepComments = false;
  // True: the bytes are compared as they are, whatever tape code they look
  // like.
  bool keepTapeCode = false;
  // Numbers whose values lie at most this far apart are equal; 0: equal
  // values only.
  double tolerance = 0;
};

struct NcBlock {
  // The normal form, numbers at the resolution of the tolerance: blocks
  // with equal hashes are equal. With a tolerance, two blocks whose numbers
  // fall either side of a step of it can be equal while their hashes
  // differ; NcBlocksEquivalent decides those.
  std::uint64_t hash = 0;
  // The normal form with the numbers left out (their places kept).
  std::uint64_t shape = 0;
  // The line (from 1) the block begins on.
  std::uint64_t line = 0;
  // A tape mark ("%" alone).
  bool mark = false;
  // The line as it stands in the file (decoded), without its line end and
  // control bytes; filled only for a reader made withText.
  std::string text;
  // The normal form, one marker byte in place of each number, and the
  // numbers' values (only with a tolerance).
  std::string form;
  std::vector<double> numbers;
};

// Whether two blocks are equal under the rules' tolerance (their forms and
// numbers).
bool NcBlocksEquivalent(const NcBlock& a, const NcBlock& b, double tolerance);

// The tape code a file's first bytes are in: kCodeIso when every byte
// (leaving out NUL and the handshake bytes DC1 to DC4) has even parity and
// some have bit 7 set; kCodeEia when every such byte has odd parity and the
// EIA end of block (0x80) is among them; kCodeAscii otherwise.
int DetectTapeCode(std::span<const unsigned char> start);

class NcBlockReader {
 public:
  explicit NcBlockReader(const NcBlockRules& rules, bool withText = false);
  ~NcBlockReader();
  NcBlockReader(const NcBlockReader&) = delete;
  NcBlockReader& operator=(const NcBlockReader&) = delete;

  // Opens the file (path text) and reads its first bytes. False with a
  // Norwegian text in Error() when it cannot be opened or read.
  bool Open(std::string_view pathText);
  // The next block; false at the end of the file or when a read fails
  // (Error() then says why).
  bool Next(NcBlock& block);

  const std::string& Error() const { return error_; }
  // The tape code the file was read in (kCodeAscii with keepTapeCode).
  int TapeCode() const { return code_; }

 private:
  bool Fill();
  bool ReadLine();
  // The block of the line read; false when it holds no code.
  bool Normalise(NcBlock& block);

  NcBlockRules rules_;
  bool withText_;
  int fd_ = -1;
  std::string path_;
  std::string error_;
  int code_ = 0;
  std::vector<unsigned char> buffer_;
  std::size_t pos_ = 0, end_ = 0;
  bool eof_ = false;
  // The line being read, its number and where the last one ended.
  std::string line_;
  std::string compact_, canon_;
  std::uint64_t lineNumber_ = 1, lineStart_ = 1;
  bool lastWasCr_ = false;
  bool seenCode_ = false;  // a block that is no mark has been read
};

}  // namespace tavo
