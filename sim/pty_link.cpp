/*
 * Makes a pseudo-terminal whose master side serves as the simulated machine's line, while a
 * symbolic link at a chosen path leads to its slave side. Create opens the master non-blocking,
 * opens the slave in raw mode and makes the link, replacing only a stale link. MachineLine hands
 * out a TermiosLine on a duplicate of the master descriptor. WaitDrained and Settings both query
 * the slave, which stays open until Close. Close removes the link only while it still points at
 * this terminal.
 */
#include "sim/pty_link.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/host_fs.h"
#include "platform/termios_line.h"

namespace tavo::sim {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Target of a symbolic link; empty when path is none.
std::string LinkTarget(const std::string& path) {
  char buf[4096];
  // readlink does not add a terminator, so the returned length builds the string. An error, or a
  // path that is not a link, gives the empty string.
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

}  // namespace

PtyLink::~PtyLink() {
  Close();
}

void PtyLink::Close() {
  // Only a link that is still ours goes; someone may have replaced it.
  if (!linkHost_.empty() && LinkTarget(linkHost_) == slavePath_) ::unlink(linkHost_.c_str());
  linkHost_.clear();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
  slave_ = master_ = -1;
}

bool PtyLink::Create(std::string_view linkPath, std::string& error) {
  // Calling Create again first drops the previous terminal and link.
  Close();
  std::string host = HostFs::ToHost(linkPath);
  if (host.empty()) {
    error = "Mangler sti for --pty";
    return false;
  }
  // The errno text is taken before Close runs, since the close calls could change errno.
  auto fail = [&](const std::string& what) {
    error = what + ": " + std::strerror(errno);
    Close();
    return false;
  };

  // O_NOCTTY keeps the terminal from becoming this process's controlling terminal.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail("Kan ikke lage pseudoterminal");
  char name[128];
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0)
    return fail("Kan ikke lage pseudoterminal");
  slavePath_ = name;
  int flags = ::fcntl(master_, F_GETFL);
  // The master is switched to non-blocking so that reads and writes on it return at once.
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0)
    return fail("Kan ikke lage pseudoterminal");

  slave_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave_ < 0) return fail("Kan ikke \xE5pne " + slavePath_);
  termios t;
  if (::tcgetattr(slave_, &t) != 0) return fail("Kan ikke sette opp " + slavePath_);
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  if (::tcsetattr(slave_, TCSANOW, &t) != 0) return fail("Kan ikke sette opp " + slavePath_);

  struct stat st;
  // Stale means a link whose target lies under /dev/pts/ and no longer exists. A regular file, a
  // live terminal, or a link anywhere else is refused.
  if (::lstat(host.c_str(), &st) == 0) {
    // A link left by a killed run points at a terminal that is gone.
    std::string target = S_ISLNK(st.st_mode) ? LinkTarget(host) : std::string();
    struct stat targetStat;
    bool stale = target.starts_with("/dev/pts/") && ::stat(target.c_str(), &targetStat) != 0;
    if (!stale) {
      error = std::string(linkPath) + " finnes allerede";
      Close();
      return false;
    }
    ::unlink(host.c_str());
  }
  if (::symlink(slavePath_.c_str(), host.c_str()) != 0)
    return fail("Kan ikke lage lenken " + std::string(linkPath));
  linkHost_ = host;
  return true;
}

std::unique_ptr<SerialLine> PtyLink::MachineLine(std::string& error) {
  if (master_ < 0) {
    error = "Ingen pseudoterminal";
    return nullptr;
  }
  // The line owns its own descriptor, so either may be closed first.
  int fd = ::fcntl(master_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("Kan ikke bruke pseudoterminalen: ") + std::strerror(errno);
    return nullptr;
  }
  // The master is used as it is: settings applied to it would change the
  // PC's side of the terminal.
  return std::make_unique<TermiosLine>(fd);
}

bool PtyLink::WaitDrained(std::chrono::milliseconds timeout,
                          const std::atomic<bool>* cancel) const {
  if (slave_ < 0) return true;
  Clock::time_point deadline = Clock::now() + timeout;
  // Bytes may still be on their way into the queue: it must read empty a
  // few times running.
  int emptyRuns = 0;
  for (;;) {
    int waiting = 0;
    // FIONREAD on the slave counts the bytes the machine wrote that the PC has not yet read. If
    // the query fails, the queue is taken as drained.
    if (::ioctl(slave_, FIONREAD, &waiting) != 0) return true;
    emptyRuns = waiting == 0 ? emptyRuns + 1 : 0;
    // Three empty looks 10 ms apart are needed, so the queue must stay empty for about 20 ms.
    if (emptyRuns >= 3) return true;
    if (Clock::now() >= deadline || (cancel && cancel->load())) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::string PtyLink::Settings() const {
  termios t{};
  if (slave_ < 0 || ::tcgetattr(slave_, &t) != 0) return {};
  // The output speed is mapped back to a rate by testing each listed rate's constant. A speed
  // outside the list reports baud=0.
  speed_t speed = ::cfgetospeed(&t);
  int baud = 0;
  for (int b : {50,     75,     110,    134,    150,     200,     300,     600,    1200,
                1800,   2400,   4800,   9600,   19200,   38400,   57600,   115200, 230400,
                460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000}) {
    speed_t constant;
    if (TermiosLine::BaudConstant(b, constant) && constant == speed) baud = b;
  }
  tcflag_t size = t.c_cflag & CSIZE;
  // Any CSIZE value other than CS5, CS6 or CS7 reports as 8 bits.
  int bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
  return "baud=" + std::to_string(baud) + " bits=" + std::to_string(bits) + " parity=" + parity +
         " stop=" + ((t.c_cflag & CSTOPB) ? "2" : "1") +
         " ixon=" + ((t.c_iflag & IXON) ? "1" : "0") +
         " ixoff=" + ((t.c_iflag & IXOFF) ? "1" : "0") +
         " crtscts=" + ((t.c_cflag & CRTSCTS) ? "1" : "0");
}

}  // namespace tavo::sim
