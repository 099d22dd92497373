#include "line_end_writer.h"

#include "core/config.h"

namespace tavo {
namespace {

bool IsLineEnd(unsigned char b) {
  return b == '\r' || b == '\n';
}

}  // namespace

LineEndSettings ReadLineEndSettings(std::string_view portSection) {
  LineEndSettings settings;
  settings.tvCheck = ReadIniBool(portSection, "TVCheck", false);
  std::string tv = ReadIniUpper(portSection, "TVTegn", " ", true);
  settings.tvTegn = tv.empty() ? ' ' : tv[0];
  settings.eob = ReadIniUpper(portSection, "EOB", "[CR][LF]", true).substr(0, 10);
  return settings;
}

LineEndOutput LineEndWriter::Map(const LineEndRule& rule, unsigned char byte) {
  LineEndOutput out;
  if (rule.eob.empty() || rule.binary || !IsLineEnd(byte)) {
    eolSent_ = false;
    out.bytes[out.count++] = byte;
    if (byte != LineEndWriter::kDc2) ++blockByteCount_;
    return out;
  }
  if (eolSent_) return out;  // one line end for a run of CR and LF
  eolSent_ = true;
  const int length = static_cast<int>(rule.eob.size());
  if (rule.tvCheck) {
    // A TAB pad always goes out: a blank ahead of it keeps the count even.
    if (rule.tvTegn == '\t' && (blockByteCount_ + length) % 2 == 0) {
      out.bytes[out.count++] = ' ';
      ++blockByteCount_;
    }
    if ((blockByteCount_ + length) % 2 == 1)
      out.bytes[out.count++] = static_cast<unsigned char>(rule.tvTegn);
  }
  out.eob = rule.eob;
  blockByteCount_ = 0;
  return out;
}

}  // namespace tavo
