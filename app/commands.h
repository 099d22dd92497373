#pragma once
// The subcommands of the tavo program. Each takes the arguments after its
// own name and returns the process exit code: 0 done, 1 failed, 2 bad usage.

#include <memory>
#include <string>
#include <vector>

namespace tavo {
class JournalWriter;
}

namespace tavo::app {

using Args = std::vector<std::string>;

// tavo [FILE.ini] [--headless]
int RunServer(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] with a display: the same server with the operator window.
int RunWindow(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] config get|where ...
int RunConfig(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] name PROGRAM [--machine N] [--mode store|fetch|directory]
int RunName(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] format PROGRAM [--machine N] [--out FILE]
int RunFormat(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] tools show|table|import ...
int RunTools(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] chip read|write [--machine N] [--tool T]
int RunChip(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo [FILE.ini] diff A B [--toleranse X] [--med-nummer] [--med-kommentarer]
//   [--med-kode]; exit code 0 equal, 1 different, 2 failed.
int RunDiff(const std::string& programFile, const std::string& firstArg, const Args& args);
// tavo codes --from CODE --to CODE [IN [OUT]]
int RunCodes(const Args& args);
// tavo [FILE.ini] history [--machine N] [--program NAME] [--since DATE]
//   [--until DATE] [--json]
int RunHistory(const std::string& programFile, const std::string& firstArg, const Args& args);

// The transfer journal the server's channels and FTP server record into,
// started (its settings read from the configuration in force).
std::unique_ptr<JournalWriter> StartJournal();

// Resolves the configuration of a command (and says so when the ini file
// named on the command line does not exist). A read-only command (every one
// but the server) leaves the registry store as it finds it.
void StartCommandConfiguration(const std::string& programFile, const std::string& firstArg,
                               bool readOnly = true);

// Writes "tavo: " + message to standard error and returns 2.
int UsageError(const std::string& message, const char* usage);

}  // namespace tavo::app
