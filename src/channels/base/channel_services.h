#pragma once
// What a channel uses beyond its models: who answers its boxes, its clock,
// the transfer journal, and the hooks the tool layer fills. The engine gives every channel one set
// through its links, and a test builds its own. A service left empty falls
// back to the process's default (SetOperator, SetClock), which plain
// functions and the one-off commands that build no engine use.

#include <functional>
#include <string>

#include "core/clock.h"
#include "core/operator.h"
#include "core/transfer_journal.h"
#include "programs/tool_protocol.h"
#include "tools/read_back.h"
#include "tools/tool_table.h"

namespace tavo {

struct ChannelServices {
  Operator* op = nullptr;
  Clock* clock = nullptr;
  // Where every transfer that ends is recorded; none when empty.
  TransferJournal* journal = nullptr;
  // Writes a tool table for a machine's tool protocol from its registers.
  using ToolTableWriter = std::function<ToolTableResult(const ToolTableJob& job)>;
  ToolTableWriter toolTableWriter;
  // Merges received tool data (a table a machine sent) into its register.
  using ToolDataMerger = std::function<ReadBackResult(const ReadBackJob& job)>;
  ToolDataMerger toolDataMerger;

  // The FTP layer, for channels that exchange files with networked machines.
  // Uploads a local file (host path) as remoteName into the root of host
  // (optionally "host:port") as user; passiveDefault is the default of the
  // client's passive mode. False with a Norwegian error text.
  struct FtpUploadJob {
    std::string host, user, password, localHost, remoteName;
    bool passiveDefault = false;
  };
  using FtpUploader = std::function<bool(const FtpUploadJob& job, std::string& error)>;
  FtpUploader ftpUpload;
  // Stores a file that arrived for machine (sourceHost, a host path) into
  // targetDirHost the way the machine's FTP uploads are stored: by its
  // post-processing (FtpFilNavn) when it has one, otherwise as a copy under
  // fileName with the machine's backups. storedName gets the name it took,
  // message a remark for the row on success or the reason of a failure.
  // The source is left where it is.
  using FtpFileStore = std::function<bool(
      int machine, const std::string& sourceHost, const std::string& fileName,
      const std::string& targetDirHost, std::string& storedName, std::string& message)>;
  FtpFileStore ftpStore;

  // Hears every line a channel writes to its event log (the line as
  // written, with its time), on the channel's thread; must not block. May be
  // empty.
  using EventLineSink = std::function<void(int machine, const std::string& line)>;
  EventLineSink eventLine;
};

}  // namespace tavo
