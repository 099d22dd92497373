#include "channels/line/serial_ports.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "core/char_codes.h"
#include "core/clock.h"
#include "core/derived_settings.h"
#include "core/notation.h"
#include "core/operator.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "platform/ping.h"

namespace tavo {
namespace {

using std::chrono::milliseconds;

CharSet BuiltInValidSet() {
  CharSet set;
  for (int b :
       std::initializer_list<int>{0, 10, 13, 17, 19, ' ', '$', '%', '=', '@', '[', ']', '_'})
    set.set(static_cast<size_t>(b));
  for (int b = '('; b <= ':'; ++b)
    set.set(static_cast<size_t>(b));
  for (int b = 'A'; b <= 'Z'; ++b)
    set.set(static_cast<size_t>(b));
  for (int b = 'a'; b <= 'z'; ++b)
    set.set(static_cast<size_t>(b));
  return set;
}

// While a reception runs, a line that trickles (two reads in a row brought
// less than half of what the line carries during such a pause, not just
// the end of a burst) is read after a pause as long as kGatherBytes take at
// the port's speed, at most kGatherLimit and half a read time-out, until a
// read fills the receive buffer (the line is faster than it looked). What
// a read brings is measured against the pause, not in bytes: a USB adapter
// hands over some 180 bytes every 16 ms at 115200 baud and a device server
// up to tens of milliseconds of bytes at once, and either way the line is
// read about four times a second instead of once for every piece. The
// pause counts as part of the wait for the next byte; what comes meanwhile
// fits the receive buffer, and the driver holds far more.
constexpr size_t kGatherBytes = 3072;
constexpr std::chrono::microseconds kGatherLimit{300'000};
// The longest a single write of a run waits before the channel looks up.
constexpr std::chrono::milliseconds kWriteSlice{100};
// A line that, once full, takes written bytes no faster than twice its
// speed drains like a UART: after a write it could not take whole, the
// writer pauses and then writes what fits, so a send wakes a few times a
// second rather than for every few bytes. The first pause is as long as
// kDrainBytes take at the port's speed (at most kGatherLimit and half a
// write time-out); after each one, what the line took says how long its
// buffer lasts. A line that took less than the pause could send went idle,
// so the next pause is half of what it took; otherwise (or when flow
// control held it) the pause doubles up to the first one's limits. A UART's
// transmit buffer holds 4 KB, so three quarters of it leaves a tenth of a
// second at 115200 baud before the line would run dry.
constexpr size_t kDrainBytes = 3072;
// A write of the machine's line that has made no progress this long while
// its flow control is on: the machine holds the send (XOFF, or its ready
// line down), and the row says so until the line takes bytes again.
constexpr std::chrono::milliseconds kHeldNotice{500};
constexpr char kHeldText[] = "Venter p\xE5 fortsettelse";

bool FlowControlled(const LineSettings& s) {
  return s.xonXoffOut || s.ctsOutFlow || s.dsrOutFlow;
}

// How long the line takes for bytes at the port's speed, at most
// kGatherLimit and half a time-out: the longest pause between reads or
// writes while the line is busy.
std::chrono::microseconds LinePause(const ComPort& port, size_t bytes) {
  return std::min<std::chrono::microseconds>(
      {kGatherLimit, std::chrono::microseconds(port.timeMultiplier * 500LL),
       std::chrono::microseconds(static_cast<std::int64_t>(bytes) * 10'000'000 /
                                 std::max(300, port.settings.baud))});
}

volatile std::int64_t gSink = 0;

void BusyLoops(std::int64_t loops) {
  for (std::int64_t i = 0; i < loops; ++i)
    for (int k = 0; k < 1000; ++k)
      gSink = gSink + 1;
}

// A read error that means the line itself is gone: a hang-up (unplugged
// adapter, the far end of a pseudo-terminal closed) or a vanished device.
bool LineGone(int code) {
  return code == EIO || code == ENXIO || code == ENODEV;
}

void Warn(Operator& op, const std::string& caption, const std::string& text) {
  op.ShowMessage(caption, text);
}

}  // namespace

std::string PortDevice(const std::string& portName) {
  std::string device = ReadIniString(portName, "Enhet", "");
  if (!device.empty()) return device;
  std::string upper = AnsiUpper(portName);
  int n = 0;
  if (upper.starts_with("COM") && ParseIntText(upper.substr(3), n) && n >= 1)
    return "/dev/ttyS" + std::to_string(n - 1);
  return portName;
}

SerialPorts::SerialPorts(ChannelContext& ctx, ProgramFiles& files)
    : ctx_(ctx), files_(files), loop_(ctx.Loop()) {}

bool SerialPorts::OpenPort(const std::string& name, std::string_view stopChars,
                           bool xonStartDefault, ComPort& port) {
  ClosePort(port);
  port = ComPort{};
  port.name = name;
  const std::string& s = name;
  port.buffer = ReadIniBool(s, "Buffer", false);
  port.abortOnError = ReadIniBool(s, "AbortOnError", false);
  port.terminateOnError = ReadIniBool(s, "TerminateOnError", false);
  port.ping = ReadIniString(s, "Ping", "");
  port.xonTest = ReadIniBool(s, "XOnTest", false);
  port.xonStart = ReadIniBool(s, "XonStart", xonStartDefault);
  port.sendDelay = ReadIniBool(s, "SendDelay", false);
  port.blokkvis = ReadIniBool(s, "Blokkvis", false);
  ReadIniCharSet(s, "BrytBlokkvis", "[EOT][ETX][DC4]", port.brytBlokkvis);
  ReadIniCharSet(s, "NyBlokkvis", "[DC2]%", port.nyBlokkvis);
  port.startBlokkvis = ReadIniInt(s, "StartBlokkvis", 0);
  LineEndSettings lineEnd = ReadLineEndSettings(s);
  port.tvCheck = lineEnd.tvCheck;
  port.tvTegn = lineEnd.tvTegn;
  port.eob = std::move(lineEnd.eob);
  port.codeType = CodeType(ReadIniUpper(s, "Kode", "ISO"));
  port.stoppTid = ReadIniInt(s, "StoppTid", 0);
  if (port.stoppTid < 1) {
    port.stoppByte = -1;
    port.breakSignal = port.stoppFortsett = false;
    // Without the check, bytes with a wrong parity are not turned into "?".
    if (port.codeType == kCodeIso) port.codeType = kCodeIsoAscii;
  } else {
    port.stoppByte = ReadIniInt(s, "StoppByte", -1);
    CharSet extra, invalid;
    ReadIniCharSet(s, "GyldigeTegn", "", extra);
    ReadIniCharSet(s, "UGyldigeTegn", "", invalid);
    port.validSet = BuiltInValidSet() | extra;
    port.validSet.set(static_cast<unsigned char>(port.tvTegn));
    for (char c : stopChars)
      port.validSet.set(static_cast<unsigned char>(c));
    port.validSet &= ~invalid;
    port.breakSignal = ReadIniBool(s, "BreakSignal", false);
    port.stoppFortsett = ReadIniBool(s, "StoppFortsett", false);
  }

  port.device = PortDevice(name);
  std::string error;
  // Connecting to a device server that does not answer takes seconds: a
  // channel told to stop meanwhile gives up at once.
  port.line = OpenSerialLine(port.device, error, [this] { return loop_.Terminated(); });
  if (!port.line) {
    port.openError = error;  // the caller reports it
    return false;
  }

  LineSettings ls;
  ls.baud = ReadIniInt(s, "Baud", 9600);
  ls.dataBits = ReadIniInt(s, "Bit", 8);
  // With 7 data bits the UART handles the parity itself.
  if (ls.dataBits == 7 && port.codeType != kCodeAscii) port.codeType = kCodeAscii;
  std::string parity = ReadIniUpper(s, "Paritet", "N");
  ls.parity = parity.starts_with("E") ? 'E' : parity.starts_with("O") ? 'O' : 'N';
  port.stopBits = ReadIniInt(s, "StoppBit", 1) == 2 ? 2 : 1;
  ls.stopBits = port.stopBits;
  int xoff = ReadIniInt(s, "XOFF", kXoff);
  ls.xoffChar = static_cast<unsigned char>(xoff);
  if (ls.dataBits == 8) {
    ls.xoffChar = ToMachine(port.codeType, ls.xoffChar);
    ls.xonChar = ToMachine(port.codeType, kXon);
  }
  // On a device server, XON/XOFF may be left to the server's own port.
  ls.xonXoffAtServer = ReadIniBool(s, "XonXoffHosServer", false);
  port.fjernNull = ReadIniBool(s, "FjernNull", false);
  ls.nulDiscard = port.fjernNull;
  port.xonXoff = ReadIniBool(s, "XonXoff", false);
  bool rtsHandshake = ReadIniBool(s, "RtsCts", !(port.stoppTid > 0 && port.xonXoff));
  ls.rts = rtsHandshake ? LineSettings::Control::kHandshake : LineSettings::Control::kEnabled;
  ls.dtr = LineSettings::Control::kEnabled;
  port.hardwareStart = ReadIniBool(s, "HardwareStart", !port.xonXoff);
  port.rtsCts = ReadIniBool(s, "RtsCts", port.hardwareStart);
  port.dtrDsr = ReadIniBool(s, "DtrDsr", !port.xonXoff);
  port.dsrOn = ReadIniBool(s, "DsrOn", true);
  port.handShake = ReadIniBool(s, "HandShake", true);
  if (port.handShake) {
    ls.xonXoffIn = port.xonXoff;
    ls.xonXoffOut = port.xonXoff && port.hardwareStart;
    ls.ctsOutFlow = port.rtsCts;
    ls.dsrOutFlow = port.dtrDsr;
  } else {
    port.xonXoff = false;
  }
  if (!port.line->Apply(ls)) {
    std::string why = port.line->LastError();
    port.line.reset();
    port.openError = why;
    Warn(ctx_.ChannelOperator(), "SetCommState", "Klarer ikke \xE5 sette DCB:\r" + why);
    return false;
  }
  port.settings = ls;
  LogLineNotes(port);

  port.timeOut = std::max(1, ReadIniInt(s, "TimeOut", 3));
  port.breakAttempts = std::max(1, ReadIniInt(s, "Break", port.timeOut));
  port.delay = ReadIniInt(s, "Delay", 0);
  int loopDelay = ReadIniInt(s, "LoopDelay", 0);
  if (loopDelay != 0) {
    port.loopDelay = LoopsPerSecond() * loopDelay / 1000;
    if (port.loopDelay < 0) {
      port.loopDelay = -port.loopDelay;
      Warn(ctx_.ChannelOperator(), "Runder", std::to_string(port.loopDelay));
    }
  }
  port.timeMultiplier = std::max(50, ReadIniInt(s, "TimeMultiplier", 1000));

  if (port.handShake && port.hardwareStart) port.readyLatch = LineReady(port, true);
  port.line->Purge(true, true);
  port.sendDelay = port.sendDelay && port.handShake && !port.xonXoff;
  return true;
}

void SerialPorts::ClosePort(ComPort& port) {
  if (!port.line) return;
  if (!port.lost) FlushOutput(port);
  if (port.lost) {  // a line that is gone takes no settings
    port.line.reset();
    return;
  }
  LineSettings ls = port.settings;
  ls.rts = ls.dtr = LineSettings::Control::kDisabled;
  if (!port.line->Apply(ls)) Warn(ctx_.ChannelOperator(), "Lukke comport", "SetComState feilet");
  port.line.reset();
}

void SerialPorts::LogLineNotes(ComPort& port) {
  if (!port.line) return;
  for (const std::string& note : port.line->TakeNotes()) {
    if (std::find(lineNotes_.begin(), lineNotes_.end(), note) != lineNotes_.end()) continue;
    lineNotes_.push_back(note);
    ctx_.LogNotice(port.name + ": " + note);
  }
}

void SerialPorts::ReportOpenFailure(bool ok, const std::string& name, const std::string& reason) {
  if (ok) return;
  ctx_.ReportStatus(StatusGrid::kStatus, "Kan ikke \xE5pne " + name);
  if (!reason.empty()) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, reason);
    ctx_.LogNotice("Kan ikke \xE5pne " + name + ": " + reason);
  }
  std::this_thread::yield();
  ctx_.ReportStatus(StatusGrid::kStatus, "Kan ikke \xE5pne " + name);
  Pause(5000);
}

