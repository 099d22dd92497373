#pragma once
// The settings a terminal may not rewrite with SKRIV or MASKIN-SKRIV unless
// [TcpServer] TillatStier=True: keys that name a directory or a file, a
// device, a program or page to open, or an address or port, and keys that
// hold a password. Whole sections go with them where every key there is of
// that kind or guards a server (the FTP server's and client's, the command
// server's own, the database connection): a terminal that could turn its own
// checks off, or point a machine's directory elsewhere, could then read any
// file the service may read.

#include <string_view>

namespace tavo {

// Whether the key (or its section) is protected. Letter case, and the
// blanks that reading the ini file ignores around a name, make no
// difference.
bool ProtectedIniKey(std::string_view section, std::string_view key);

}  // namespace tavo
