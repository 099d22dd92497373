/*
 * Drives a channel's serial line. OpenPort reads the port's section into a ComPort, opens the
 * device and applies the line settings. ReadChar reads bytes with timed retries, and while idle it
 * also pings a host and sends XON tests. Writes go from WriteString or WriteData through
 * WriteBlockChar and WriteChar (or BufferByte) into WriteConverted, which adds block-wise pauses
 * and line-end rules along the way. The ComPort carries the state these calls share: a pushed-back
 * byte, byteCount, the lost flag, readyLatch and sendNow. StartSend, SendWanted and EndSend decide
 * from the modem lines or XON when a send may begin.
 */
#include "com.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// Bytes always valid when StoppTid is set: NUL, LF, CR, codes 17 and 19 (DC1 and DC3), space, a
// few punctuation marks, '(' through ':' (which takes in the digits) and both cases of letters.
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

// Volatile, so the increments in BusyLoops cannot be optimised away and the loop really takes
// time.
volatile std::int64_t gSink = 0;

// Each loop is 1000 volatile increments; LoopsPerSecond measures how many loops run in a second,
// so a delay in milliseconds can be turned into a loop count.
void BusyLoops(std::int64_t loops) {
  for (std::int64_t i = 0; i < loops; ++i)
    for (int k = 0; k < 1000; ++k)
      gSink = gSink + 1;
}

// A read error that means the line itself is gone: a hang-up (unplugged
// adapter, the far end of a pseudo-terminal closed) or a vanished device.
bool LineGone(int code) {
  // EIO, ENXIO and ENODEV count as a lost line; other error codes are treated as passing errors
  // and retried.
  return code == EIO || code == ENXIO || code == ENODEV;
}

void Warn(Operator& op, const std::string& caption, const std::string& text) {
  op.ShowMessage(caption, text);
}

}  // namespace

// An Enhet key in the port's section wins; otherwise a COMn name maps to /dev/ttyS(n-1), e.g.
// "com3" becomes "COM3", n=3, giving /dev/ttyS2; COM0, a non-numeric suffix or any other name is
// returned as it stands.
std::string PortDevice(const std::string& portName) {
  std::string device = ReadIniString(portName, "Enhet", "");
  if (!device.empty()) return device;
  std::string upper = AnsiUpper(portName);
  int n = 0;
  if (upper.starts_with("COM") && ParseIntText(upper.substr(3), n) && n >= 1)
    return "/dev/ttyS" + std::to_string(n - 1);
  return portName;
}