bool SerialPorts::FillReceived(ComPort& port, bool idle) {
  port.readFailed = !port.line;
  if (!port.line) return false;
  milliseconds gathered{0};
  if (port.gather && port.trickling && port.timeMultiplier > 0) {
    gathered = std::chrono::duration_cast<milliseconds>(
        loop_.PauseUntilBeat(LinePause(port, kGatherBytes)));
  }
  int attempts = idle ? 1 : port.timeOut;
  size_t got = 0;
  for (int attempt = 1; attempt <= attempts && got == 0 && !loop_.Terminated(); ++attempt) {
    milliseconds wait(port.timeMultiplier);
    if (attempt == 1) wait = std::max(milliseconds(0), wait - gathered);
    SerialLine::Read r = port.line->ReadSome(port.rx.data(), port.rx.size(), got, wait);
    if (r == SerialLine::Read::kByte) break;
    got = 0;
    port.readFailed = r == SerialLine::Read::kError;
    if (r == SerialLine::Read::kError) {
      int code = port.line->LastErrorCode();
      if (idle && port.terminateOnError) {
        ctx_.ReportStatusNow(StatusGrid::kMessage,
                             std::to_string(code) + ": " + port.line->LastError());
        port.lost = LineGone(code);
        loop_.Terminate();
      } else if (LineGone(code)) {
        // Retrying a line that is gone is no use; the caller closes it and
        // opens the port again. One that keeps reading it anyway is slowed
        // down as before.
        if (port.lost) Pause(1000);
        port.lost = true;
        break;
      } else {
        ctx_.ReportStatusNow(StatusGrid::kMessage,
                             std::to_string(code) + ": " + port.line->LastError());
        Pause(1000);
      }
    } else if (idle) {
      if (!port.ping.empty()) {
        std::string why;
        if (PingHost(port.ping, why)) {
          if (port.pingFailures > 0)
            ctx_.ReportStatusNow(StatusGrid::kMessage,
                                 "Ping OK - " + std::to_string(port.pingFailures));
          port.pingFailures = 0;
        } else {
          ++port.pingFailures;
          if (port.terminateOnError && port.pingFailures > 9) {
            ctx_.ReportStatus(StatusGrid::kMessage, "Ping feilet igjen, terminerer");
            loop_.Terminate();
          } else {
            ctx_.ReportStatusNow(
                StatusGrid::kMessage,
                "Ping feilet - " + std::to_string(port.pingFailures) + " (" + why + ")");
          }
        }
      }
      if (port.xonTest && ++port.idleCount >= 30) {
        WriteRawXon(port);
        port.idleCount = 0;
        ctx_.ReportStatusNow(StatusGrid::kMessage, "XOn Sendt");
      }
    }
    CheckLineErrors(port, true);
    if (idle) LogLineNotes(port);
    if (attempt < attempts && !idle) ctx_.ChannelClock().SleepMs(20);
  }
  if (got > 0) {
    // Half of what the line carries during a gather pause.
    const auto pause = LinePause(port, kGatherBytes);
    const auto small =
        static_cast<size_t>(pause.count() * std::max(300, port.settings.baud) / 20'000'000LL);
    port.smallReads = got < small ? port.smallReads + 1 : 0;
    if (port.smallReads >= 2) port.trickling = true;
    if (got == port.rx.size()) port.trickling = false;
  }
  if (got == 0) return false;
  port.rxPos = port.rxCooked = 0;
  port.rxEnd = got;
  return true;
}

