#pragma once
// Directory listings as FTP clients parse them: the DOS form (what a server
// reporting the WIN32 system type writes) and the UNIX form of "ls -l".

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo {

struct FtpListEntry {
  std::string name;
  bool directory = false;
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point time;
};

// One line without its line end. now decides whether the UNIX form shows the
// time of day (within six months) or the year.
std::string FtpDosLine(const FtpListEntry& e);
std::string FtpUnixLine(const FtpListEntry& e, std::chrono::system_clock::time_point now);
// "YYYYMMDDHHMMSS" in UTC, as MDTM replies.
std::string FtpMdtm(std::chrono::system_clock::time_point time);

}  // namespace tavo
