/*
 * Connects the FTP layer to the engine's channel service hooks. FtpExchangeUpload reads the client
 * settings for each job and passes the job on to FtpUpload. FtpExchangeStore stores a file for a
 * machine in one of two ways: it hands the file to FtpPostQueue::Process, which fills in
 * storedName and message, or it copies the file into the target directory through the program
 * store. FillFtpServices installs either function only into a slot that is still empty, so a hook
 * set earlier stays in place.
 */
#include "servers/ftp/ftp_exchange.h"

#include "core/shared_routines.h"
#include "servers/ftp/ftp_backups.h"
#include "servers/ftp/ftp_client.h"
#include "servers/ftp/ftp_settings.h"
#include "servers/ftp/post_queue.h"

namespace tavo {

bool FtpExchangeUpload(const ChannelServices::FtpUploadJob& job, std::string& error) {
  return FtpUpload(FtpClientSettings::Read(job.passiveDefault), job.host, job.user, job.password,
                   job.localHost, job.remoteName, error);
}

bool FtpExchangeStore(int machine, const std::string& sourceHost, const std::string& fileName,
                      const std::string& targetDirHost, std::string& storedName,
                      std::string& message) {
  FtpMachineSettings ms = FtpMachineSettings::Read(machine);
  message.clear();
  if (ms.PostProcessing()) {
    FtpPostEntry entry;
    entry.machine = machine;
    entry.type = ms.postType;
    entry.tempFile = sourceHost;
    entry.fileName = fileName;
    entry.directory = targetDirHost;
    return FtpPostQueue::Process(entry, storedName, message);
  }
  // Without post-processing the stored name is the file name as given. A failed copy leaves the
  // system's last error plus the full target path in message.
  storedName = fileName;
  std::string target = targetDirHost + "/" + storedName;
  if (FtpProgramStore(ms, target).CommitCopy(sourceHost)) return true;
  message = LastErrorText() + " (" + target + ")";
  return false;
}

void FillFtpServices(ChannelServices& services) {
  if (!services.ftpUpload) services.ftpUpload = FtpExchangeUpload;
  if (!services.ftpStore) services.ftpStore = FtpExchangeStore;
}

}  // namespace tavo
