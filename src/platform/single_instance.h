#pragma once
// One running copy of the program per user: the first copy holds a lock on a
// file in the run directory and listens on a local socket beside it; a second
// start finds the lock taken, asks the first copy through the socket to come
// to the front, and ends.
//
// Run directory: $TAVO_RUN_DIR, else the installed service's run directory
// /run/tavo when this user may write there (so a copy started by hand meets
// the service's lock), else $XDG_RUNTIME_DIR/tavo, else /tmp/tavo-<uid>.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace tavo {

class SingleInstance {
 public:
  explicit SingleInstance(std::string name = "Rul-Tavo");
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Returns true when this copy should carry on (no other copy is running).
  // Otherwise returns false after asking the running copy to raise itself.
  // onRaise runs on a listener thread whenever a later start asks for it.
  bool Acquire(std::function<void()> onRaise);

  static constexpr const char* kServiceRunDir = "/run/tavo";
  static std::string RunDir(const std::string& serviceRunDir = kServiceRunDir);

 private:
  void Listen();

  std::string name_;
  int lockFd_ = -1;
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  std::function<void()> onRaise_;
  std::thread listener_;
};

}  // namespace tavo