void SerialPorts::AppendHexByte(std::string& out, unsigned char b) {
  out += '$';
  out += ChannelMessages::HexText(b);
  out += ' ';
}

void SerialPorts::CountReceived(ComPort& port, Bytes bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  ctx_.LogBytes(port.primary ? ctx_.kReceived : ctx_.kReceived2, text);
  port.byteCount += static_cast<std::int64_t>(bytes.size());
  if (port.binary) {
    consoleHex_.clear();
    for (unsigned char b : bytes)
      AppendHexByte(consoleHex_, b);
    ctx_.ConsoleText(port.primary, true, port.byteCount, consoleHex_);
  } else {
    ctx_.ConsoleText(port.primary, true, port.byteCount, text);
  }
}

void SerialPorts::GatherReception(ComPort& port, bool on) {
  port.gather = on;
  port.smallReads = 0;
  port.trickling = false;
}

bool SerialPorts::PeekSpan(ComPort& port, bool idle, Bytes& bytes, size_t max, bool check) {
  // What was written goes out before the line is read: the machine may be
  // answering it.
  if (port.txEnd > 0) FlushOutput(port);
  return PeekReceived(port, idle, bytes, max, check);
}

bool SerialPorts::PeekReceived(ComPort& port, bool idle, Bytes& bytes, size_t max, bool check) {
  bytes = {};
  port.rxInvalidAt = SIZE_MAX;
  port.peekedPending = false;
  if (port.pending) {
    port.peekedPending = true;
    bytes = Bytes(&*port.pending, 1);
    return true;
  }
  if (max == 0) return false;
  if (port.rxPos == port.rxEnd) {
    // The console shows what came before the channel waits for more.
    if (ctx_.ConsolePending() && port.line && port.line->Available() == 0) ctx_.ConsoleFlush();
    if (!FillReceived(port, idle)) return false;
  }
  const unsigned char* data = port.rx.data() + port.rxPos;
  size_t n = std::min(port.rxEnd - port.rxPos, max);
  if (port.rxCooked < port.rxPos + n) {
    size_t from = std::max(port.rxCooked, port.rxPos);
    if (!port.binary)
      ConvertFromMachine(port.codeType, reinterpret_cast<char*>(port.rx.data() + from),
                         port.rxPos + n - from);
    port.rxCooked = port.rxPos + n;
  }
  // An XON from a machine that starts a send by it ends what came before;
  // taken on its own it starts the send and reads as nothing received.
  if (port.xonXoff && port.xonStart && !port.binary) {
    if (const void* x = std::memchr(data, kXon, n)) {
      n = static_cast<size_t>(static_cast<const unsigned char*>(x) - data);
      if (n == 0) {
        ++port.rxPos;
        CountReceived(port, Bytes(data, 1));
        port.sendNow = true;
        SwitchToSoftware(port, false, false);
        return false;
      }
    }
  }
  if (check && port.stoppTid > 0 && !files_.receptionFaulty_) {
    for (size_t i = 0; i < n; ++i) {
      if (!port.validSet.test(data[i])) {
        n = i + 1;
        port.rxInvalidAt = i;
        break;
      }
    }
  }
  bytes = Bytes(data, n);
  return true;
}

