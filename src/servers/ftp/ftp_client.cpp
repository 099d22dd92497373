/*
 * Reads the FTPClient settings and uploads one local file through libcurl's easy interface.
 * FtpUpload builds the ftp URL from host, port and escaped name, sets up active mode when passive
 * is off, streams the file through ReadChunk and turns a curl failure into a Norwegian error text.
 */
#include "servers/ftp/ftp_client.h"

#include <curl/curl.h>

#include <cstdio>
#include <mutex>

#include "core/config.h"
#include "core/host_fs.h"
#include "core/shared_routines.h"

namespace tavo {
namespace {

constexpr std::string_view kSection = "FTPClient";

// curl's read callback; a return of 0 marks the end of the upload.
size_t ReadChunk(char* buffer, size_t size, size_t count, void* file) {
  return std::fread(buffer, size, count, static_cast<std::FILE*>(file));
}

}  // namespace

FtpClientSettings FtpClientSettings::Read(bool passiveDefault) {
  FtpClientSettings s;
  s.passive = ReadIniBool(kSection, "Passiv", passiveDefault);
  // Passive is read with the Passiv value as its default, so Passive wins when both are set.
  s.passive = ReadIniBool(kSection, "Passive", s.passive);
  s.port = ReadIniInt(kSection, "Port", 21);
  s.dataPortMin = ReadIniInt(kSection, "DataPortMin", 0);
  s.dataPortMax = ReadIniInt(kSection, "DataPortMax", 0);
  s.externalIp = ReadIniString(kSection, "ExternalIP", "");
  return s;
}

bool FtpUpload(const FtpClientSettings& settings, const std::string& host, const std::string& user,
               const std::string& password, const std::string& localHost,
               const std::string& remoteName, std::string& error) {
  static std::once_flag once;
  // The global curl setup runs once per process, even with several threads uploading.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::FILE* file = HostFs::OpenFile(localHost, "rb");
  if (!file) {
    error = "Finner ikke filen " + localHost + ": " + LastErrorText();
    return false;
  }
  std::uint64_t size = 0;
  HostFs::FileSize(localHost, size);
  CURL* curl = curl_easy_init();
  if (!curl) {
    std::fclose(file);
    error = "FTP-klienten kunne ikke starte";
    return false;
  }
  // The remote name is URL-escaped so blanks and other reserved characters go into the path as
  // they are. A failed escape leaves the name empty.
  char* escaped = curl_easy_escape(curl, remoteName.c_str(), static_cast<int>(remoteName.size()));
  std::string url = "ftp://" + host;
  if (host.find(':') == std::string::npos) url += ":" + std::to_string(settings.port);
  url += "/" + std::string(escaped ? escaped : "");
  curl_free(escaped);
  std::string activePort;
  if (!settings.passive) {
    // "-" lets curl choose the local address; with a range it becomes "-:5000-5100", or the
    // external IP followed by ":5000-5100".
    activePort = settings.externalIp.empty() ? "-" : settings.externalIp;
    if (settings.dataPortMin > 0 && settings.dataPortMax >= settings.dataPortMin)
      activePort +=
          ":" + std::to_string(settings.dataPortMin) + "-" + std::to_string(settings.dataPortMax);
  }
  char message[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERNAME, user.c_str());
  curl_easy_setopt(curl, CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadChunk);
  curl_easy_setopt(curl, CURLOPT_READDATA, file);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  // No signals, so the timeouts work on a thread other than the main one.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.timeoutSeconds));
  // A transfer slower than one byte a second for timeoutSeconds is aborted as stalled.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.timeoutSeconds));
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  if (!activePort.empty()) curl_easy_setopt(curl, CURLOPT_FTPPORT, activePort.c_str());
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  std::fclose(file);
  if (rc != CURLE_OK) {
    // curl's own detailed text is used when it wrote one; otherwise the general text for the code.
    error = std::string("FTP-overf\xF8ring til ") + host +
            " feilet: " + (message[0] ? message : curl_easy_strerror(rc));
    return false;
  }
  return true;
}

}  // namespace tavo