bool TCom::OpenPort(const std::string& name, std::string_view stopChars, bool xonStartDefault,
                    ComPort& port) {
  // An already open line is closed first, which also drops its RTS and DTR; the reset then clears
  // all runtime state (pending byte, counts, lost flag, latches) before the settings are read
  // again.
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
  // A StoppTid below 1 turns the invalid-byte stop off: no stop byte, no break and no resume, and
  // nothing is checked against validSet.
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
    // The valid set is the built-in bytes plus GyldigeTegn, tvTegn and the protocol's stop
    // characters; UGyldigeTegn is removed last, so it overrides all of these, built-in bytes
    // included.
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
  port.line = OpenSerialLine(port.device, error);
  // The error text is left in openError for the caller; the port stays without a line.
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
  // Only the first letter of Paritet counts: "EVEN" gives E, "ODD" gives O, anything else no
  // parity.
  ls.parity = parity.starts_with("E") ? 'E' : parity.starts_with("O") ? 'O' : 'N';
  // Any StoppBit value other than 2 gives one stop bit; the value is kept to restore it on later
  // handshake switches.
  port.stopBits = ReadIniInt(s, "StoppBit", 1) == 2 ? 2 : 1;
  ls.stopBits = port.stopBits;
  int xoff = ReadIniInt(s, "XOFF", kXoff);
  ls.xoffChar = static_cast<unsigned char>(xoff);
  // With 8 data bits the flow-control characters go through the same code conversion as data
  // bytes; with 7 bits the XOFF value is used as read.
  if (ls.dataBits == 8) {
    ls.xoffChar = ToMachine(port.codeType, ls.xoffChar);
    ls.xonChar = ToMachine(port.codeType, kXon);
  }
  port.fjernNull = ReadIniBool(s, "FjernNull", false);
  ls.nulDiscard = port.fjernNull;
  port.xonXoff = ReadIniBool(s, "XonXoff", false);
  // RtsCts is read twice with different defaults, so an absent key can disagree: with StoppTid 0
  // and XonXoff on, RTS runs as handshake (default true), yet port.rtsCts defaults to
  // HardwareStart, which is false.
  bool rtsHandshake = ReadIniBool(s, "RtsCts", !(port.stoppTid > 0 && port.xonXoff));
  ls.rts = rtsHandshake ? LineSettings::Control::kHandshake : LineSettings::Control::kEnabled;
  ls.dtr = LineSettings::Control::kEnabled;
  port.hardwareStart = ReadIniBool(s, "HardwareStart", !port.xonXoff);
  port.rtsCts = ReadIniBool(s, "RtsCts", port.hardwareStart);
  port.dtrDsr = ReadIniBool(s, "DtrDsr", !port.xonXoff);
  port.dsrOn = ReadIniBool(s, "DsrOn", true);
  port.handShake = ReadIniBool(s, "HandShake", true);
  // With HandShake off, XonXoff is forced off and no flow control is set in ls, whatever the other
  // keys say.
  if (port.handShake) {
    ls.xonXoffIn = port.xonXoff;
    ls.xonXoffOut = port.xonXoff && port.hardwareStart;
    ls.ctsOutFlow = port.rtsCts;
    ls.dsrOutFlow = port.dtrDsr;
  } else {
    port.xonXoff = false;
  }
  // If the settings cannot be applied, the line is dropped and the open fails with the reason in
  // openError, besides the operator's warning.
  if (!port.line->Apply(ls)) {
    std::string why = port.line->LastError();
    port.line.reset();
    port.openError = why;
    Warn(ChannelOperator(), "SetCommState", "Klarer ikke \xE5 sette DCB:\r" + why);
    return false;
  }
  port.settings = ls;

  // At least one read attempt per byte (TimeOut) and at least one write attempt (Break, which
  // defaults to TimeOut).
  port.timeOut = std::max(1, ReadIniInt(s, "TimeOut", 3));
  port.breakAttempts = std::max(1, ReadIniInt(s, "Break", port.timeOut));
  port.delay = ReadIniInt(s, "Delay", 0);
  int loopDelay = ReadIniInt(s, "LoopDelay", 0);
  if (loopDelay != 0) {
    // LoopDelay is in milliseconds: at 500000 loops per second, LoopDelay 20 gives 500000*20/1000
    // = 10000 busy loops after each write; a negative result is made positive and shown to the
    // operator.
    port.loopDelay = LoopsPerSecond() * loopDelay / 1000;
    if (port.loopDelay < 0) {
      port.loopDelay = -port.loopDelay;
      Warn(ChannelOperator(), "Runder", std::to_string(port.loopDelay));
    }
  }
  // Each read or write attempt waits TimeMultiplier milliseconds, never less than 50.
  port.timeMultiplier = std::max(50, ReadIniInt(s, "TimeMultiplier", 1000));

  // A start line already up at open sets readyLatch, so PollHardwareStart does not take it as a
  // start request until the line has dropped.
  if (port.handShake && port.hardwareStart) port.readyLatch = LineReady(port, true);
  // Both directions are purged so bytes left from before the open start no reception.
  port.line->Purge(true, true);
  // SendDelay is kept only with handshake on and XON/XOFF off.
  port.sendDelay = port.sendDelay && port.handShake && !port.xonXoff;
  return true;
}

// RTS and DTR are dropped before release so the machine sees the line go down; a lost line takes
// no settings and is only released.
void TCom::ClosePort(ComPort& port) {
  if (!port.line) return;
  if (port.lost) {  // a line that is gone takes no settings
    port.line.reset();
    return;
  }
  LineSettings ls = port.settings;
  ls.rts = ls.dtr = LineSettings::Control::kDisabled;
  if (!port.line->Apply(ls)) Warn(ChannelOperator(), "Lukke comport", "SetComState feilet");
  port.line.reset();
}