void SerialPorts::TakeSpan(ComPort& port, size_t n) {
  if (port.peekedPending) {
    // A byte pushed back was counted when it was first read.
    if (n > 0) port.pending.reset();
    port.peekedPending = false;
    return;
  }
  n = std::min(n, port.rxEnd - port.rxPos);
  Bytes taken(port.rx.data() + port.rxPos, n);
  port.rxPos += n;
  CountReceived(port, taken);
  if (port.rxInvalidAt < n) StopLine(port, taken[port.rxInvalidAt]);
  port.rxInvalidAt = SIZE_MAX;
}

bool SerialPorts::ReadChar(ComPort& port, bool idle, unsigned char& byte) {
  Bytes bytes;
  if (!PeekSpan(port, idle, bytes, 1)) return false;
  byte = bytes[0];
  TakeSpan(port, 1);
  return true;
}

bool SerialPorts::ReadCharChecked(ComPort& port, bool check, bool idle, unsigned char& byte) {
  Bytes bytes;
  if (!PeekSpan(port, idle, bytes, 1, check)) return false;
  byte = bytes[0];
  TakeSpan(port, 1);
  return true;
}

bool SerialPorts::PollChar(ComPort& port, unsigned char& byte) {
  if (port.txEnd > 0) FlushOutput(port);
  return PollReceived(port, byte);
}

bool SerialPorts::PollReceived(ComPort& port, unsigned char& byte) {
  if (!port.pending && port.rxPos == port.rxEnd && (!port.line || port.line->Available() == 0))
    return false;
  int saved = port.timeOut;
  int savedMs = port.timeMultiplier;
  port.timeOut = 1;
  port.timeMultiplier = 0;
  Bytes bytes;
  bool got = PeekReceived(port, false, bytes, 1, false);
  if (got) {
    byte = bytes[0];
    TakeSpan(port, 1);
  }
  port.timeOut = saved;
  port.timeMultiplier = savedMs;
  return got;
}

void SerialPorts::AfterWrite(ComPort& port, std::string_view original, std::string_view converted) {
  if (original.empty()) return;
  ctx_.LogBytes(port.primary ? ctx_.kSent : ctx_.kSent2, original);
  port.byteCount += static_cast<std::int64_t>(original.size());
  if (port.binary) {
    consoleHex_.clear();
    for (char c : converted)
      AppendHexByte(consoleHex_, static_cast<unsigned char>(c));
    ctx_.ConsoleText(port.primary, false, port.byteCount, consoleHex_);
  } else {
    ctx_.ConsoleText(port.primary, false, port.byteCount, original);
  }
  if (port.delay > 0) ctx_.ChannelClock().SleepMs(port.delay);
  BusyLoops(port.loopDelay);
}

