// A display is used for the window only when it answers.

#include "platform/display_probe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tavo {
namespace {

// A listening local socket at path, closed with the object.
class Listener {
 public:
  explicit Listener(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is copied with one byte to spare; addr{} zeroed it, so the path stays terminated
    // even if cut.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // ok_ stays false if socket, bind or listen fails, and the test asserts on it before relying
    // on a live socket.
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
          ::listen(fd_, 4) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

// As the cases use it, DisplayEnvironment holds DISPLAY, the Wayland display name, the Qt
// platform, and the directory where a relative Wayland name is looked up.
TEST(DisplayProbe, OnlyADisplayThatAnswersIsReachable) {
  test::TempDir dir;
  Listener wayland(dir / "wayland-7");
  ASSERT_TRUE(wayland.ok());
  // Only the "wayland-7" listener is live; "wayland-8" and X display 9876 have nothing behind
  // them. A live Wayland socket outweighs a dead X unless the platform is xcb. A Wayland platform
  // needs its socket, and offscreen needs no display at all.
  struct Case {
    const char* what;
    DisplayEnvironment env;
    bool named, reachable;
    const char* reason;  // part of the reason when not reachable
  } cases[] = {
      {"nothing set", {}, false, false, ""},
      {"Qt platform chosen", {"", "", "offscreen", ""}, true, true, ""},
      {"Wayland socket listening", {"", "wayland-7", "", dir.path()}, true, true, ""},
      {"Wayland socket by path", {"", dir / "wayland-7", "", ""}, true, true, ""},
      {"Wayland socket gone", {"", "wayland-8", "", dir.path()}, true, false, "wayland-8"},
      {"X server gone", {":9876", "", "", ""}, true, false, "DISPLAY=:9876"},
      {"X server gone, screen given", {"unix:9876.0", "", "", ""}, true, false, ":9876.0"},
      {"X server on a closed TCP port", {"127.0.0.1:9876", "", "", ""}, true, false, "9876"},
      {"not a display name", {"nonsense", "", "", ""}, true, false, "nonsense"},
      {"dead Wayland, dead X", {":9876", "wayland-8", "", dir.path()}, true, false, ":9876"},
      {"dead X, live Wayland", {":9876", "wayland-7", "", dir.path()}, true, true, ""},
      // A platform that names its display server is held to it.
      {"xcb with a dead X", {":9876", "wayland-7", "xcb", dir.path()}, true, false, ":9876"},
      {"xcb without DISPLAY", {"", "", "xcb", ""}, true, false, "xcb"},
      {"wayland platform, live socket", {"", "wayland-7", "wayland", dir.path()}, true, true, ""},
      {"wayland platform, dead socket",
       {":9876", "wayland-8", "wayland-egl", dir.path()},
       true,
       false,
       "wayland-8"},
      {"wayland platform without socket", {":0", "", "wayland", ""}, true, false, "wayland"},
      {"offscreen with a dead X", {":9876", "", "offscreen", ""}, true, true, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayNamed(c.env), c.named) << c.what;
    std::string reason;
    EXPECT_EQ(DisplayReachable(c.env, reason), c.reachable) << c.what;
    // reason is checked only for a named but unreachable display, and only for containing the part
    // that identifies what failed.
    if (!c.reachable && c.named) {
      EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
    }
  }
}

}  // namespace
}  // namespace tavo
