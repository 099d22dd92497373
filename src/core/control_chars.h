#pragma once
// Control characters that carry a meaning of their own on a machine's line,
// in the code spoken on disk (ASCII); the code tables translate them for the
// line like any other byte.

namespace tavo {

// Software handshake: XOFF (DC3) asks the other end to hold its output, XON
// (DC1) lets it go on; many controls also take XON as the start of a read.
inline constexpr unsigned char kXon = 0x11;
inline constexpr unsigned char kXoff = 0x13;

}  // namespace tavo
