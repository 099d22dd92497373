#include "termios_line.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr char kGone[] = "Linjen er borte";

// With DSR output flow control at most this many bytes wait in the driver,
// so the machine's DSR stop takes effect within a few characters.
constexpr int kDsrQueue = 16;
// How often DSR and the driver queue are looked at while waiting.
constexpr auto kDsrPoll = 2ms;
// On closing, queued output may take this long to make progress before it
// is thrown away (XOFF or CTS holding it forever must not hang the close).
constexpr auto kDrainStall = 1000ms;

// Milliseconds left until the deadline, rounded up so a wait never ends early.
int MillisLeft(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

struct BaudEntry {
  int baud;
  speed_t speed;
};

constexpr BaudEntry kBauds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The cflag bits Apply sets and expects to find set afterwards.
constexpr tcflag_t kCflagChecked = CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS;
constexpr tcflag_t kIflagChecked = IXON | IXOFF;

// What the driver refused of the settings asked for, for the error text.
std::string Refused(const termios& want, const termios& got) {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if ((want.c_cflag & CSIZE) != (got.c_cflag & CSIZE)) {
    tcflag_t size = want.c_cflag & CSIZE;
    add(std::to_string(size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8) + " databiter");
  }
  if ((want.c_cflag & (PARENB | PARODD)) != (got.c_cflag & (PARENB | PARODD))) add("paritet");
  if ((want.c_cflag & CSTOPB) != (got.c_cflag & CSTOPB)) add("stoppbiter");
  if ((want.c_cflag & CRTSCTS) != (got.c_cflag & CRTSCTS)) add("RTS/CTS");
  if ((want.c_iflag & kIflagChecked) != (got.c_iflag & kIflagChecked)) add("XON/XOFF");
  if (cfgetospeed(&want) != cfgetospeed(&got) || cfgetispeed(&want) != cfgetispeed(&got))
    add("hastighet");
  return "Linjen godtar ikke innstillingene (" + text + ")";
}

bool SameSettings(const termios& want, const termios& got) {
  return (want.c_cflag & kCflagChecked) == (got.c_cflag & kCflagChecked) &&
         (want.c_iflag & kIflagChecked) == (got.c_iflag & kIflagChecked) &&
         cfgetospeed(&want) == cfgetospeed(&got) && cfgetispeed(&want) == cfgetispeed(&got);
}

// A modem-line call the device does not have (a pseudo-terminal, say).
bool NoModemLines(int code) {
  return code == ENOTTY || code == EINVAL;
}

// Why the user may not open the device, and what would let it: membership
// of the device's group when that group may read and write it.
std::string NoAccessText(const std::string& path) {
  std::string text = "Ingen tilgang til " + path;
  char buf[4096];
  std::string user = "programmet";
  passwd pw, *pwp = nullptr;
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &pwp) == 0 && pwp)
    user = std::string("brukeren ") + pw.pw_name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return text;
  std::string groupName = "dialout";
  group gr, *grp = nullptr;
  if (::getgrgid_r(st.st_gid, &gr, buf, sizeof buf, &grp) == 0 && grp) groupName = gr.gr_name;
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP))
    return text + ": " + user + " m\xE5 v\xE6re med i gruppen " + groupName;
  return text + ": enheten er ikke \xE5pen for gruppen " + groupName + "; " + user +
         " trenger lese- og skrivetilgang (vanligvis gjennom gruppen dialout)";
}

}  // namespace

TermiosLine::TermiosLine(int fd) : fd_(fd) {
  haveCounters_ = ReadCounters(counters_);
}

namespace {

bool IsPseudoTerminalSlave(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  unsigned m = major(st.st_rdev);
  return m >= 136 && m <= 143;  // the Unix 98 pseudo-terminal slaves
}

}  // namespace

