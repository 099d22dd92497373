// tavo [FILE.ini] format PROGRAM: a program as a machine would receive it,
// with the machine's file format and its port's line ends, before the line
// code. Streams: the memory used does not grow with the program.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "channels/line/line_channel.h"
#include "channels/line/line_end_writer.h"
#include "command_args.h"
#include "commands.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "programs/file_format.h"

namespace tavo::app {
namespace {

// Usage text printed with every usage error and by --help.
constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] format PROGRAM [--machine N] [--out UT]\n"
    "\n"
    "Skriver PROGRAM slik maskin N (standard 1) ville fått det: konvertert med\n"
    "maskinens filformat (FilFormat) og med linjeslutt som maskinens port sender\n"
    "dem (EOB, TVCheck, TVTegn i portens seksjon), men før linjekoden (ISO/EIA).\n"
    "Systemprogrammer (SysExt) sendes binært og skrives uendret. Utdata går til\n"
    "standard ut, eller til UT med --out.\n";

// Size of each read and the output size at which buffered bytes are flushed, so buffers stay the
// same size however long the program is.
constexpr std::size_t kChunk = 64 * 1024;

// Converts the message from the system's encoding to UTF-8 and prints it with the "tavo: " prefix
// on standard error.
void Fail(const std::string& message) {
  std::fprintf(stderr, "tavo: %s\n", AnsiToUtf8(message).c_str());
}

// Must be called right after the failing call, before anything else can change errno.
std::string ErrnoText() {
  return std::strerror(errno);
}

// A temporary file of its own under $TMPDIR (else /tmp), removed when the
// object goes.
class TempFile {
 public:
  TempFile() = default;
  // path_ is set only after Create succeeded, so an object that never created a file deletes
  // nothing.
  ~TempFile() {
    if (!path_.empty()) HostFs::DeleteFile(path_);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Tries up to 100 names built from the stem, the process id and the attempt number, for example
  // /tmp/tavo-format-4242-0.TX. O_EXCL makes creation fail when the name exists, so another file
  // is never reused. EEXIST moves on to the next number, and any other error stops. TMPDIR counts
  // only when it is absolute. A trailing slash is dropped unless the directory is "/".
  bool Create(const std::string& stem) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = env && *env == '/' ? env : "/tmp";
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string path = dir + "/tavo-" + stem + "-" + std::to_string(::getpid()) + "-" +
                         std::to_string(attempt) + ".TX";
      int fd = HostFs::OpenFd(path, O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd >= 0) {
        ::close(fd);
        path_ = path;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Loops over partial writes and retries on EINTR. A zero-length write or any other error returns
// false.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Names the source program for open, read and line-length errors and the temporary file for create
// and write errors; any other error gets the generic message.
std::string ConversionError(FormatError error, const std::string& program,
                            const std::string& temp) {
  switch (error) {
    case FormatError::kOpenSource:
      return "Kan ikke \xE5pne " + program;
    case FormatError::kCreateTarget:
      return "Kan ikke opprette " + temp;
    case FormatError::kRead:
      return "Lesefeil i " + program;
    case FormatError::kLineTooLong:
      return "For lang linje i " + program;
    case FormatError::kWrite:
      return "Skrivefeil i " + temp;
    case FormatError::kSameFile:
    case FormatError::kNone:
      break;
  }
  return "Kan ikke konvertere " + program;
}

}  // namespace

// Parses the arguments and checks the input, converts the program through a temporary file when
// the machine's format needs it, and then streams the bytes through the port's line-end rule to
// standard output or --out. Returns 0 on success, 1 on a runtime error, and the ReadArgs or
// UsageError code for bad arguments.
int RunFormat(const std::string& programFile, const std::string& firstArg, const Args& args) {
  std::string outFile;
  int machine = 1;
  ValueOption outOption{"--out", [&outFile](const std::string& value) {
                          outFile = value;
                          // A non-empty return is the error message, so an empty --out value is
                          // rejected.
                          return outFile.empty() ? std::string("--out trenger et filnavn")
                                                 : std::string();
                        }};
  Args files;
  if (auto exitCode = ReadArgs(args,
                               {.usage = kUsage,
                                .unknown = "ukjent eller ufullstendig argument: ",
                                .maxPositional = 1,
                                .options = {MachineOption(machine), outOption}},
                               files))
    return *exitCode;
  if (files.empty()) return UsageError("PROGRAM mangler", kUsage);
  const std::string& file = files.front();
  // The configuration is read only after the arguments are accepted, so usage errors never need
  // the ini file.
  StartCommandConfiguration(programFile, firstArg);
  // A closed pipe on the output is reported as a write error, so the
  // temporary file is still removed.
  std::signal(SIGPIPE, SIG_IGN);

  // Host paths are compared so the output cannot be opened with O_TRUNC over the program it is
  // about to read.
  if (!outFile.empty() && HostFs::ToHost(outFile) == HostFs::ToHost(file)) {
    Fail("Kan ikke skrive over " + file + " med seg selv");
    return 1;
  }
  if (int probe = HostFs::OpenFd(file, O_RDONLY); probe < 0) {
    Fail("Kan ikke \xE5pne " + file + ": " + ErrnoText());
    return 1;
  } else {
    struct stat st;
    // A directory can be opened read-only, so fstat is what catches it, and it is reported as
    // EISDIR.
    bool directory = ::fstat(probe, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(probe);
    if (directory) {
      errno = EISDIR;
      Fail("Kan ikke \xE5pne " + file + ": " + ErrnoText());
      return 1;
    }
  }

  std::string section = MachineSection(machine);
  // A system program goes out as binary data: no format, no line-end change.
  std::string upperPath = AnsiUpper(file);
  std::size_t sys = Conf().sysExt.empty() ? std::string::npos : upperPath.find(Conf().sysExt);
  // Binary only when SysExt is set and found in the upper-cased path after position 0. With SysExt
  // ".SYS", "A.SYS" finds it at 1 and is binary, while a match at position 0 is not.
  bool binary = sys != std::string::npos && sys > 0;

  TempFile temp;
  std::string sendPath = file;
  FileFormat format = ReadFileFormat(section);
  // Only text programs with a non-standard format go through the temporary file; everything else
  // streams straight from the source.
  if (!binary && format != FileFormat::kStandard) {
    if (!temp.Create("format")) {
      Fail("Kan ikke opprette en midlertidig fil: " + ErrnoText());
      return 1;
    }
    FormatOptions options;
    options.startCode = ReadOkumaStartCode();
    options.mainDirectory = MachineDir(machine);
    options.ext = ReadIniUpper(section, "Ext", NcExt());
    FormatResult result = ConvertForSending(format, file, temp.Path(), options);
    if (!result.ok) {
      Fail(ConversionError(result.error, file, temp.Path()));
      return 1;
    }
    // The stream reads whichever path the conversion reports, not necessarily temp.Path().
    sendPath = result.sendPath;
  }

  LineEndSettings settings =
      ReadLineEndSettings(LineChannel::MachinePortName(MachineSection(machine), machine));
  // The port's EOB and TV settings are combined with the binary flag into the rule every byte goes
  // through.
  LineEndRule rule{settings.eob, binary, settings.tvCheck, settings.tvTegn};

  int in = HostFs::OpenFd(sendPath, O_RDONLY);
  if (in < 0) {
    Fail("Kan ikke \xE5pne " + sendPath + ": " + ErrnoText());
    return 1;
  }
  int out = STDOUT_FILENO;
  if (!outFile.empty()) {
    // A new or truncated file with mode 0644; without --out the bytes go to standard output.
    out = HostFs::OpenFd(outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) {
      Fail("Kan ikke opprette " + outFile + ": " + ErrnoText());
      ::close(in);
      return 1;
    }
  }

  LineEndWriter writer;
  std::vector<char> inBuf(kChunk);
  std::string outBuf;
  outBuf.reserve(2 * kChunk);
  // Collects every byte the writer emits; it never refuses one.
  auto sink = [&outBuf](unsigned char b) {
    outBuf.push_back(static_cast<char>(b));
    return true;
  };
  std::string error;
  bool pipeClosed = false;  // the reader stopped early (tavo format ... | head)
  // Remembers whether the failure was EPIPE, so a reader that stopped early ends with status 1 but
  // no message.
  auto writeFailed = [&] {
    pipeClosed = errno == EPIPE;
    error = "Skrivefeil: " + ErrnoText();
  };
  for (;;) {
    ssize_t n = ::read(in, inBuf.data(), inBuf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "Lesefeil i " + sendPath + ": " + ErrnoText();
      break;
    }
    if (n == 0) break;
    // The same writer object takes every chunk in order, so whatever it keeps between bytes spans
    // read boundaries.
    for (ssize_t i = 0; i < n; ++i)
      writer.Put(rule, static_cast<unsigned char>(inBuf[static_cast<size_t>(i)]), sink);
    // Flushed only once a full chunk has built up; what remains goes out after the loop.
    if (outBuf.size() >= kChunk) {
      if (!WriteAll(out, outBuf.data(), outBuf.size())) {
        writeFailed();
        break;
      }
      outBuf.clear();
    }
  }
  ::close(in);
  // The last flush is skipped when a read or write has already failed.
  if (error.empty() && !WriteAll(out, outBuf.data(), outBuf.size())) writeFailed();
  // Closing a file can report a delayed write error, which is checked only when nothing failed
  // before.
  if (out != STDOUT_FILENO && ::close(out) != 0 && error.empty()) writeFailed();
  if (!error.empty()) {
    if (!pipeClosed) Fail(error);
    return 1;
  }
  return 0;
}

}  // namespace tavo::app
