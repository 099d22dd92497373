/*
 * Creates a private PostgreSQL cluster for a test and removes it again. Start finds the server
 * programs with FindBinDir and makes a temporary directory, which goes to the postgres user when
 * running as root. It then runs initdb and starts the server with pg_ctl on a free loopback port.
 * Every program goes through Run, which prefixes runuser when asPostgresUser_ is set. Stop, also
 * called by the destructor, stops a running server and deletes the directory.
 */
#include "support/postgres_server.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "support/free_port.h"
#include "support/process.h"

namespace tavo::test {
namespace {

namespace fs = std::filesystem;

bool HasClusterPrograms(const fs::path& dir) {
  std::error_code ec;
  return fs::exists(dir / "initdb", ec) && fs::exists(dir / "pg_ctl", ec) &&
         fs::exists(dir / "postgres", ec);
}

}  // namespace

std::string PostgresServer::FindBinDir() {
  // The environment variable wins only when its directory holds all three programs; otherwise the
  // search falls through.
  if (const char* env = std::getenv("TAVO_PG_BIN"); env && HasClusterPrograms(env)) return env;
  std::error_code ec;
  std::vector<std::pair<int, fs::path>> versions;
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    fs::path bin = entry.path() / "bin";
    if (HasClusterPrograms(bin))
      versions.emplace_back(std::atoi(entry.path().filename().c_str()), bin);
  }
  // Pairs compare by version first, so with versions 14 and 16 installed, the bin directory of 16
  // is chosen.
  if (!versions.empty()) return std::max_element(versions.begin(), versions.end())->second;
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      fs::path pgCtl = fs::path(dir) / "pg_ctl";
      if (!fs::exists(pgCtl, ec)) continue;
      // canonical resolves symlinks, so a pg_ctl reached through a link leads to the directory
      // where the real binary sits, and that directory is then checked for all three programs.
      fs::path real = fs::canonical(pgCtl, ec);
      if (!ec && HasClusterPrograms(real.parent_path())) return real.parent_path();
    }
  }
  return {};
}

PostgresServer::~PostgresServer() {
  Stop();
}

bool PostgresServer::Run(const std::string& program, const std::vector<std::string>& args,
                         std::string& output) {
  std::string exe = bin_ + "/" + program;
  ProcessResult r;
  if (asPostgresUser_) {
    std::vector<std::string> all{"-u", "postgres", "--", exe};
    all.insert(all.end(), args.begin(), args.end());
    // runuser gets -u postgres -- followed by the program path and that program's own arguments.
    r = RunProcess("/usr/sbin/runuser", all, {}, {}, std::chrono::seconds(60));
  } else {
    r = RunProcess(exe, args, {}, {}, std::chrono::seconds(60));
  }
  // Standard output and standard error are joined, so a failure message carries both.
  output = r.out + r.err;
  return r.exitCode == 0;
}

bool PostgresServer::Start(std::string& error) {
  bin_ = FindBinDir();
  if (bin_.empty()) {
    error = "no PostgreSQL server programs (initdb, pg_ctl, postgres) found";
    return false;
  }
  dir_ = std::make_unique<TempDir>();
  if (geteuid() == 0) {
    // The server refuses to run as root: the cluster goes to "postgres".
    passwd* pw = getpwnam("postgres");
    if (!pw) {
      error = "running as root and there is no postgres user";
      return false;
    }
    if (access("/usr/sbin/runuser", X_OK) != 0) {
      error = "running as root and /usr/sbin/runuser is missing";
      return false;
    }
    if (chown(dir_->path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      error = "cannot hand the cluster directory to the postgres user";
      return false;
    }
    asPostgresUser_ = true;
  }
  data_ = *dir_ / "data";
  std::string out;
  // trust authentication lets local connections in without a password, and --no-sync skips
  // flushing the new cluster to disk.
  if (!Run("initdb",
           {"-D", data_, "-U", "postgres", "-A", "trust", "-E", "UTF8", "--locale=C", "--no-sync"},
           out)) {
    error = "initdb failed: " + out;
    return false;
  }
  // A port found free may be taken before the server binds it: try a few.
  for (int attempt = 0; attempt < 3 && !running_; ++attempt) {
    port_ = FreeLoopbackPort();
    std::string options =
        "-p " + std::to_string(port_) + " -k " + dir_->path() + " -c listen_addresses=127.0.0.1 -F";
    running_ = Run(
        "pg_ctl",
        {"-D", data_, "-l", *dir_ / "server.log", "-w", "-t", "30", "-o", options, "start"}, out);
  }
  if (!running_) {
    error = "pg_ctl start failed: " + out + dir_->Read("server.log");
    return false;
  }
  return true;
}

void PostgresServer::Stop() {
  if (running_) {
    std::string out;
    // Immediate mode stops without a clean shutdown, which is enough because the data directory is
    // deleted right after.
    Run("pg_ctl", {"-D", data_, "-m", "immediate", "-w", "stop"}, out);
    running_ = false;
  }
  // The directory goes even when the server never started, so a failed Start leaves nothing behind
  // once Stop runs.
  dir_.reset();
}

std::string PostgresServer::ConnectString() const {
  // Before a successful Start, port_ is 0 and so is the port in this string.
  return "postgresql://host=127.0.0.1 port=" + std::to_string(port_) +
         " dbname=postgres user=postgres";
}

}  // namespace tavo::test
