/*
 * Takes the text out of a tool-wear telegram, and appends lines to a per-machine CSV file under an
 * exclusive file lock.
 */
#include "tools/tool_wear_log.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/host_fs.h"

namespace tavo {

std::string ToolWearText(std::string_view telegram) {
  std::string text;
  // Telegrams of 7 characters or fewer give an empty text; for example, "1234567A B" gives "AB".
  if (telegram.size() > 7)
    for (char c : telegram.substr(7))
      if (c != ' ') text += c;
  return text;
}

bool AppendToolWear(std::string_view dirText, std::string_view logName, std::string_view line,
                    std::string& error) {
  std::string dir(dirText);
  // A backslash is added only when the directory text lacks a trailing separator; an empty
  // directory stays empty.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
  const std::string file = dir + std::string(logName) + ".CSV";
  std::string host;
  // The name is refused when it is empty, contains a path separator or colon, or when Confine does
  // not place the file within dir. host, set by Confine, is the path used from here on.
  if (logName.empty() || logName.find_first_of("\\/:") != std::string_view::npos ||
      !HostFs::Confine(file, {dir}, host)) {
    error = "Ugyldig loggnavn for verkt\xF8yslitasje: " + std::string(logName);
    return false;
  }
  HostFileLock lock;
  // Failing to get the lock is reported as a failure to open the file.
  if (!lock.Lock(host, HostFileLock::Mode::Exclusive, 15, std::chrono::milliseconds(200))) {
    error = "Kan ikke \xE5pne " + HostFs::ShownPath(host);
    return false;
  }
  std::string bytes(line);
  bytes += "\r\n";
  // Seeking to the end while the lock is held puts the line after anything another channel
  // appended before it.
  bool ok = ::lseek(lock.Fd(), 0, SEEK_END) >= 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(lock.Fd(), bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried, and a short write continues from where it stopped; a write
    // of 0 bytes counts as failure, so the loop cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  if (!ok) error = "Kan ikke skrive til " + HostFs::ShownPath(host);
  return ok;
}

}  // namespace tavo
