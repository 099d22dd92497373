#pragma once
// The client side: sending a file to a machine's own FTP server (forwarded
// uploads, the operator's and the terminals' sends). Runs on the calling
// thread and blocks until the transfer has ended; never call it on the UI
// thread.

#include <string>

namespace tavo {

struct FtpClientSettings {
  bool passive = true;
  int port = 21;
  int dataPortMin = 0, dataPortMax = 0;  // active mode: local port range (0: any)
  std::string externalIp;                // active mode: address announced in PORT
  int timeoutSeconds = 30;               // connecting, and a transfer that stalls

  // Section FTPClient; passiveDefault is the default of Passiv / Passive.
  static FtpClientSettings Read(bool passiveDefault);
};

// Stores the local file (host path) as remoteName in the root of host
// (a name or address, optionally with ":port") as user. False with a
// Norwegian error text.
bool FtpUpload(const FtpClientSettings& settings, const std::string& host, const std::string& user,
               const std::string& password, const std::string& localHost,
               const std::string& remoteName, std::string& error);

}  // namespace tavo
