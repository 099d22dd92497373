#pragma once
// A serial line on a device server that speaks the Telnet COM-PORT option
// ("rfc2217://HOST:PORT"). On connecting, the line negotiates BINARY,
// SUPPRESS-GO-AHEAD and COM-PORT; Apply sends the port's baud rate, data
// size, parity, stop size and flow control, RTS and DTR; the server's
// modem-state and line-state notifications become the line's modem bits and
// receive errors; break and purge go to the server's port. Data bytes 0xFF
// are doubled on the wire both ways.
//
// Servers differ in what they answer: a command the server leaves
// unanswered, or a server without the COM-PORT option, is a note for the
// event log, and the line works on (as a raw line when the option is
// refused).

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/tcp_line.h"
#include "platform/telnet_codec.h"

namespace tavo {

class Rfc2217Line : public TcpLine {
 public:
  Rfc2217Line(int fd, NetAddress address);

  // Offers the options and waits up to wait for the server's answer to
  // COM-PORT. False with LastError set when the server closed the
  // connection meanwhile (its port is taken, say), or when stopped said to
  // stop.
  bool Negotiate(std::chrono::milliseconds wait, const StopCheck& stopped = {});

  bool Apply(const LineSettings& settings) override;
  bool ModemStatus(int& bits) override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  bool SetBreak(bool on) override;
  bool Purge(bool input, bool output) override;
  LineErrors TakeErrors() override;
  std::vector<std::string> TakeNotes() override;

  // How long the server may take to answer the offer of COM-PORT.
  static constexpr std::chrono::milliseconds kNegotiationWait{1500};
  // How long the server may take to answer a command before the line
  // notes that it did not.
  static constexpr std::chrono::milliseconds kReplyWait{3000};

 protected:
  void Received(const unsigned char* raw, size_t size) override;
  size_t Encode(std::string& queue, const unsigned char* data, size_t size, size_t limit) override;
  bool DataHeld() const override;
  bool HoldsOutput() const override;

 private:
  enum class ComPort { kAsked, kAccepted, kRefused };

  void OnOption(unsigned char verb, unsigned char option);
  void OnComPort(const std::string& payload);
  // Sends a COM-PORT command and expects its answer.
  void Command(unsigned char command, const std::string& value);
  void CheckReplies();
  bool ComPortUsable();

  telnet::Decoder decoder_;
  ComPort comPort_ = ComPort::kAsked;
  // What this side asked or agreed to, per option, so each is sent once.
  std::array<bool, 256> weWill_{}, weDo_{}, refused_{};
  struct Pending {
    unsigned char command;
    Clock::time_point due;
  };
  std::vector<Pending> pending_;
  int modem_ = 0;            // CTS, DSR, RI, DCD as last notified (ModemBits)
  bool haveModem_ = false;   // a modem state has been notified
  bool suspended_ = false;   // the server asked us to hold data (FLOWCONTROL-SUSPEND)
  bool applied_ = false;     // settings have been sent once
  LineSettings sent_;        // as last sent
  int rts_ = -1, dtr_ = -1;  // as last sent, -1 before
};

// Connects to a device server's COM-PORT service ("HOST:PORT") and
// negotiates the options. Null with error set when the address is wrong,
// the connection fails or the server closes it at once, or when stopped
// says to stop meanwhile.
std::unique_ptr<SerialLine> OpenRfc2217Line(const std::string& address, std::string& error,
                                            const StopCheck& stopped = {});

}  // namespace tavo
