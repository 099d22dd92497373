#pragma once
// Whether the display the environment names can be reached, without a
// toolkit: a window toolkit asked to open a display that is not there ends
// the process, so the program checks first and runs without a window.

#include <string>

namespace tavo {

struct DisplayEnvironment {
  std::string display;         // DISPLAY
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string qtPlatform;      // QT_QPA_PLATFORM
  std::string runtimeDir;      // XDG_RUNTIME_DIR
};

DisplayEnvironment DisplayEnvironmentFromProcess();

// Whether the environment names a display at all.
bool DisplayNamed(const DisplayEnvironment& env);

// Whether a named display answers: a Qt platform chosen by QT_QPA_PLATFORM
// that needs no display server (offscreen, vnc, ...) is taken as given; for
// any other, the Wayland socket or the X server's socket (local, or TCP port
// 6000 + n for "host:n") that the platform would use must accept a
// connection. When not, reason says which display did not answer.
bool DisplayReachable(const DisplayEnvironment& env, std::string& reason);

}  // namespace tavo