void SerialPorts::AllowFarewell() {
  farewellUntil_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

bool SerialPorts::WritesStopped() const {
  return loop_.Terminated() && std::chrono::steady_clock::now() >= farewellUntil_;
}

bool SerialPorts::WriteConverted(ComPort& port, const unsigned char* data, size_t size, bool once,
                                 size_t& written, bool partial) {
  written = 0;
  if (!port.line) return false;
  // The byte the line stops at gets as many attempts of a time-out each as
  // a byte written alone. Each write returns within a slice, so a long run
  // on a slow line still notices when the channel is stopped.
  using Steady = std::chrono::steady_clock;
  const int attempts = once ? 1 : port.breakAttempts;
  const milliseconds limit(port.timeMultiplier);
  int failures = 0;
  Steady::time_point lastProgress = Steady::now();
  using std::chrono::microseconds;
  const std::int64_t bytesPerSecond = std::max(300, port.settings.baud) / 10;
  // A line that paces what it takes (a device server) runs dry unless the
  // writer is back before its lead has gone out. Its pauses end when they
  // are due, not on the shared beat: a beat would cut them short, and the
  // lead is too short for the writer to come back less often.
  microseconds longestPause = LinePause(port, kDrainBytes);
  const microseconds lead = port.line->PacedLead();
  if (lead > microseconds(0)) longestPause = std::min(longestPause, lead * 9 / 10);
  bool& full = port.lineFull;
  const bool mayBeHeld = port.primary && FlowControlled(port.settings);
  Steady::time_point movedAt = lastProgress;
  bool shownHere = false;
  while (written < size && !WritesStopped()) {
    auto left = std::chrono::ceil<milliseconds>(lastProgress + limit - Steady::now());
    if (left <= milliseconds(0)) {
      if (++failures >= attempts) break;
      lastProgress = Steady::now();
      left = limit;
    }
    milliseconds wait = std::min(left, kWriteSlice);
    bool paused = port.draining && full;
    microseconds slept{0};
    if (port.draining) {
      if (paused && lead > microseconds(0)) {
        slept = std::min<microseconds>(port.drainPause, left);
        loop_.PauseUnlessTerminated(slept);
      } else if (paused) {
        slept = loop_.PauseUntilBeat(std::min<microseconds>(port.drainPause, left));
      }
      wait = milliseconds(0);
    }
    Steady::time_point start = Steady::now();
    long n = port.line->Write(data + written, size - written, wait);
    if (n < 0) {
      if (LineGone(port.line->LastErrorCode())) port.lost = true;
      break;
    }
    if (n > 0) {
      written += static_cast<size_t>(n);
      failures = 0;
      lastProgress = movedAt = Steady::now();
      if (heldShown_) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
      heldShown_ = shownHere = false;
    } else if (mayBeHeld && !heldShown_ && Steady::now() - movedAt >= kHeldNotice) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, kHeldText);
      heldShown_ = shownHere = true;
    }
    full = written < size;
    if (!full) continue;
    if (paused) {
      // What the line took is what it sent during the pause.
      microseconds sent(n * 1'000'000LL / bytesPerSecond);
      if (n > 0 && sent < slept * 9 / 10)
        port.drainPause = std::max(microseconds(1000), sent / 2);
      else
        port.drainPause = std::min(longestPause, port.drainPause * 2);
    } else if (!port.draining && wait > milliseconds(0)) {
      // A write that waited its whole slice shows how fast the full line
      // drains.
      auto waited = std::chrono::duration_cast<microseconds>(Steady::now() - start);
      port.draining =
          longestPause >= milliseconds(1) &&
          n * 1'000'000LL <= 2 * bytesPerSecond * std::max<std::int64_t>(1, waited.count());
      port.drainPause = longestPause;
    }
    // A draining line took what it had room for; more may join the rest
    // before the next pause, so it goes out in one write.
    if (partial && n > 0 && port.draining) return true;
  }
  // Given up or stopped while held: the wait is over, and what ends the
  // send is for the caller to show.
  if (shownHere) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "");
    heldShown_ = false;
  }
  return written == size;
}

bool SerialPorts::SendRun(ComPort& port, bool once, bool partial) {
  size_t n = port.txEnd;
  if (n == 0) return true;
  // Bytes that waited in front since the last write are in line code
  // already (a draining line takes a run in several writes).
  const int mode = port.binary ? -1 - port.codeType : port.codeType;
  size_t from = port.txWireMode == mode ? std::min(port.txWired, n) : 0;
  unsigned char* wire = port.txWire.data();
  if (port.binary) {
    bool iso = port.codeType == kCodeIso;
    for (size_t i = from; i < n; ++i)
      wire[i] = iso ? port.tx[i] & 0x7F : port.tx[i];
  } else {
    const CodeTable& table = ToMachineTable(port.codeType);
    for (size_t i = from; i < n; ++i)
      wire[i] = table[port.tx[i]];
  }
  port.txWireMode = mode;
  size_t written = 0;
  bool ok = WriteConverted(port, wire, n, once, written, partial);
  AfterWrite(port, std::string_view(reinterpret_cast<const char*>(port.tx.data()), written),
             std::string_view(reinterpret_cast<const char*>(wire), written));
  // What did not go stays waiting, in front.
  std::memmove(port.tx.data(), port.tx.data() + written, n - written);
  std::memmove(wire, wire + written, n - written);
  port.txEnd = port.txWired = n - written;
  return ok;
}

