#pragma once
// A throw-away PostgreSQL cluster for tests: initdb into a temporary
// directory, a server on a free loopback port (trust authentication,
// superuser "postgres", no fsync), stopped and removed when the object goes.
// Run as root, the cluster belongs to the "postgres" system user.

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tavo::test {

class PostgresServer {
 public:
  PostgresServer() = default;
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The directory holding initdb, pg_ctl and postgres: $TAVO_PG_BIN, the
  // newest /usr/lib/postgresql/<version>/bin, or the one pg_ctl on PATH
  // lives in. Empty when there is none.
  static std::string FindBinDir();

  // Creates and starts the cluster; false with the reason on failure.
  bool Start(std::string& error);
  void Stop();

  int port() const { return port_; }
  // SOCI connect string for database "postgres" as user "postgres".
  std::string ConnectString() const;

 private:
  // Runs one of the cluster programs as the cluster's owner.
  bool Run(const std::string& program, const std::vector<std::string>& args, std::string& output);

  std::string bin_;
  std::unique_ptr<TempDir> dir_;
  std::string data_;
  bool asPostgresUser_ = false;
  bool running_ = false;
  int port_ = 0;
};

}  // namespace tavo::test
