#pragma once
// tavo-sim ftp: plays a networked control's own FTP server, the peer of
// tavo's FTP client (forwarded uploads, sends from terminals).

#include <atomic>
#include <string>
#include <vector>

namespace tavo::sim {

// args: the words after "ftp". Serves until cancel is set; the exit code.
int RunFtpControl(const std::vector<std::string>& args, const std::atomic<bool>& cancel);

}  // namespace tavo::sim
