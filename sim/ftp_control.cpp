/*
 * Parses the words after "ftp" into a directory, user, host, port and run time, then points the
 * process-wide configuration at a temporary ini file that makes that directory the only machine's.
 * It runs an FtpServer until cancel is set or the time has passed. The port the server reports is
 * printed alone on stdout, so a caller can read it and connect. Messages go to stderr, and the ini
 * directory is removed before returning, on success and on failure alike.
 */
#include "sim/ftp_control.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/config.h"
#include "core/win1252.h"
#include "servers/ftp/ftp_server.h"

namespace tavo::sim {

namespace {

// Text in the program is Windows-1252, so it is converted to UTF-8 before it reaches the terminal.
void Say(const std::string& text) {
  std::fprintf(stderr, "tavo-sim: %s\n", AnsiToUtf8(text).c_str());
}

}  // namespace

int RunFtpControl(const std::vector<std::string>& args, const std::atomic<bool>& cancel) {
  std::string dir, user = "CNC", host = "127.0.0.1";
  int port = 0;
  double seconds = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every option takes a value, so an option given as the last word is a usage error (exit code
    // 2).
    if (i + 1 >= args.size()) {
      Say("Mangler verdi etter " + a);
      return 2;
    }
    const std::string& v = args[++i];
    if (a == "--dir") {
      dir = v;
    } else if (a == "--user") {
      user = AnsiUpper(v);
    } else if (a == "--host") {
      host = v;
    } else if (a == "--port") {
      // atoi gives 0 for text that is not a number, the same as leaving --port out.
      port = std::atoi(v.c_str());
    } else if (a == "--seconds") {
      seconds = std::atof(v.c_str());
    } else {
      Say("Ukjent valg: " + a);
      return 2;
    }
  }
  if (dir.empty()) {
    Say("ftp trenger --dir KATALOG");
    return 2;
  }
  std::error_code ec;
  // Errors are collected in ec and not checked. Making the path absolute keeps the ini's Katalog
  // entry valid whatever the server's working directory is.
  std::filesystem::create_directories(dir, ec);
  dir = std::filesystem::absolute(dir, ec).string();
  // The server reads its machine's settings from an ini file: one of its
  // own, beside nothing of tavo's.
  std::string iniDir = std::filesystem::temp_directory_path(ec).string() + "/tavo-sim-ftp-" +
                       std::to_string(::getpid());
  // The process id in the directory name keeps simultaneous runs from sharing an ini file.
  std::filesystem::create_directories(iniDir, ec);
  std::string ini = iniDir + "/Tavo.ini";
  {
    std::ofstream out(ini, std::ios::binary);
    // The inner block closes the stream, so the file is complete on disk before SetConf points the
    // configuration at it.
    out << "[Program]\r\nMaskiner=1\r\n[Maskin1]\r\nKatalog=" << dir
        << "/\r\nFTPExt=.*\r\n[FTPServer]\r\nPassord=False\r\n";
  }
  Configuration conf;
  conf.iniFileName = ini;
  SetConf(conf);

  FtpServerSettings s;
  s.host = host;
  s.port = port;
  s.checkPassword = false;
  // Of the server's messages, only those for column 2 are printed.
  FtpServer server(s, {"", user}, [](int, int column, const std::string& text) {
    if (column == 2) Say(text);
  });
  std::string error;
  int code = 0;
  if (!server.Start(error)) {
    Say(error);
    code = 1;
  } else {
    std::printf("%u\n", server.Port());
    std::fflush(stdout);
    Say("FTP-kontrollen svarer p\xE5 " + host + ":" + std::to_string(server.Port()) + " som " +
        user + " (" + dir + ")");
    // With seconds at 0 or below, the end time is not used and the loop below waits for cancel
    // alone, checking it every 50 ms.
    auto end = std::chrono::steady_clock::now() +
               std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    while (!cancel.load() && (seconds <= 0 || std::chrono::steady_clock::now() < end))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.Stop();
  }
  std::filesystem::remove_all(iniDir, ec);
  return code;
}

}  // namespace tavo::sim
