/*
 * Implements the byte and run helpers of LineIo on top of PeekSpan, TakeSpan, WriteByte and Flush,
 * so a backend need only supply those.
 */
#include "platform/line_io.h"

namespace tavo {

bool LineIo::ReadByte(bool idle, unsigned char& byte) {
  Bytes bytes;
  // An empty span after a true peek also counts as no byte.
  if (!PeekSpan(idle, bytes, 1) || bytes.empty()) return false;
  byte = bytes[0];
  TakeSpan(1);
  return true;
}

bool LineIo::WriteRun(std::string_view bytes, bool once) {
  for (char c : bytes)
    if (!WriteByte(static_cast<unsigned char>(c), once)) return false;
  return true;
}

bool LineIo::Send(std::string_view bytes, bool once) {
  return WriteRun(bytes, once) && Flush();
}

}  // namespace tavo