// Does nothing on success; otherwise it reports the failure and waits five seconds, so a loop that
// keeps reopening a failing port does not spin.
void TCom::ReportOpenFailure(bool ok, const std::string& name, const std::string& reason) {
  if (ok) return;
  ReportStatus(StatusGrid::kStatus, "Kan ikke \xE5pne " + name);
  if (!reason.empty()) {
    ReportStatusNow(StatusGrid::kMessage, reason);
    LogNotice("Kan ikke \xE5pne " + name + ": " + reason);
  }
  std::this_thread::yield();
  ReportStatus(StatusGrid::kStatus, "Kan ikke \xE5pne " + name);
  Pause(5000);
}

// A byte pushed back by PushBack is returned first, without being logged or counted again.
bool TCom::ReadChar(ComPort& port, bool idle, unsigned char& byte) {
  if (port.pending) {
    byte = *port.pending;
    port.pending.reset();
    return true;
  }
  port.readFailed = !port.line;
  if (!port.line) return false;
  // Idle reads try once; others try timeOut times, each waiting timeMultiplier ms: TimeOut 3 and
  // TimeMultiplier 1000 wait about 3 s plus two 20 ms pauses.
  int attempts = idle ? 1 : port.timeOut;
  bool got = false;
  unsigned char raw = 0;
  for (int attempt = 1; attempt <= attempts && !got && !Terminated(); ++attempt) {
    SerialLine::Read r = port.line->ReadByte(raw, milliseconds(port.timeMultiplier));
    if (r == SerialLine::Read::kByte) {
      got = true;
      break;
    }
    port.readFailed = r == SerialLine::Read::kError;
    if (r == SerialLine::Read::kError) {
      int code = port.line->LastErrorCode();
      // While idle with TerminateOnError set, any read error stops the channel, and the lost flag
      // records whether the line itself is gone.
      if (idle && port.terminateOnError) {
        ReportStatusNow(StatusGrid::kMessage, std::to_string(code) + ": " + port.line->LastError());
        port.lost = LineGone(code);
        Terminate();
      } else if (LineGone(code)) {
        // Retrying a line that is gone is no use; the caller closes it and
        // opens the port again. One that keeps reading it anyway is slowed
        // down as before.
        if (port.lost) Pause(1000);
        port.lost = true;
        break;
      } else {
        // Other errors are shown and slowed by a second before the next attempt.
        ReportStatusNow(StatusGrid::kMessage, std::to_string(code) + ": " + port.line->LastError());
        Pause(1000);
      }
    } else if (idle) {
      // An idle timeout pings the configured host; consecutive failures are counted, and with
      // TerminateOnError the tenth one in a row stops the channel.
      if (!port.ping.empty()) {
        std::string why;
        if (PingHost(port.ping, why)) {
          if (port.pingFailures > 0)
            ReportStatusNow(StatusGrid::kMessage, "Ping OK - " + std::to_string(port.pingFailures));
          port.pingFailures = 0;
        } else {
          ++port.pingFailures;
          if (port.terminateOnError && port.pingFailures > 9) {
            ReportStatus(StatusGrid::kMessage, "Ping feilet igjen, terminerer");
            Terminate();
          } else {
            ReportStatusNow(
                StatusGrid::kMessage,
                "Ping feilet - " + std::to_string(port.pingFailures) + " (" + why + ")");
          }
        }
      }
      // With XOnTest, every 30th idle timeout writes a raw XON, without code conversion or
      // logging.
      if (port.xonTest && ++port.idleCount >= 30) {
        WriteRawXon(port);
        port.idleCount = 0;
        ReportStatusNow(StatusGrid::kMessage, "XOn Sendt");
      }
    }
    // Line errors seen while reading mark the reception as faulty.
    CheckLineErrors(port, true);
    if (attempt < attempts && !idle) ChannelClock().SleepMs(20);
  }
  if (!got) return false;

  // Binary bytes are taken as they are; others are converted from the machine's code.
  byte = port.binary ? raw : FromMachine(port.codeType, raw);
  LogChar(port.primary ? kReceived : kReceived2, byte);
  ++port.byteCount;
  if (port.binary)
    ConsoleText(port.primary, true, port.byteCount, "$" + HexText(byte) + " ");
  else
    ConsoleText(port.primary, true, port.byteCount,
                std::string_view(reinterpret_cast<const char*>(&byte), 1));
  // With XonXoff and XonStart, an XON is a start signal, not data: it is still logged and counted,
  // but it sets sendNow, switches output flow to software and returns false, as if nothing was
  // read.
  if (port.xonXoff && port.xonStart && !port.binary && byte == kXon) {
    port.sendNow = true;
    SwitchToSoftware(port, false, false);
    return false;
  }
  return true;
}

