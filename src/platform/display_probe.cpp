/*
 * Decides, without a window toolkit, whether the display named by DISPLAY, WAYLAND_DISPLAY and
 * QT_QPA_PLATFORM answers, by opening a socket connection to it and closing it at once.
 * DisplayReachable chooses by the Qt platform: one other than xcb or wayland* passes untested; the
 * Wayland socket is tried unless xcb was chosen; X goes through XServerAnswers, which turns a
 * display name into a local socket or a TCP port.
 */
#include "display_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tavo {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Connects to a local socket; abstract names start with '@'.
bool ConnectLocal(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The name must leave room in sun_path; the length passed excludes a terminating NUL, and for an
  // abstract name the '@' becomes the leading NUL.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path[0] == '@') addr.sun_path[0] = '\0';
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

// Connects over TCP, giving up after a second.
bool ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list) != 0) return false;
  bool ok = false;
  for (addrinfo* a = list; a && !ok; a = a->ai_next) {
    // Non-blocking so that each connect can be bounded by poll; each address tried can take up to
    // a second.
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      ok = true;
    } else if (errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int err = 0;
      socklen_t errLen = sizeof err;
      // SO_ERROR gives the outcome of the pending connect.
      ok = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) == 0 &&
           err == 0;
    }
    ::close(fd);
  }
  ::freeaddrinfo(list);
  return ok;
}

// An X display name: [host]:number[.screen].
bool XServerAnswers(const std::string& display) {
  // rfind keeps colons of the host, e.g. "::1:0" gives host "::1" and number "0".
  size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = display.substr(0, colon);
  std::string rest = display.substr(colon + 1);
  if (rest.starts_with(':')) return false;  // DECnet, long gone
  size_t dot = rest.find('.');
  std::string number = rest.substr(0, dot);
  // The number must be one to four digits; a screen after the dot is ignored, e.g. ":0.1" gives 0.
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
      number.size() > 4)
    return false;
  // "unix/:0" is treated as the local display 0.
  if (host.starts_with("unix/")) host.clear();
  if (host.empty() || host == "unix") {
    std::string path = "/tmp/.X11-unix/X" + number;
    // The abstract socket is tried first, then the file socket.
    return ConnectLocal("@" + path) || ConnectLocal(path);
  }
  return ConnectTcp(host, 6000 + std::atoi(number.c_str()));
}

}  // namespace

DisplayEnvironment DisplayEnvironmentFromProcess() {
  return {Env("DISPLAY"), Env("WAYLAND_DISPLAY"), Env("QT_QPA_PLATFORM"), Env("XDG_RUNTIME_DIR")};
}

bool DisplayNamed(const DisplayEnvironment& env) {
  return !env.display.empty() || !env.waylandDisplay.empty() || !env.qtPlatform.empty();
}

bool DisplayReachable(const DisplayEnvironment& env, std::string& reason) {
  reason.clear();
  // A platform of its own (offscreen, vnc, eglfs, ...) needs no display
  // server; xcb and wayland name one, checked below.
  std::string platform = env.qtPlatform.substr(0, env.qtPlatform.find(':'));
  bool x = platform == "xcb", wayland = platform.starts_with("wayland");
  if (!platform.empty() && !x && !wayland) return true;
  if (x && env.display.empty()) {
    reason = "QT_QPA_PLATFORM=xcb uten DISPLAY";
    return false;
  }
  if (wayland && env.waylandDisplay.empty()) {
    reason = "QT_QPA_PLATFORM=" + platform + " uten WAYLAND_DISPLAY";
    return false;
  }
  // A relative WAYLAND_DISPLAY is joined to XDG_RUNTIME_DIR; with that empty the path becomes "/"
  // plus the name.
  if (!env.waylandDisplay.empty() && !x) {
    std::string path = env.waylandDisplay[0] == '/' ? env.waylandDisplay
                                                    : env.runtimeDir + "/" + env.waylandDisplay;
    if (ConnectLocal(path)) return true;
    // Falls back to X only when no Wayland platform was chosen and DISPLAY is set.
    if (env.display.empty() || wayland) {
      reason = "Wayland-skjermen " + env.waylandDisplay + " svarer ikke";
      return false;
    }
  }
  // Nothing usable named: false with an empty reason.
  if (env.display.empty()) return false;
  if (XServerAnswers(env.display)) return true;
  reason = "skjermen DISPLAY=" + env.display + " svarer ikke";
  return false;
}

}  // namespace tavo
