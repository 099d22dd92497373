#pragma once
// Connecting to a serial device server: the address of a port's device
// ("HOST:PORT", "[::1]:PORT"), the connection itself with its time-out and
// the socket options a serial line over TCP needs, and the operator's words
// for what went wrong.

#include <chrono>
#include <string>

#include "platform/serial_line.h"

namespace tavo {

struct NetAddress {
  std::string host, port;
  // "HOST:PORT" as the operator wrote it, for texts.
  std::string Text() const;
};

// Splits "HOST:PORT" (an IPv6 host in brackets); false with error set when
// the text is not of that form.
bool ParseNetAddress(const std::string& text, NetAddress& address, std::string& error);

// Connects within the time-out and returns the socket, non-blocking, with
// Nagle off, keepalive probes and a user time-out, so that a server that
// vanished is noticed within half a minute even while nothing is sent. -1
// with error (the operator's words) and code (errno) set on failure; code
// ECANCELED when stopped said to stop (it is asked every kStopCheckEvery).
int ConnectTcp(const NetAddress& address, std::chrono::milliseconds timeout, std::string& error,
               int& code, const StopCheck& stopped = {});

// The operator's words for a failed connection to address.
std::string ConnectFailureText(const NetAddress& address, int code,
                               std::chrono::milliseconds timeout);

}  // namespace tavo