TermiosLine::~TermiosLine() {
  if (fd_ < 0) return;
  // Let queued output go out while it makes progress, then throw away what
  // is held, so the close does not wait on a stopped line.
  int queued = 0, last = -1;
  auto lastProgress = Clock::now();
  while (::ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
    if (queued != last) {
      last = queued;
      lastProgress = Clock::now();
    } else if (Clock::now() - lastProgress > kDrainStall) {
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // A pseudo-terminal counts nothing as queued, and flushing its output
  // would throw away what the other side has not read yet (the last
  // acknowledgement of an exchange, say); its close never waits anyway.
  if (!IsPseudoTerminalSlave(fd_)) ::tcflush(fd_, TCOFLUSH);
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // the flock goes with it
}

bool TermiosLine::BaudConstant(int baud, speed_t& speed) {
  for (const BaudEntry& e : kBauds) {
    if (e.baud == baud) {
      speed = e.speed;
      return true;
    }
  }
  return false;
}

bool TermiosLine::Fail(int code) {
  return Fail(code, std::strerror(code));
}

bool TermiosLine::Fail(int code, const std::string& text) {
  std::lock_guard lock(errorMutex_);
  lastCode_ = code;
  lastError_ = text;
  return false;
}

bool TermiosLine::IoFail(int code) {
  {
    std::lock_guard lock(errorMutex_);
    ioError_ = true;
  }
  // EIO on a terminal means it was hung up: unplugged, or the other end of
  // a pseudo-terminal closed.
  return code == EIO ? Fail(code, kGone) : Fail(code);
}

int TermiosLine::LastErrorCode() const {
  std::lock_guard lock(errorMutex_);
  return lastCode_;
}

std::string TermiosLine::LastError() const {
  std::lock_guard lock(errorMutex_);
  return lastError_;
}

bool TermiosLine::Apply(const LineSettings& wanted) {
  LineSettings s = wanted;
  s.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(s.parity)));
  speed_t speed;
  if (!BaudConstant(s.baud, speed))
    return Fail(EINVAL, "Hastigheten " + std::to_string(s.baud) + " støttes ikke");
  if (s.dataBits < 5 || s.dataBits > 8)
    return Fail(EINVAL, "Ugyldig antall databiter: " + std::to_string(s.dataBits));
  if (s.parity != 'N' && s.parity != 'E' && s.parity != 'O')
    return Fail(EINVAL, std::string("Ugyldig paritet: ") + wanted.parity);
  if (s.stopBits != 1 && s.stopBits != 2)
    return Fail(EINVAL, "Ugyldig antall stoppbiter: " + std::to_string(s.stopBits));

  termios old;
  if (::tcgetattr(fd_, &old) != 0) return IoFail(errno);
  termios t = old;
  ::cfmakeraw(&t);
  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag |= s.dataBits == 5 ? CS5 : s.dataBits == 6 ? CS6 : s.dataBits == 7 ? CS7 : CS8;
  if (s.parity != 'N') t.c_cflag |= PARENB;
  if (s.parity == 'O') t.c_cflag |= PARODD;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  // The driver's RTS/CTS handshake covers both directions: output waits for
  // CTS, and RTS drops while the input queue is full.
  if (s.ctsOutFlow || s.rts == LineSettings::Control::kHandshake) t.c_cflag |= CRTSCTS;
  // Bytes with parity or framing errors are delivered as received; the
  // errors are counted by the driver and reported by TakeErrors.
  t.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP);
  if (s.xonXoffOut) t.c_iflag |= IXON;
  if (s.xonXoffIn) t.c_iflag |= IXOFF;
  t.c_cc[VSTART] = s.xonChar;
  t.c_cc[VSTOP] = s.xoffChar;
  // One byte at least: read() then tells "nothing yet" (EAGAIN on this
  // non-blocking descriptor) from a hang-up (0). More would not gather
  // bytes: the driver then hands them over in small pieces.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  ::cfsetispeed(&t, speed);
  ::cfsetospeed(&t, speed);

  if (::tcsetattr(fd_, TCSANOW, &t) != 0) return IoFail(errno);
  // tcsetattr succeeds when the driver took any of it: look at what it kept.
  termios got;
  if (::tcgetattr(fd_, &got) != 0) return IoFail(errno);
  if (!SameSettings(t, got)) {
    ::tcsetattr(fd_, TCSANOW, &old);
    return Fail(EINVAL, Refused(t, got));
  }

  // RTS under handshake starts up; the driver drops it when input backs up.
  bool rtsOn = s.rts != LineSettings::Control::kDisabled;
  bool dtrOn = s.dtr != LineSettings::Control::kDisabled;
  for (auto [bit, on] : {std::pair{TIOCM_RTS, rtsOn}, std::pair{TIOCM_DTR, dtrOn}}) {
    int b = bit;
    if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &b) != 0 && !NoModemLines(errno))
      return IoFail(errno);
  }

  bool nulsNowDropped = s.nulDiscard && !settings_.nulDiscard;
  settings_ = s;
  if (nulsNowDropped) DropBufferedNuls();
  return true;
}

