#pragma once
// A networked machine served through exchange directories, without a line
// of its own. Every pass the channel looks for files in the incoming
// exchange directory (UtvKatalog2): in FTP mode it uploads each to the
// machine's own FTP server, in file mode (a protocol name with "FIL") it
// stores each into the machine's second directory (Katalog2), through the
// machine's post-processing when it has one. A send request copies the
// program named in the file-name cell into the outgoing exchange directory
// (UtvKatalog), where the machine fetches it; the channel clears its own
// copies away again when they are old and when it stops.

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "protocols/directory/directory_channel.h"

namespace tavo {

class ExchangeDirectoryChannel : public DirectoryChannel {
 public:
  // Files younger than this are still being written and wait a pass.
  static constexpr std::chrono::seconds kSettleTime{2};
  // The channel's own copies in the outgoing directory are removed when older.
  static constexpr std::chrono::minutes kCopyLifetime{10};

  ExchangeDirectoryChannel(int machine, ChannelLinks links, std::string section = {});

  bool FileMode() const { return fileMode_; }
  const std::string& FtpHost() const { return host_; }
  const std::string& FtpUser() const { return user_; }
  const std::string& OutgoingDirectory() const { return outDir_; }
  const std::string& IncomingDirectory() const { return inDir_; }
  // The host used when neither FtpServer nor Server is set: this computer's
  // own FTP server, on the port it listens to.
  static std::string DefaultHost();

 protected:
  void Started() override;
  bool Send() override;
  bool Look() override;
  void Tidy(bool all) override;

 private:
  // Picks up the requests of the window and the command server.
  bool CopyToOutgoing();
  // One look at the incoming directory; true when files were handled.
  bool TakeIncoming();
  void UploadFiles(const std::vector<std::string>& names);
  void StoreFiles(const std::vector<std::string>& names);
  // Deletes this channel's copies in the outgoing directory that are older
  // than kCopyLifetime (all of them when all is set).
  void RemoveOwnCopies(bool all);
  // Whether the incoming directory may be emptied: never the machine's own
  // program directories.
  bool IncomingAllowed(std::string& why) const;
  // Gives the journal's note the size and SHA-256 of the file (path text).
  void NoteFileOf(const std::string& path);

  bool fileMode_ = false;
  std::string outDir_, inDir_;
  std::string host_, user_;
  bool incomingAllowed_ = true;
  std::string incomingRefusal_;
  // Upper-cased names this channel copied into the outgoing directory.
  std::map<std::string, std::chrono::system_clock::time_point> copies_;
};

}  // namespace tavo
