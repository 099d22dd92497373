#include "programs/nc_blocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/char_codes.h"
#include "core/host_fs.h"
#include "core/win1252.h"

namespace tavo {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;
// Markers in a block's form for a number without and with a decimal
// point. Control bytes never reach the form otherwise.
constexpr char kInteger = '\x01';
constexpr char kDecimal = '\x02';

// FNV-1a over the bytes, mixed at the end so that short forms spread over
// all 64 bits.
class Hash64 {
 public:
  void Add(unsigned char c) {
    h_ ^= c;
    h_ *= 0x100000001b3ULL;
  }
  void Add(std::string_view bytes) {
    for (char c : bytes)
      Add(static_cast<unsigned char>(c));
  }
  std::uint64_t Done() const {
    std::uint64_t z = h_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// After a number, a closing bracket or parenthesis a sign is an operator.
bool AfterOperand(char prev) {
  return prev == '0' || prev == ']' || prev == ')' || prev == '.';
}

// "(" opens a comment at the start of a block and after a word or a
// closing bracket; after a letter ("SIN(") or an operator it is arithmetic.
bool CommentMayOpen(char prev, bool leading) {
  return leading || prev == 0 || prev == '0' || prev == ']' || prev == ')' || prev == '%';
}

}  // namespace

bool NcBlocksEquivalent(const NcBlock& a, const NcBlock& b, double tolerance) {
  if (a.form != b.form || a.numbers.size() != b.numbers.size()) return false;
  for (std::size_t i = 0; i < a.numbers.size(); ++i) {
    const double x = a.numbers[i], y = b.numbers[i];
    // What decimal text loses in binary must not tip a difference of
    // exactly the tolerance over it.
    const double slack = 1e-9 * std::max({1.0, std::fabs(x), std::fabs(y)});
    if (!(std::fabs(x - y) <= tolerance + slack)) return false;
  }
  return true;
}

int DetectTapeCode(std::span<const unsigned char> start) {
  bool high = false, eiaEnd = false, allEven = true, allOdd = true;
  for (unsigned char b : start) {
    if (b == 0 || (b >= 0x11 && b <= 0x14)) continue;
    if (std::popcount(static_cast<unsigned>(b)) & 1)
      allEven = false;
    else
      allOdd = false;
    if (b & 0x80) high = true;
    if (b == 0x80) eiaEnd = true;
  }
  if (high && allEven) return kCodeIso;
  if (eiaEnd && allOdd) return kCodeEia;
  return kCodeAscii;
}

NcBlockReader::NcBlockReader(const NcBlockRules& rules, bool withText)
    : rules_(rules), withText_(withText) {}

NcBlockReader::~NcBlockReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool NcBlockReader::Open(std::string_view pathText) {
  if (fd_ >= 0) ::close(fd_);
  path_ = HostFs::ShownPath(pathText);
  fd_ = HostFs::OpenFd(pathText, O_RDONLY);
  if (fd_ < 0) {
    error_ = "Kan ikke \xE5pne " + path_ + ": " + std::strerror(errno);
    return false;
  }
  buffer_.resize(kReadSize);
  code_ = kCodeAscii;
  if (!Fill()) return false;
  if (!rules_.keepTapeCode) {
    code_ = DetectTapeCode({buffer_.data(), end_});
    if (code_ != kCodeAscii)
      ApplyCodeTable(FromMachineTable(code_), reinterpret_cast<char*>(buffer_.data()), end_);
  }
  return true;
}

bool NcBlockReader::Fill() {
  pos_ = end_ = 0;
  if (eof_ || fd_ < 0) return true;
  ssize_t n;
  do
    n = ::read(fd_, buffer_.data(), buffer_.size());
  while (n < 0 && errno == EINTR);
  if (n < 0) {
    error_ = "Kan ikke lese " + path_ + ": " + std::strerror(errno);
    return false;
  }
  end_ = static_cast<std::size_t>(n);
  if (n == 0) eof_ = true;
  if (code_ != kCodeAscii)
    ApplyCodeTable(FromMachineTable(code_), reinterpret_cast<char*>(buffer_.data()), end_);
  return true;
}

bool NcBlockReader::ReadLine() {
  line_.clear();
  lineStart_ = lineNumber_;
  for (;;) {
    if (pos_ == end_) {
      if (!Fill()) return false;
      if (end_ == 0) {
        // The last line has no line end.
        if (line_.empty()) return false;
        ++lineNumber_;
        return true;
      }
    }
    const char* p = reinterpret_cast<const char*>(buffer_.data()) + pos_;
    const std::size_t avail = end_ - pos_;
    std::size_t k = 0;
    while (k < avail && p[k] != '\n' && p[k] != '\r')
      ++k;
    if (k > 0) lastWasCr_ = false;
    // A line too long for one block ends here and goes on in the next.
    if (line_.size() + k > kMaxNcLine) {
      const std::size_t take = kMaxNcLine - line_.size();
      line_.append(p, take);
      pos_ += take;
      return true;
    }
    line_.append(p, k);
    pos_ += k;
    if (k == avail) continue;
    const char end = p[k];
    ++pos_;
    if (end == '\n' && lastWasCr_ && line_.empty()) {
      // The LF of a CR LF.
      lastWasCr_ = false;
      continue;
    }
    lastWasCr_ = end == '\r';
    ++lineNumber_;
    return true;
  }
}

namespace {

// Adds a number (its digits without the sign) to the block: a marker in
// the form and the shape, its value in the hash. canon is room to work in.
void EmitNumber(std::string_view digits, bool negative, double tolerance, std::string& canon,
                NcBlock& block, Hash64& hash, Hash64& shape) {
  const std::size_t dot = digits.find('.');
  std::string_view whole = digits.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : digits.substr(dot + 1);
  while (!whole.empty() && whole.front() == '0')
    whole.remove_prefix(1);
  while (!fraction.empty() && fraction.back() == '0')
    fraction.remove_suffix(1);
  canon.clear();
  if (negative && !(whole.empty() && fraction.empty())) canon += '-';
  canon += whole.empty() ? std::string_view("0") : whole;
  if (dot != std::string_view::npos) {
    canon += '.';
    canon += fraction;
  }
  const char marker = dot == std::string_view::npos ? kInteger : kDecimal;
  block.form += marker;
  shape.Add(static_cast<unsigned char>(marker));
  hash.Add(static_cast<unsigned char>(marker));
  if (tolerance > 0) {
    double value = HUGE_VAL;
    if (std::from_chars(canon.data(), canon.data() + canon.size(), value).ec != std::errc())
      value = HUGE_VAL;
    block.numbers.push_back(value);
    // Numbers in the same step of the tolerance hash alike.
    const double steps = value / tolerance;
    if (std::fabs(steps) < 9e18) {
      const auto step = static_cast<std::uint64_t>(std::llround(steps));
      for (int shift = 0; shift < 64; shift += 8)
        hash.Add(static_cast<unsigned char>(step >> shift));
      return;
    }
  }
  hash.Add(canon);
}

}  // namespace

bool NcBlockReader::Normalise(NcBlock& block) {
  compact_.clear();
  for (char c : line_) {
    const auto u = static_cast<unsigned char>(c);
    if (u > ' ' && u != 0x7F) compact_ += c;
  }
  if (withText_) {
    block.text.clear();
    for (char c : line_) {
      const auto u = static_cast<unsigned char>(c);
      if ((u >= ' ' && u != 0x7F) || c == '\t') block.text += c;
    }
  }
  block.form.clear();
  block.numbers.clear();
  Hash64 hash, shape;
  auto emit = [&](char c) {
    block.form += c;
    hash.Add(static_cast<unsigned char>(c));
    shape.Add(static_cast<unsigned char>(c));
  };
  auto numberAt = [&](std::size_t p) {
    return p < compact_.size() &&
           (IsDigit(compact_[p]) ||
            (compact_[p] == '.' && p + 1 < compact_.size() && IsDigit(compact_[p + 1])));
  };

  const std::size_t n = compact_.size();
  char prev = 0;  // the last code character; '0' for a number
  bool leading = true;
  std::size_t i = 0;
  while (i < n) {
    const char c = compact_[i];
    if (c == ';' || (c == '(' && CommentMayOpen(prev, leading))) {
      std::size_t end = c == ';' ? std::string::npos : compact_.find(')', i + 1);
      end = end == std::string::npos ? n : end + 1;
      if (rules_.keepComments)
        for (std::size_t j = i; j < end; ++j)
          emit(compact_[j]);
      i = end;
      continue;
    }
    if (leading) {
      if (c == '/') {  // block skip, with its level
        emit(c);
        for (++i; i < n && IsDigit(compact_[i]); ++i)
          emit(compact_[i]);
        prev = '/';
        continue;
      }
      leading = false;
      if (!rules_.keepBlockNumbers && (c == 'N' || c == 'n') && i + 1 < n &&
          IsDigit(compact_[i + 1])) {
        for (++i; i < n && IsDigit(compact_[i]); ++i) {
        }
        continue;
      }
    }
    const bool sign = (c == '+' || c == '-') && numberAt(i + 1) && !AfterOperand(prev);
    if (sign || numberAt(i)) {
      if (sign) ++i;
      const std::size_t start = i;
      while (i < n && IsDigit(compact_[i]))
        ++i;
      if (i < n && compact_[i] == '.')
        for (++i; i < n && IsDigit(compact_[i]); ++i) {
        }
      EmitNumber(std::string_view(compact_).substr(start, i - start), sign && c == '-',
                 rules_.tolerance, canon_, block, hash, shape);
      prev = '0';
      continue;
    }
    emit(c);
    prev = c;
    ++i;
  }
  block.hash = hash.Done();
  block.shape = shape.Done();
  return !block.form.empty();
}

bool NcBlockReader::Next(NcBlock& block) {
  while (ReadLine()) {
    if (!Normalise(block)) continue;
    block.line = lineStart_;
    block.mark = block.form == "%";
    // Marks before the first block of code are the leader.
    if (block.mark && !seenCode_) continue;
    seenCode_ = true;
    return true;
  }
  return false;
}

}  // namespace tavo