// The validity check stops the line at most once per reception, since StopLine sets
// receptionFaulty_ and a faulty reception is not checked again.
bool TCom::ReadCharChecked(ComPort& port, bool check, bool idle, unsigned char& byte) {
  if (!ReadChar(port, idle, byte)) return false;
  if (port.stoppTid > 0 && !port.validSet.test(byte) && !receptionFaulty_ && check)
    StopLine(port, byte);
  return true;
}

// Never waits: it returns false unless the driver reports bytes waiting. Otherwise it makes one
// non-idle ReadChar with no timeout (so no ping or XON test) and then restores the port's timing.
bool TCom::PollChar(ComPort& port, unsigned char& byte) {
  if (port.pending) {
    byte = *port.pending;
    port.pending.reset();
    return true;
  }
  if (!port.line || port.line->Available() == 0) return false;
  int saved = port.timeOut;
  int savedMs = port.timeMultiplier;
  port.timeOut = 1;
  port.timeMultiplier = 0;
  bool got = ReadChar(port, false, byte);
  port.timeOut = saved;
  port.timeMultiplier = savedMs;
  return got;
}

// Logs the bytes as the program knows them, while the binary console view shows the converted
// bytes. The delays follow every write call: once per byte when unbuffered, once per flush when
// buffered.
void TCom::AfterWrite(ComPort& port, std::string_view original, std::string_view converted) {
  for (size_t i = 0; i < original.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(original[i]);
    LogChar(port.primary ? kSent : kSent2, b);
    ++port.byteCount;
    if (port.binary)
      ConsoleText(port.primary, false, port.byteCount,
                  "$" + HexText(static_cast<unsigned char>(converted[i])) + " ");
    else
      ConsoleText(port.primary, false, port.byteCount, original.substr(i, 1));
  }
  if (port.delay > 0) ChannelClock().SleepMs(port.delay);
  BusyLoops(port.loopDelay);
}

// Partial writes are continued up to breakAttempts times (once with once); a negative count ends
// at once, marking the port lost on a hang-up; true only when every byte went out.
bool TCom::WriteConverted(ComPort& port, const unsigned char* data, size_t size, bool once,
                          size_t& written) {
  written = 0;
  if (!port.line) return false;
  int attempts = once ? 1 : port.breakAttempts;
  for (int attempt = 0; attempt < attempts && written < size && !Terminated(); ++attempt) {
    long n = port.line->Write(data + written, size - written, milliseconds(port.timeMultiplier));
    if (n < 0) {
      if (LineGone(port.line->LastErrorCode())) port.lost = true;
      break;
    }
    written += static_cast<size_t>(n);
  }
  return written == size;
}

bool TCom::WriteChar(ComPort& port, bool once, unsigned char byte) {
  if (port.buffer) return BufferByte(port, byte);
  // Binary data is sent unconverted, except that the ISO code type clears the top bit.
  unsigned char c = port.binary ? (port.codeType == kCodeIso ? byte & 0x7F : byte)
                                : ToMachine(port.codeType, byte);
  size_t written;
  if (!WriteConverted(port, &c, 1, once, written)) return false;
  AfterWrite(port, std::string_view(reinterpret_cast<const char*>(&byte), 1),
             std::string_view(reinterpret_cast<const char*>(&c), 1));
  return true;
}

// Flushes on control bytes other than 10 to 13, on '%', at 250 bytes, or on LF once 200 bytes are
// held; an LF at 180 bytes stays buffered. Write failures are not passed back from here.
bool TCom::BufferByte(ComPort& port, unsigned char byte) {
  port.sendBuffer.push_back(static_cast<char>(byte));
  bool control = byte <= 9 || (byte >= 14 && byte <= 31);
  if (control || byte == '%' || port.sendBuffer.size() >= 250 ||
      (byte == '\n' && port.sendBuffer.size() >= 200))
    FlushSendBuffer(port);
  return true;
}

