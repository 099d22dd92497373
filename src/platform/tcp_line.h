#pragma once
// A serial line on a device server reached as a raw TCP connection
// ("tcp://HOST:PORT"): every byte on the socket is a byte on the machine's
// line. The port's framing is the device server's own setting; the baud
// rate still sets how long bytes take, and the line says once that the
// server's settings apply.
//
// A socket takes far more than a line sends in a second, so writes are
// paced to the baud rate (see kLeadTime): what a write took is what is on
// its way to the machine, XOFF or a stop holds all but a small lead back,
// and the byte count means what it means on a local port.
//
// The socket is non-blocking; reads and writes wait with poll() and keep to
// their time-outs. Received bytes collect in a bounded buffer (a full buffer
// leaves the rest to TCP's own flow control); bytes written wait in a small
// queue of their own until the socket takes them. With XON/XOFF done here
// (not left to the device server), a received XOFF holds that queue and is
// not delivered, as a UART driver does.
//
// Rfc2217Line builds on this class with the Telnet COM-PORT option.
//
// A line is used by one thread at a time (its channel's).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/serial_line.h"
#include "platform/tcp_connect.h"

namespace tavo {

class TcpLine : public SerialLine {
 public:
  // Takes over fd, a connected non-blocking socket to address.
  TcpLine(int fd, NetAddress address);
  ~TcpLine() override;
  TcpLine(const TcpLine&) = delete;
  TcpLine& operator=(const TcpLine&) = delete;

  // Any settings are taken: they decide what this side does (XON/XOFF, NUL
  // discarding, time-outs); the device server keeps its own framing.
  bool Apply(const LineSettings& settings) override;
  const LineSettings& Settings() const override { return settings_; }

  Read ReadSome(unsigned char* data, size_t size, size_t& got,
                std::chrono::milliseconds timeout) override;
  size_t Available() override;
  long Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) override;

  // A raw connection carries no modem lines and no break.
  bool ModemStatus(int& bits) override;
  bool SetRts(bool on) override;
  bool SetDtr(bool on) override;
  bool SetBreak(bool on) override;
  bool Purge(bool input, bool output) override;
  bool SendXon() override;
  LineErrors TakeErrors() override;
  int LastErrorCode() const override { return lastCode_; }
  std::string LastError() const override { return lastError_; }
  std::vector<std::string> TakeNotes() override;

  // Waits up to wait for a server that closes the connection at once, as a
  // device server does when its port is taken (after a line of text that
  // says so). False with LastError set when it did, or when stopped said to
  // stop; bytes that came and stay are line data.
  bool CheckAccepted(std::chrono::milliseconds wait, const StopCheck& stopped = {});

  // Bytes the output queue holds at most besides what the socket has taken.
  static constexpr size_t kQueueLimit = 4096;
  // Writes are paced to the baud rate (ten bits a byte): a write takes only
  // what the line has sent since, plus a lead so the device server never
  // runs dry. Where this side holds the output on the machine's signal
  // (XON/XOFF done here, DSR on RFC 2217) the lead is kLeadTime's worth of
  // bytes (at least kMinLead): after XOFF or a stop at most that lead, and
  // what the network holds at that moment, still reaches the machine. Where
  // the server's port stops by itself, or nothing stops it, the lead is
  // kFreeLeadTime's: the writer comes back as seldom as for a UART's driver
  // buffer, and only a stop leaves up to that much at the server.
  static constexpr std::chrono::milliseconds kLeadTime{50}, kFreeLeadTime{300};
  static constexpr size_t kMinLead = 32;
  // The lead at the current baud rate and settings.
  size_t Lead() const;
  std::chrono::microseconds PacedLead() const override;
  // How long a connection may take, and how long a new one is watched for
  // a server that closes it at once.
  static constexpr std::chrono::milliseconds kConnectTimeout{3000}, kAcceptWait{200};

 protected:
  using Clock = std::chrono::steady_clock;

  // Bytes as they came from the socket. The raw line takes all as data.
  virtual void Received(const unsigned char* raw, size_t size);
  // Data for the reader; XON/XOFF and NUL bytes handled as set.
  void Deliver(const unsigned char* data, size_t size);
  // Data bytes onto the output queue as the wire carries them, up to
  // limit bytes of queue; how many data bytes went in.
  virtual size_t Encode(std::string& queue, const unsigned char* data, size_t size, size_t limit);
  // Whether queued data may not go now (besides XOFF).
  virtual bool DataHeld() const { return false; }
  // Whether this side stops the output on a signal of the machine (rather
  // than the server's port, or nothing).
  virtual bool HoldsOutput() const;
  // Takes the settings for this side's own work (XON/XOFF, NULs).
  void StoreSettings(const LineSettings& settings);
  // Bytes that go ahead of queued data (commands, XON).
  void QueueControl(const std::string& bytes);
  // Reads what the socket holds without waiting and sends what may go;
  // false once the connection is gone.
  bool Service();
  // Waits until deadline for input, or room for output that may go; false
  // when the time is up first.
  bool WaitSocket(Clock::time_point deadline);
  // WaitSocket in slices of kStopCheckEvery; false also when stopped says
  // to stop (LastError then says the connection was given up).
  bool WaitSocketUnlessStopped(Clock::time_point deadline, const StopCheck& stopped);
  bool Stopped(const StopCheck& stopped);
  // A text for the event log, once per line.
  void Note(const std::string& text);
  bool Fail(int code, const std::string& text);
  // The connection is gone (the server closed it or stopped answering).
  bool Gone(int code);
  bool Failed() const { return failed_; }
  const NetAddress& Address() const { return address_; }
  int Socket() const { return fd_; }
  // Escaped data: a 0xFF goes doubled and is sent whole.
  bool escaped_ = false;
  LineSettings settings_;
  LineErrors errors_;

 private:
  bool Flush();
  double Rate() const;  // bytes a second
  // Bytes that may be taken now (refills the pacing credit).
  size_t Credit();
  bool DataMayGo() const;
  size_t InFree() const;
  bool RecvOnce(bool& more);

  int fd_;
  NetAddress address_;
  static constexpr size_t kInSize = 65536, kRecvChunk = 4096;
  std::vector<unsigned char> in_;
  size_t inPos_ = 0, inEnd_ = 0;
  std::string control_, data_;
  size_t controlPos_ = 0, dataPos_ = 0;
  bool inPair_ = false;  // the first half of a doubled 0xFF has gone
  double credit_ = 0;    // pacing: bytes that may still be taken
  Clock::time_point refilled_{};
  bool heldByXoff_ = false;
  bool failed_ = false;
  bool rawNoted_ = false;
  int lastCode_ = 0;
  std::string lastError_;
  std::vector<std::string> notes_, noted_;
};

// Connects to a device server's raw TCP port ("HOST:PORT"). Null with error
// set when the address is wrong, the connection fails or the server closes
// it at once, or when stopped says to stop meanwhile.
std::unique_ptr<SerialLine> OpenTcpLine(const std::string& address, std::string& error,
                                        const StopCheck& stopped = {});

}  // namespace tavo