bool SerialPorts::FlushOutput(ComPort& port) {
  if (port.txEnd == 0) return true;
  if (SendRun(port, port.txOnce)) return true;
  DiscardOutput(port);
  return false;
}

bool SerialPorts::RoomFor(ComPort& port, bool once) {
  if (port.txEnd == 0) return true;
  if (once != port.txOnce) return FlushOutput(port);
  if (port.txEnd < port.tx.size() || SendRun(port, once, true)) return true;
  DiscardOutput(port);
  return false;
}

void SerialPorts::DiscardOutput(ComPort& port) {
  port.unsent += port.txEnd;
  port.txEnd = port.txWired = 0;
}

bool SerialPorts::WriteChar(ComPort& port, bool once, unsigned char byte) {
  if (port.buffer) return BufferByte(port, byte);
  if (!RoomFor(port, once)) {
    ++port.unsent;
    return false;
  }
  port.tx[port.txEnd++] = byte;
  port.txOnce = once;
  // A delay after each byte sends each byte on its own.
  if (port.delay > 0 || port.loopDelay > 0) return FlushOutput(port);
  return true;
}

bool SerialPorts::BufferByte(ComPort& port, unsigned char byte) {
  port.sendBuffer.push_back(static_cast<char>(byte));
  bool control = byte <= 9 || (byte >= 14 && byte <= 31);
  if (control || byte == '%' || port.sendBuffer.size() >= 250 ||
      (byte == '\n' && port.sendBuffer.size() >= 200))
    FlushSendBuffer(port);
  return true;
}

void SerialPorts::FlushSendBuffer(ComPort& port) {
  if (!port.buffer || port.sendBuffer.empty()) return;
  std::string original = std::move(port.sendBuffer);
  port.sendBuffer.clear();
  std::string converted = original;
  if (!port.binary) ConvertToMachine(port.codeType, converted.data(), converted.size());
  size_t written = 0;
  WriteConverted(port, reinterpret_cast<const unsigned char*>(converted.data()), converted.size(),
                 false, written);
  AfterWrite(port, std::string_view(original).substr(0, written),
             std::string_view(converted).substr(0, written));
}

void SerialPorts::WriteRawXon(ComPort& port) {
  if (!port.line) return;
  FlushOutput(port);
  unsigned char x = kXon;
  port.line->Write(&x, 1, milliseconds(port.timeMultiplier));
}

bool SerialPorts::WriteBlockChar(ComPort& port, bool once, unsigned char byte) {
  if (port.codeType == kCodeEia && !port.binary && byte == '\n') return true;
  bool ok = WriteChar(port, once, byte);
  if (!port.blokkvis || !port.blockwiseAllowed || once || port.binary) return ok;
  // Every 4096 bytes (counting those still waiting to go) the block ends:
  // the run goes out, and the machine may then want to stop or to send.
  std::int64_t count = port.byteCount + static_cast<std::int64_t>(port.txEnd);
  if (ok && count % 4096 != 0) return true;
  if (loop_.Terminated() || count <= port.startBlokkvis || files_.BytesLeft() <= 5) return ok;
  if (ok) ok = SendRun(port, false);
  // Look at what the machine sent meanwhile.
  for (;;) {
    if (loop_.Terminated()) {
      DiscardOutput(port);
      return false;
    }
    unsigned char c;
    if (PollReceived(port, c)) {
      if (port.nyBlokkvis.test(c)) {
        PushBack(port, c);
        DiscardOutput(port);
        return false;
      }
      if (port.brytBlokkvis.test(c)) {
        DiscardOutput(port);
        return false;
      }
      continue;  // anything else is dropped
    }
    if (ok) return true;
    ok = port.txEnd > 0 ? SendRun(port, true) : WriteChar(port, true, byte);
    if (ok) return true;
  }
}

bool SerialPorts::WriteData(ComPort& port, bool once, unsigned char byte) {
  LineEndRule rule{port.eob, port.binary, port.tvCheck, port.tvTegn};
  return port.lineEnds.Put(rule, byte,
                           [&](unsigned char b) { return WriteBlockChar(port, once, b); });
}

bool SerialPorts::WriteDataRun(ComPort& port, bool once, const unsigned char* data, size_t size) {
  LineEndRule rule{port.eob, port.binary, port.tvCheck, port.tvTegn};
  const bool plainEnds = rule.eob.empty() || rule.binary;
  // Settings that look at every byte (a delay after each, the send buffer,
  // block-wise check points, EIA dropping bare LFs) take the bytes one by one.
  const bool together = !port.buffer && port.delay == 0 && port.loopDelay == 0 &&
                        !(port.blokkvis && port.blockwiseAllowed && !once && !port.binary) &&
                        !(plainEnds && port.codeType == kCodeEia && !port.binary);
  const unsigned char* end = data + size;
  auto fail = [&](const unsigned char* at) {
    port.unsent += static_cast<size_t>(end - at);
    return false;
  };
  while (data < end) {
    if (!together) {
      if (!WriteData(port, once, *data++)) return fail(data);
      continue;
    }
    // The bytes up to the next line end join the waiting run as they are.
    const unsigned char* stop = end;
    if (!plainEnds) {
      const void* cr = std::memchr(data, '\r', static_cast<size_t>(end - data));
      const void* lf = std::memchr(data, '\n', static_cast<size_t>(end - data));
      if (cr) stop = static_cast<const unsigned char*>(cr);
      if (lf) stop = std::min(stop, static_cast<const unsigned char*>(lf));
    }
    port.lineEnds.Plain(data, static_cast<size_t>(stop - data));
    while (data < stop) {
      if (!RoomFor(port, once)) return fail(data);
      size_t n = std::min(static_cast<size_t>(stop - data), port.tx.size() - port.txEnd);
      std::memcpy(port.tx.data() + port.txEnd, data, n);
      port.txEnd += n;
      port.txOnce = once;
      data += n;
    }
    if (data < end && !WriteData(port, once, *data++)) return fail(data);
  }
  return true;
}

