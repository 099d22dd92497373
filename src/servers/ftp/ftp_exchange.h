#pragma once
// The FTP layer as channels use it: the uploads and the stores a channel
// that exchanges files with a networked machine asks for, in the shape of
// the channel services the engine hands every channel.

#include <string>

#include "channels/base/channel_services.h"

namespace tavo {

// Uploads with the client settings of section FTPClient.
bool FtpExchangeUpload(const ChannelServices::FtpUploadJob& job, std::string& error);

// Stores sourceHost for machine into targetDirHost as the machine's FTP
// uploads are stored: post-processed by its FtpFilNavn, or copied under
// fileName with its backups.
bool FtpExchangeStore(int machine, const std::string& sourceHost, const std::string& fileName,
                      const std::string& targetDirHost, std::string& storedName,
                      std::string& message);

// Fills the FTP services of services that are still empty.
void FillFtpServices(ChannelServices& services);

}  // namespace tavo