void TCom::FlushSendBuffer(ComPort& port) {
  if (!port.buffer || port.sendBuffer.empty()) return;
  // The buffer is moved out and cleared so new bytes can collect while this batch is written.
  std::string original = std::move(port.sendBuffer);
  port.sendBuffer.clear();
  std::string converted = original;
  if (!port.binary) ConvertToMachine(port.codeType, converted.data(), converted.size());
  size_t written = 0;
  WriteConverted(port, reinterpret_cast<const unsigned char*>(converted.data()), converted.size(),
                 false, written);
  // Only the prefix that was written is logged and counted.
  AfterWrite(port, std::string_view(original).substr(0, written),
             std::string_view(converted).substr(0, written));
}

void TCom::WriteRawXon(ComPort& port) {
  if (!port.line) return;
  unsigned char x = kXon;
  port.line->Write(&x, 1, milliseconds(port.timeMultiplier));
}

bool TCom::WriteBlockChar(ComPort& port, bool once, unsigned char byte) {
  // With the EIA code, LF is not sent in text mode and counts as written.
  if (port.codeType == kCodeEia && !port.binary && byte == '\n') return true;
  bool ok = WriteChar(port, once, byte);
  // The block-wise check happens only when a byte failed or byteCount reaches a multiple of 4096
  // past StartBlokkvis, with more than 5 bytes left; with StartBlokkvis 0 the 4096th byte triggers
  // it.
  if (!(port.blokkvis && port.blockwiseAllowed && !once && !port.binary && !Terminated() &&
        BytesLeft() > 5 && port.byteCount > port.startBlokkvis &&
        (!ok || port.byteCount % 4096 == 0)))
    return ok;
  // The machine may want to stop or to send: look at what it sent meanwhile.
  for (;;) {
    // A NyBlokkvis byte is pushed back for the next read and ends the send; a BrytBlokkvis byte
    // ends it; other input is dropped. A failed byte is retried once per pass until it goes out.
    if (Terminated()) return false;
    unsigned char c;
    if (PollChar(port, c)) {
      if (port.nyBlokkvis.test(c)) {
        PushBack(port, c);
        return false;
      }
      if (port.brytBlokkvis.test(c)) return false;
      continue;  // anything else is dropped
    }
    if (ok) return true;
    ok = WriteChar(port, true, byte);
    if (ok) return true;
  }
}

// The line-end rule may turn one byte into several, and each goes through WriteBlockChar; the
// first failure is the result.
bool TCom::WriteData(ComPort& port, bool once, unsigned char byte) {
  LineEndRule rule{port.eob, port.binary, port.tvCheck, port.tvTegn};
  return port.lineEnds.Put(rule, byte,
                           [&](unsigned char b) { return WriteBlockChar(port, once, b); });
}

bool TCom::WriteString(ComPort& port, std::string_view text, bool once) {
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    // The line-end rules apply only with tvCheck; otherwise bytes go straight to block-wise
    // writing.
    if (!(port.tvCheck ? WriteData(port, once, b) : WriteBlockChar(port, once, b))) return false;
  }
  return true;
}

// After a byte fails, reads wait for the machine: a read timeout keeps waiting, a byte in
// continueSet ends the wait and moves on to the next byte, and any other byte is pushed back and
// ends the write with false.
bool TCom::WriteStringWait(ComPort& port, std::string_view text, const CharSet& continueSet) {
  bool waiting = false, ok = true;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    auto b = static_cast<unsigned char>(text[i]);
    while (!WriteChar(port, false, b)) {
      if (Terminated()) {
        ok = false;
        break;
      }
      if (!waiting) {
        ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 fortsettelse");
        waiting = true;
      }
      unsigned char c;
      if (!ReadChar(port, false, c)) continue;
      if (continueSet.test(c)) break;  // go on with the next byte
      PushBack(port, c);
      ok = false;
      break;
    }
  }
  if (waiting) ReportStatusNow(StatusGrid::kMessage, "");
  return ok;
}