void TermiosLine::DropBufferedNuls() {
  unsigned char* begin = buffer_ + bufferPos_;
  unsigned char* end = std::remove(begin, buffer_ + bufferEnd_, 0);
  bufferEnd_ = static_cast<size_t>(end - buffer_);
}

SerialLine::Read TermiosLine::Fill() {
  bufferPos_ = bufferEnd_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buffer_, kBufferSize);
    if (n > 0) {
      bufferEnd_ = static_cast<size_t>(n);
      if (settings_.nulDiscard) DropBufferedNuls();
      return bufferEnd_ > 0 ? Read::kByte : Read::kTimeout;
    }
    if (n == 0) {  // a hang-up; with VMIN 1 an empty queue is EAGAIN
      IoFail(EIO);
      return Read::kError;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::kTimeout;
    IoFail(errno);
    return Read::kError;
  }
}

SerialLine::Read TermiosLine::ReadSome(unsigned char* data, size_t size, size_t& got,
                                       std::chrono::milliseconds timeout) {
  got = 0;
  if (size == 0) return Read::kTimeout;
  // The deadline is taken only once nothing is waiting: a read that finds
  // bytes costs no clock.
  std::optional<Clock::time_point> deadline;
  for (;;) {
    if (bufferPos_ < bufferEnd_) {
      got = std::min(size, bufferEnd_ - bufferPos_);
      std::memcpy(data, buffer_ + bufferPos_, got);
      bufferPos_ += got;
      return Read::kByte;
    }
    Read r = Fill();
    if (r == Read::kError) return r;
    if (r == Read::kByte) continue;
    if (!deadline) deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
    int left = MillisLeft(*deadline);
    if (left == 0) return Read::kTimeout;
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      IoFail(errno);
      return Read::kError;
    }
    if (ready == 0) return Read::kTimeout;
    if (p.revents & POLLNVAL) {
      IoFail(EBADF);
      return Read::kError;
    }
    if (p.revents & (POLLHUP | POLLERR)) {
      // Bytes that came before the hang-up are still handed out.
      r = Fill();
      if (r == Read::kByte) continue;
      if (r == Read::kTimeout) IoFail(EIO);
      return Read::kError;
    }
  }
}

size_t TermiosLine::Available() {
  size_t n = bufferEnd_ - bufferPos_;
  int waiting = 0;
  if (::ioctl(fd_, FIONREAD, &waiting) == 0 && waiting > 0) n += static_cast<size_t>(waiting);
  return n;
}

bool TermiosLine::WaitForDsr(Clock::time_point deadline) {
  for (;;) {
    int modem = 0;
    if (::ioctl(fd_, TIOCMGET, &modem) != 0) return true;  // no modem lines: nothing to wait for
    int queued = 0;
    if (::ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;
    if ((modem & TIOCM_DSR) && queued < kDsrQueue) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(kDsrPoll, deadline - Clock::now()));
  }
}

long TermiosLine::Write(const unsigned char* data, size_t size, std::chrono::milliseconds timeout) {
  if (size == 0) return 0;
  auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
  size_t done = 0;
  bool hungUp = false;
  while (done < size) {
    size_t chunk = size - done;
    if (settings_.dsrOutFlow) {
      if (!WaitForDsr(deadline)) break;
      int queued = 0;
      if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
      chunk = std::min(chunk, static_cast<size_t>(std::max(1, kDsrQueue - queued)));
    }
    ssize_t n = ::write(fd_, data + done, chunk);
    if (n > 0) {
      done += static_cast<size_t>(n);
      // A short write means the driver's buffer is full; a caller that
      // would not wait learns that now rather than from one more call.
      if (static_cast<size_t>(n) < chunk && timeout <= std::chrono::milliseconds::zero()) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      IoFail(errno);
      // What went before the failure is counted; the next call reports it.
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (hungUp) {
      IoFail(EIO);
      return done > 0 ? static_cast<long>(done) : -1;
    }
    int left = MillisLeft(deadline);
    if (left == 0) break;
    pollfd p{fd_, POLLOUT, 0};
    int ready = ::poll(&p, 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      IoFail(errno);
      return done > 0 ? static_cast<long>(done) : -1;
    }
    if (ready == 0) break;
    if (p.revents & POLLNVAL) {
      IoFail(EBADF);
      return done > 0 ? static_cast<long>(done) : -1;
    }
    // After a hang-up the next write fails; should it not, give up then.
    if (p.revents & (POLLHUP | POLLERR)) hungUp = true;
  }
  return static_cast<long>(done);
}

bool TermiosLine::ModemStatus(int& bits) {
  int m = 0;
  if (::ioctl(fd_, TIOCMGET, &m) != 0) return Fail(errno);
  bits = 0;
  if (m & TIOCM_CTS) bits |= kCtsOn;
  if (m & TIOCM_DSR) bits |= kDsrOn;
  if (m & TIOCM_RI) bits |= kRingOn;
  if (m & TIOCM_CD) bits |= kDcdOn;
  return true;
}

bool TermiosLine::SetModemBit(int bit, bool on) {
  if (::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) != 0) return Fail(errno);
  return true;
}