bool SerialPorts::WriteString(ComPort& port, std::string_view text, bool once) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (!(port.tvCheck ? WriteData(port, once, b) : WriteBlockChar(port, once, b))) return false;
  }
  return true;
}

bool SerialPorts::WriteStringWait(ComPort& port, std::string_view text,
                                  const CharSet& continueSet) {
  bool waiting = false, ok = true;
  // Byte by byte: each one waits until it has gone or the machine answers.
  auto writeNow = [&](unsigned char b) {
    if (WriteChar(port, false, b) && FlushOutput(port)) return true;
    port.unsent = 0;
    return false;
  };
  for (size_t i = 0; ok && i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    while (!writeNow(b)) {
      if (loop_.Terminated()) {
        ok = false;
        break;
      }
      // Shown until the string is done (a write that moves again clears it
      // and a held one shows it anew).
      if (!heldShown_) ctx_.ReportStatusNow(StatusGrid::kMessage, kHeldText);
      heldShown_ = waiting = true;
      unsigned char c;
      if (!ReadChar(port, false, c)) continue;
      if (continueSet.test(c)) break;  // go on with the next byte
      PushBack(port, c);
      ok = false;
      break;
    }
  }
  if (waiting) ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  heldShown_ = false;
  return ok;
}

bool SerialPorts::WriteBlock(ComPort& port, const unsigned char* data, size_t count,
                             size_t& written) {
  written = 0;
  if (!port.line) return false;
  if (!FlushOutput(port)) return false;
  while (written < count && !loop_.Terminated()) {
    size_t chunk = std::min<size_t>(1024, count - written);
    long n = port.line->Write(data + written, chunk, milliseconds(port.timeMultiplier));
    if (n < 0 && LineGone(port.line->LastErrorCode())) port.lost = true;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
    port.byteCount += n;
    if (static_cast<size_t>(n) < chunk)
      ctx_.SetStatusCell(StatusGrid::kCount, std::to_string(port.byteCount), false);
    if (port.blokkvis) {
      unsigned char c;
      bool stop = false;
      while (!stop && PollChar(port, c)) {
        if (port.nyBlokkvis.test(c)) PushBack(port, c);
        stop = port.nyBlokkvis.test(c) || port.brytBlokkvis.test(c);
      }
      if (stop) break;
    }
  }
  return written == count;
}

void SerialPorts::StartSend(ComPort& port, int seconds, bool immediate) {
  if (seconds <= 0 && !immediate) return;
  FlushOutput(port);
  if (!immediate) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Venter....");
    Pause(static_cast<std::int64_t>(seconds) * 1000);
  }
  port.readyLatch = false;
  if (port.xonXoff) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Sending startet");
    port.sendNow = true;
    SwitchToSoftware(port, true, false);
  } else {
    port.sendNow = LineReady(port, true) || !port.handShake;
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         port.sendNow ? "Sending startet" : "Venter p\xE5 start");
  }
}

void SerialPorts::EndSend(ComPort& port, bool trailerComplete) {
  FlushOutput(port);
  port.draining = port.lineFull = false;
  if (port.buffer) {
    FlushSendBuffer(port);
    ctx_.ChannelClock().SleepMs(500);
  }
  if (port.handShake && port.hardwareStart)
    port.readyLatch = trailerComplete ? true : LineReady(port, true);
}

bool SerialPorts::SendWanted(ComPort& port) {
  if (!port.sendNow && !port.xonXoff) PollHardwareStart(port);
  bool wanted = port.sendNow;
  if (wanted) {
    port.sendNow = false;
    port.lineEnds.Reset();
    port.unsent = 0;
  }
  return wanted;
}

void SerialPorts::PollHardwareStart(ComPort& port) {
  if (!port.hardwareStart || !port.handShake) {
    port.sendNow = false;
    return;
  }
  bool ready = LineReady(port, true);
  port.sendNow = ready;
  if (port.readyLatch && !ready && (port.dsrOn || LineReady(port, false))) port.readyLatch = false;
  if (port.readyLatch) port.sendNow = false;
  if (port.xonXoff && port.sendNow && port.line && !port.line->SendXon())
    Warn(ctx_.ChannelOperator(), "Skriverespons", "Feil med SetXOn");
}

void SerialPorts::SwitchToSoftware(ComPort& port, bool sendXon, bool dropHardwareFlow) {
  if (!port.xonXoff || !port.line) return;
  FlushOutput(port);
  LineSettings ls = port.settings;
  ls.xonXoffOut = true;
  if (dropHardwareFlow) ls.ctsOutFlow = ls.dsrOutFlow = false;
  ls.stopBits = port.stopBits;
  if (!port.line->Apply(ls)) {
    Warn(ctx_.ChannelOperator(), "Xon mottatt", "Klarer ikke \xE5 bytte til software");
    return;
  }
  port.settings = ls;
  if (sendXon && !port.line->SendXon())
    Warn(ctx_.ChannelOperator(), "Bytte handshake", "Feil med SetXOn");
}