// Writes raw data in chunks of at most 1024 bytes, with no conversion or logging. A short chunk
// updates the count cell. With Blokkvis, waiting input is checked after each chunk, and a
// NyBlokkvis byte is pushed back before the stop.
bool TCom::WriteBlock(ComPort& port, const unsigned char* data, size_t count, size_t& written) {
  written = 0;
  if (!port.line) return false;
  while (written < count && !Terminated()) {
    size_t chunk = std::min<size_t>(1024, count - written);
    long n = port.line->Write(data + written, chunk, milliseconds(port.timeMultiplier));
    if (n < 0 && LineGone(port.line->LastErrorCode())) port.lost = true;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
    port.byteCount += n;
    if (static_cast<size_t>(n) < chunk)
      SetStatusCell(StatusGrid::kCount, std::to_string(port.byteCount), false);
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

void TCom::StartSend(ComPort& port, int seconds, bool immediate) {
  // Without a wait and without immediate, nothing changes.
  if (seconds <= 0 && !immediate) return;
  if (!immediate) {
    ReportStatus(StatusGrid::kMessage, "Venter....");
    Pause(static_cast<std::int64_t>(seconds) * 1000);
  }
  // The latch is cleared so a start line already up now counts as ready.
  port.readyLatch = false;
  if (port.xonXoff) {
    ReportStatusNow(StatusGrid::kMessage, "Sending startet");
    port.sendNow = true;
    SwitchToSoftware(port, true, false);
  } else {
    // Without XON/XOFF, the send starts when the modem lines are ready, or at once when handshake
    // is off.
    port.sendNow = LineReady(port, true) || !port.handShake;
    ReportStatusNow(StatusGrid::kMessage, port.sendNow ? "Sending startet" : "Venter p\xE5 start");
  }
}

// A buffered port is flushed and given 500 ms to drain. After a complete trailer readyLatch is
// set, so a start line that is still up does not start the send again.
void TCom::EndSend(ComPort& port, bool trailerComplete) {
  if (port.buffer) {
    FlushSendBuffer(port);
    ChannelClock().SleepMs(500);
  }
  if (port.handShake && port.hardwareStart)
    port.readyLatch = trailerComplete ? true : LineReady(port, true);
}

// sendNow is consumed here, and the line-end state is reset so a new send starts clean.
bool TCom::SendWanted(ComPort& port) {
  if (!port.sendNow && !port.xonXoff) PollHardwareStart(port);
  bool wanted = port.sendNow;
  if (wanted) {
    port.sendNow = false;
    port.lineEnds.Reset();
  }
  return wanted;
}

// readyLatch clears once the start line drops and either DsrOn is set or the lines test fully off;
// while latched, no send is wanted.
void TCom::PollHardwareStart(ComPort& port) {
  if (!port.hardwareStart || !port.handShake) {
    port.sendNow = false;
    return;
  }
  bool ready = LineReady(port, true);
  port.sendNow = ready;
  if (port.readyLatch && !ready && (port.dsrOn || LineReady(port, false))) port.readyLatch = false;
  if (port.readyLatch) port.sendNow = false;
  if (port.xonXoff && port.sendNow && port.line && !port.line->SendXon())
    Warn(ChannelOperator(), "Skriverespons", "Feil med SetXOn");
}

// Works on a copy of the current settings, and port.settings takes the change only if applying it
// succeeded.
void TCom::SwitchToSoftware(ComPort& port, bool sendXon, bool dropHardwareFlow) {
  if (!port.xonXoff || !port.line) return;
  LineSettings ls = port.settings;
  ls.xonXoffOut = true;
  if (dropHardwareFlow) ls.ctsOutFlow = ls.dsrOutFlow = false;
  ls.stopBits = port.stopBits;
  if (!port.line->Apply(ls)) {
    Warn(ChannelOperator(), "Xon mottatt", "Klarer ikke \xE5 bytte til software");
    return;
  }
  port.settings = ls;
  if (sendXon && !port.line->SendXon())
    Warn(ChannelOperator(), "Bytte handshake", "Feil med SetXOn");
}

void TCom::SwitchToHardware(ComPort& port) {
  if (!port.line) return;
  LineSettings ls = port.settings;
  ls.ctsOutFlow = port.rtsCts;
  ls.dsrOutFlow = port.dtrDsr;
  if (!port.hardwareStart) ls.xonXoffOut = false;
  ls.stopBits = port.stopBits;
  if (!port.line->Apply(ls)) {
    Warn(ChannelOperator(), "Sending slutt", "Klarer ikke \xE5 bytte til hardware");
    return;
  }
  port.settings = ls;
}

// A line whose modem status cannot be read counts as all lines off. readyTest asks for CTS alone,
// CTS with DSR, or DSR alone, depending on DtrDsr and RtsCts; without it the same lines are tested
// for being off.
bool TCom::LineReady(ComPort& port, bool readyTest) {
  int bits = 0;
  if (port.line && !port.line->ModemStatus(bits)) bits = 0;  // a line without modem lines
  if (bits != port.lastModemState) {
    port.lastModemState = bits;
    SetCellTag(StatusGrid::kName, bits);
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

void TCom::CheckLineErrors(ComPort& port, bool mark) {
  if (!port.abortOnError || !port.line) return;
  LineErrors e = port.line->TakeErrors();
  // Only one error is shown per check, the first in this order of priority.
  const char* text = e.breakSeen   ? "Com: Break oppdaget"
                     : e.framing   ? "Com: Framing error oppdaget"
                     : e.io        ? "Com: I/O-error oppdaget"
                     : e.overrun   ? "Com: Overrun oppdaget"
                     : e.rxOverrun ? "Com: RX-Overrun oppdaget"
                     : e.parity    ? "Com: Parity error oppdaget"
                                   : nullptr;
  if (!text) return;
  ReportStatus(StatusGrid::kMessage, text);
  if (mark) receptionFaulty_ = true;
}

// The pushed-back byte is dropped too, so no stale byte survives a purge.
void TCom::PurgePort(ComPort& port) {
  if (port.line) port.line->Purge(true, true);
  port.pending.reset();
}

void TCom::PurgeOutput(ComPort& port) {
  if (port.line) port.line->Purge(false, true);
  port.sendBuffer.clear();
}

// Only a port configured with FjernNull has its NUL stripping switched.
void TCom::SetNullStrip(ComPort& port, bool on) {
  if (!port.fjernNull || !port.line) return;
  LineSettings ls = port.settings;
  ls.nulDiscard = on;
  if (port.line->Apply(ls)) port.settings = ls;
}

// Marks the reception faulty even without handshake. Otherwise the order is: XOFF, StoppByte after
// 10 ms, RTS and DTR down, an optional break, a wait of StoppTid seconds taken one second at a
// time so termination cuts in, release of the break, the stored settings applied again (restoring
// RTS and DTR), and XON if StoppFortsett.
void TCom::StopLine(ComPort& port, unsigned char byte) {
  ReportStatus(StatusGrid::kMessage, "Ugyldig tegn: " + Visible(byte) + " - venter " +
                                         std::to_string(port.stoppTid) + " sekund");
  receptionFaulty_ = true;
  if (!port.handShake || !port.line) return;
  auto raw = [&](unsigned char b) { port.line->Write(&b, 1, milliseconds(port.timeMultiplier)); };
  if (port.xonXoff) raw(kXoff);
  if (port.stoppByte >= 0 && port.stoppByte <= 255) {
    ChannelClock().SleepMs(10);
    raw(static_cast<unsigned char>(port.stoppByte));
  }
  port.line->SetRts(false);
  port.line->SetDtr(false);
  bool breakSet = false;
  if (port.breakSignal) {
    ChannelClock().SleepMs(100);
    breakSet = port.line->SetBreak(true);
    ReportStatusNow(StatusGrid::kMessage,
                    breakSet ? "Break signal satt i " + std::to_string(port.stoppTid) + " sekund"
                             : "Break feilet");
  }
  for (int i = 0; i < port.stoppTid && !Terminated(); ++i)
    ChannelClock().SleepMs(1000);
  if (breakSet) {
    port.line->SetBreak(false);
    ChannelClock().SleepMs(100);
  }
  port.line->Apply(port.settings);
  if (port.xonXoff && port.stoppFortsett) {
    ChannelClock().SleepMs(100);
    raw(kXon);
  }
}

// Measured once on first use: the BusyLoops(1) calls done in 200 ms, times 5, never below 100;
// 3000 calls in 200 ms give 15000.
std::int64_t TCom::LoopsPerSecond() {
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