bool TermiosLine::SetRts(bool on) {
  return SetModemBit(TIOCM_RTS, on);
}

bool TermiosLine::SetDtr(bool on) {
  return SetModemBit(TIOCM_DTR, on);
}

bool TermiosLine::SetBreak(bool on) {
  if (::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK) != 0) return Fail(errno);
  return true;
}

bool TermiosLine::Purge(bool input, bool output) {
  // What was written to a pseudo-terminal is already with the other side,
  // as a byte on a real line is once sent: flushing the output would take
  // back bytes the other side has not read yet.
  if (output && IsPseudoTerminalSlave(fd_)) output = false;
  if (!input && !output) return true;
  if (input) bufferPos_ = bufferEnd_ = 0;
  int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  if (::tcflush(fd_, which) != 0) return Fail(errno);
  return true;
}

bool TermiosLine::SendXon() {
  // TCION puts the START character ahead of queued output, even while output
  // is stopped. TCOON alone only undoes TCOOFF; stopping and starting again
  // also ends a stop by a received XOFF.
  if (::tcflow(fd_, TCION) != 0) return Fail(errno);
  if (::tcflow(fd_, TCOOFF) != 0 || ::tcflow(fd_, TCOON) != 0) return Fail(errno);
  return true;
}

bool TermiosLine::ReadCounters(Counters& c) {
  serial_icounter_struct ic{};
  if (::ioctl(fd_, TIOCGICOUNT, &ic) != 0) return false;
  c.frame = ic.frame;
  c.overrun = ic.overrun;
  c.parity = ic.parity;
  c.brk = ic.brk;
  c.bufOverrun = ic.buf_overrun;
  return true;
}

LineErrors TermiosLine::TakeErrors() {
  LineErrors e;
  {
    std::lock_guard lock(errorMutex_);
    e.io = ioError_;
    ioError_ = false;
  }
  Counters now;
  if (haveCounters_ && ReadCounters(now)) {
    e.framing = now.frame != counters_.frame;
    e.overrun = now.overrun != counters_.overrun;
    e.parity = now.parity != counters_.parity;
    e.breakSeen = now.brk != counters_.brk;
    e.rxOverrun = now.bufOverrun != counters_.bufOverrun;
    counters_ = now;
  }
  return e;
}

std::string OpenFailureText(const std::string& path, int code) {
  if (path.empty()) return "Ingen enhet er oppgitt for linjen";
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return "Enheten " + path + " finnes ikke";
    case EACCES:
    case EPERM:
      return NoAccessText(path);
    case EBUSY:
    case EWOULDBLOCK:
      return "Linjen " + path + " er i bruk av en annen prosess (eller en annen kanal)";
    case ENOTTY:
      return path + " er ikke en seriell linje";
    case ENXIO:
    case ENODEV:
    case EIO:
      return "Enheten " + path + " svarer ikke (ingen seriell port bak den?)";
    default:
      return "Kan ikke \xE5pne " + path + ": " + std::strerror(code) + " (feil " +
             std::to_string(code) + ")";
  }
}

std::unique_ptr<SerialLine> OpenTermiosLine(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = OpenFailureText(path, errno);
    return nullptr;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    error = OpenFailureText(path, ENOTTY);
    return nullptr;
  }
  // The lock keeps out a second open by this process as well; TIOCEXCL keeps
  // out other programs that do not lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
    int code = errno;
    ::close(fd);
    error = OpenFailureText(path, code);
    return nullptr;
  }
  auto line = std::make_unique<TermiosLine>(fd);
  if (!line->Apply(LineSettings{})) {
    error = path + ": " + line->LastError();
    return nullptr;
  }
  return line;
}

}  // namespace tavo