void SerialPorts::SwitchToHardware(ComPort& port) {
  if (!port.line) return;
  FlushOutput(port);
  LineSettings ls = port.settings;
  ls.ctsOutFlow = port.rtsCts;
  ls.dsrOutFlow = port.dtrDsr;
  if (!port.hardwareStart) ls.xonXoffOut = false;
  ls.stopBits = port.stopBits;
  if (!port.line->Apply(ls)) {
    Warn(ctx_.ChannelOperator(), "Sending slutt", "Klarer ikke \xE5 bytte til hardware");
    return;
  }
  port.settings = ls;
}

bool SerialPorts::LineReady(ComPort& port, bool readyTest) {
  int bits = 0;
  if (port.line && !port.line->ModemStatus(bits)) bits = 0;  // a line without modem lines
  if (bits != port.lastModemState) {
    port.lastModemState = bits;
    ctx_.SetCellTag(StatusGrid::kName, bits);
  }
  bool cts = bits & kCtsOn, dsr = bits & kDsrOn;
  if (readyTest) {
    if (!port.dtrDsr) return cts;
    if (port.rtsCts) return cts && dsr;
    return dsr;
  }
  if (!port.dtrDsr) return !cts;
  if (port.rtsCts) return !cts && !dsr;
  return !dsr;
}

void SerialPorts::CheckLineErrors(ComPort& port, bool mark) {
  if (!port.abortOnError || !port.line) return;
  LineErrors e = port.line->TakeErrors();
  const char* text = e.breakSeen   ? "Com: Break oppdaget"
                     : e.framing   ? "Com: Framing error oppdaget"
                     : e.io        ? "Com: I/O-error oppdaget"
                     : e.overrun   ? "Com: Overrun oppdaget"
                     : e.rxOverrun ? "Com: RX-Overrun oppdaget"
                     : e.parity    ? "Com: Parity error oppdaget"
                                   : nullptr;
  if (!text) return;
  ctx_.ReportStatus(StatusGrid::kMessage, text);
  if (mark) files_.receptionFaulty_ = true;
}

void SerialPorts::PurgePort(ComPort& port) {
  if (port.line) port.line->Purge(true, true);
  port.pending.reset();
  port.rxPos = port.rxEnd = 0;
  port.txEnd = port.txWired = 0;
}

void SerialPorts::PurgeOutput(ComPort& port) {
  if (port.line) port.line->Purge(false, true);
  port.sendBuffer.clear();
  port.txEnd = port.txWired = 0;
}

void SerialPorts::SetNullStrip(ComPort& port, bool on) {
  if (!port.fjernNull || !port.line) return;
  LineSettings ls = port.settings;
  ls.nulDiscard = on;
  if (!port.line->Apply(ls)) return;
  // Bytes already read and not yet taken follow the new setting too.
  if (on && !port.settings.nulDiscard) {
    unsigned char* begin = port.rx.data() + port.rxPos;
    size_t cooked = port.rxCooked > port.rxPos ? port.rxCooked - port.rxPos : 0;
    auto zeros = static_cast<size_t>(std::count(begin, begin + cooked, 0));
    port.rxEnd =
        static_cast<size_t>(std::remove(begin, port.rx.data() + port.rxEnd, 0) - port.rx.data());
    port.rxCooked = port.rxPos + cooked - zeros;
  }
  port.settings = ls;
}

void SerialPorts::StopLine(ComPort& port, unsigned char byte) {
  ctx_.ReportStatus(StatusGrid::kMessage, "Ugyldig tegn: " + Visible(byte) + " - venter " +
                                              std::to_string(port.stoppTid) + " sekund");
  files_.receptionFaulty_ = true;
  FlushOutput(port);
  if (!port.handShake || !port.line) return;
  auto raw = [&](unsigned char b) { port.line->Write(&b, 1, milliseconds(port.timeMultiplier)); };
  if (port.xonXoff) raw(kXoff);
  if (port.stoppByte >= 0 && port.stoppByte <= 255) {
    ctx_.ChannelClock().SleepMs(10);
    raw(static_cast<unsigned char>(port.stoppByte));
  }
  port.line->SetRts(false);
  port.line->SetDtr(false);
  bool breakSet = false;
  if (port.breakSignal) {
    ctx_.ChannelClock().SleepMs(100);
    breakSet = port.line->SetBreak(true);
    ctx_.ReportStatusNow(StatusGrid::kMessage,
                         breakSet
                             ? "Break signal satt i " + std::to_string(port.stoppTid) + " sekund"
                             : "Break feilet");
  }
  for (int i = 0; i < port.stoppTid && !loop_.Terminated(); ++i)
    ctx_.ChannelClock().SleepMs(1000);
  if (breakSet) {
    port.line->SetBreak(false);
    ctx_.ChannelClock().SleepMs(100);
  }
  port.line->Apply(port.settings);
  if (port.xonXoff && port.stoppFortsett) {
    ctx_.ChannelClock().SleepMs(100);
    raw(kXon);
  }
}

std::int64_t SerialPorts::LoopsPerSecond() {
  static const std::int64_t loops = [] {
    using Steady = std::chrono::steady_clock;
    auto start = Steady::now();
    std::int64_t count = 0;
    while (Steady::now() - start < std::chrono::milliseconds(200)) {
      BusyLoops(1);
      ++count;
    }
    return std::max<std::int64_t>(100, count * 5);
  }();
  return loops;
}

}  // namespace tavo
