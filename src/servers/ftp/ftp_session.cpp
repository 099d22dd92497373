/*
 * Runs one FTP control connection, from the greeting to the disconnect, on its own thread. Run
 * reads lines with an idle timeout and passes each one to Dispatch, which looks the verb up in
 * kVerbs, enforces login and calls the handler; the handler's FtpReply is then sent back. PASS
 * ties the session to a machine and reads that machine's settings into ms_. After that, every path
 * argument goes through MapPath, which resolves it against cwd_ and confines it under ms_.root.
 * PASV, EPSV, PORT and EPRT prepare one data connection, which the next RETR, STOR, APPE, LIST or
 * NLST uses up through OpenData.
 */
#include "servers/ftp/ftp_session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <thread>

#include "core/host_fs.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "core/shared_routines.h"
#include "core/win1252.h"
#include "servers/ftp/ftp_backups.h"
#include "servers/ftp/ftp_listing.h"
#include "servers/net/client_addresses.h"
#include "servers/net/socket_io.h"

namespace tavo {
namespace {

using asio::ip::tcp;

constexpr const char* kPassword = "QXVMZ";

// Closes a file descriptor when it goes.
struct FdGuard {
  int fd;
  // A negative descriptor, from a failed open, is left alone.
  ~FdGuard() {
    if (fd >= 0) ::close(fd);
  }
};

// Moves n bytes waiting in a pipe into the file. When the file takes no
// splice, the rest is read out of the pipe and written, and splicing is
// switched off for the rest of the upload.
bool DrainPipe(int pipeIn, size_t n, AtomicFile& file, std::vector<char>& buf, bool& splicing) {
  // EINVAL means the file will not take a splice. The bytes already in the pipe stay there for the
  // read loop below. A result of 0, or any other error, is a failure.
  while (n > 0 && splicing) {
    ssize_t m = ::splice(pipeIn, nullptr, file.Fd(), nullptr, n, SPLICE_F_MOVE);
    if (m > 0) {
      n -= static_cast<size_t>(m);
    } else if (m < 0 && errno == EINTR) {
      continue;
    } else if (m < 0 && errno == EINVAL) {
      splicing = false;
    } else {
      return false;
    }
  }
  while (n > 0) {
    ssize_t m = ::read(pipeIn, buf.data(), std::min(n, buf.size()));
    if (m < 0 && errno == EINTR) continue;
    // A read that returns 0 before n bytes have come out means the pipe ran dry early, which
    // counts as a failure.
    if (m <= 0 || !file.Write(std::string_view(buf.data(), static_cast<size_t>(m)))) return false;
    n -= static_cast<size_t>(m);
  }
  return true;
}

bool ParseU64(std::string_view s, std::uint64_t& v) {
  // from_chars accepts digits only, with no sign or spaces. The whole view must be used up and
  // empty text is refused, so "12 " and "" both fail.
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size() && !s.empty();
}

// A client's text as the logs show it: control bytes as "?", and cut short.
std::string Shown(const std::string& text) {
  constexpr size_t kMax = 64;
  std::string out = text.substr(0, kMax);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  // For example, a 70-character name shows as its first 64 characters followed by "...".
  return text.size() > kMax ? out + "..." : out;
}

// Compares a password without giving away by its time how much of it
// matched.
bool SamePassword(std::string_view given, std::string_view expected) {
  // A difference in length alone decides the result, yet the loop still runs once per given byte.
  // i % expected.size() keeps the index in range when given is the longer one.
  unsigned diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < given.size(); ++i)
    diff |= static_cast<unsigned char>(given[i]) ^
            static_cast<unsigned char>(expected.empty() ? 0 : expected[i % expected.size()]);
  return diff == 0;
}

}  // namespace

// Every verb before TYPE works without a login. Aliases such as XPWD share a handler. The order of
// the table is also the order in which HELP lists the verbs.
const FtpSession::Verb FtpSession::kVerbs[] = {
    {"USER", false, &FtpSession::User}, {"PASS", false, &FtpSession::Pass},
    {"QUIT", false, &FtpSession::Quit}, {"NOOP", false, &FtpSession::Noop},
    {"SYST", false, &FtpSession::Syst}, {"FEAT", false, &FtpSession::Feat},
    {"OPTS", false, &FtpSession::Opts}, {"HELP", false, &FtpSession::Help},
    {"TYPE", true, &FtpSession::Type},  {"MODE", true, &FtpSession::Mode},
    {"STRU", true, &FtpSession::Stru},  {"ALLO", true, &FtpSession::Allo},
    {"PWD", true, &FtpSession::Pwd},    {"XPWD", true, &FtpSession::Pwd},
    {"CWD", true, &FtpSession::Cwd},    {"XCWD", true, &FtpSession::Cwd},
    {"CDUP", true, &FtpSession::Cdup},  {"XCUP", true, &FtpSession::Cdup},
    {"PASV", true, &FtpSession::Pasv},  {"EPSV", true, &FtpSession::Epsv},
    {"PORT", true, &FtpSession::Port},  {"EPRT", true, &FtpSession::Eprt},
    {"REST", true, &FtpSession::Rest},  {"RETR", true, &FtpSession::Retr},
    {"STOR", true, &FtpSession::Stor},  {"APPE", true, &FtpSession::Appe},
    {"LIST", true, &FtpSession::List},  {"NLST", true, &FtpSession::Nlst},
    {"SIZE", true, &FtpSession::Size},  {"MDTM", true, &FtpSession::Mdtm},
    {"DELE", true, &FtpSession::Dele},  {"RNFR", true, &FtpSession::Rnfr},
    {"RNTO", true, &FtpSession::Rnto},  {"MKD", true, &FtpSession::Mkd},
    {"XMKD", true, &FtpSession::Mkd},   {"RMD", true, &FtpSession::Rmd},
    {"XRMD", true, &FtpSession::Rmd},   {"ABOR", true, &FtpSession::Abor},
    {"SITE", true, &FtpSession::Site},  {"STAT", true, &FtpSession::Stat},
};

FtpSession::FtpSession(FtpContext& ctx, tcp::socket& socket)
    : ctx_(ctx), control_(socket), fd_(control_.native_handle()) {
  asio::error_code ec;
  // The control socket is non-blocking, and each read and write on fd_ is given a timeout and the
  // stop flag.
  control_.non_blocking(true, ec);
  peer_ = PlainAddress(control_.remote_endpoint(ec).address());
}

std::string FtpSession::PeerText() const {
  return peer_.to_string();
}

void FtpSession::SplitCommand(const std::string& line, std::string& verb, std::string& arg) {
  // The verb is upper-cased, while the argument is kept exactly as sent after the first space:
  // "retr a b.nc" gives RETR and "a b.nc". A line without a space gives an empty argument.
  size_t sp = line.find(' ');
  verb = AnsiUpper(line.substr(0, sp));
  arg = sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

bool FtpSession::Send(const FtpReply& reply) {
  return WriteAll(fd_, reply.Wire(), kDataTimeoutMs, *ctx_.stop);
}

bool FtpSession::Admitted() {
  // The client list is checked before the login guard. Either refusal sends 421 and returns false,
  // so Run ends without a greeting.
  if (!ClientAllowed(ctx_.settings.allowedClients, peer_)) {
    ctx_.log->Event(0, "Avvist: " + PeerText() + " er ikke blant Klienter", true);
    Send({421, "Service not available for this address."});
    return false;
  }
  if (ctx_.guard && ctx_.guard->Refused(PeerText())) {
    ctx_.log->Event(
        0, "Avvist: " + PeerText() + " er sperret etter for mange feilede p\xE5logginger", true);
    Send({421, "Too many failed logins from this address. Try again later."});
    return false;
  }
  return true;
}

void FtpSession::Run() {
  ctx_.log->Note(0, "Connect " + PeerText());
  if (!Admitted()) {
    ctx_.log->Note(0, "Disconnect " + PeerText());
    return;
  }
  Send({220, "RTavo FTP Server ready."});
  LineReader reader(kMaxLine);
  std::string line;
  while (!quit_) {
    // Other results, such as the peer closing or the stop flag being set, end the loop without a
    // reply.
    auto r = reader.Read(fd_, line, ctx_.settings.idleSeconds * 1000, *ctx_.stop);
    if (r == LineReader::Result::kTimeout) {
      Send({421, "Timeout - closing control connection."});
      break;
    }
    if (r == LineReader::Result::kTooLong) {
      Send({500, "Line too long."});
      break;
    }
    if (r != LineReader::Result::kLine) break;
    // A reply that cannot be sent ends the session.
    if (!Send(Dispatch(line))) break;
  }
  // machine_ stays 0 until a login succeeds, so a session that never logged in reports its
  // disconnect under row 0.
  ctx_.log->Note(machine_, "Disconnect " + PeerText());
}

FtpReply FtpSession::Dispatch(const std::string& line) {
  std::string verb, arg;
  SplitCommand(line, verb, arg);
  for (const Verb& v : kVerbs) {
    // An unknown verb never reaches the reset below, so it leaves a pending RNFR in place.
    if (verb != v.name) continue;
    if (v.needsLogin && !loggedIn_) return {530, "Please login with USER and PASS."};
    // A rename must follow its RNFR at once.
    if (verb != "RNTO") renameFrom_.reset();
    return (this->*v.handler)(arg);
  }
  return {500, "Syntax error, command unrecognized."};
}

bool FtpSession::MapPath(const std::string& arg, bool fileName, FtpPath& path, std::string& host,
                         FtpReply& refusal) {
  if (!cwd_.Resolve(arg, path)) {
    refusal = {553, "File name not allowed."};
    return false;
  }
  // For a file name, the last component is replaced by the machine's stored name for it, so the
  // name on disk can differ from the name the client sent. The root is never renamed this way.
  if (fileName && !path.IsRoot()) path = path.WithName(ms_.StoredName(path.Name()));
  // A name that does not resolve is answered 553. A path that cannot be confined under the root is
  // answered 550.
  if (!FtpConfine(path.PathText(ms_.root), ms_.root, host)) {
    refusal = {550, "Permission denied."};
    return false;
  }
  return true;
}

// Login and session.

FtpReply FtpSession::User(const std::string& arg) {
  // A new USER logs the session out until PASS succeeds. machine_, ms_ and cwd_ keep their earlier
  // values until then.
  user_ = arg;
  loggedIn_ = false;
  return {331, "Password required for " + arg + "."};
}

FtpReply FtpSession::Pass(const std::string& arg) {
  if (user_.empty()) return {503, "Login with USER first."};
  const std::string peer = PeerText();
  const std::string user = Shown(AnsiUpper(user_));
  // Machine 0 means the user name matches no machine. Such a login always fails, even with a right
  // password, because ok requires machine > 0.
  int machine = FtpMachineOfUser(user_, ctx_.names);
  // A refused address is not even asked for its password: a guess made
  // during the refusal learns nothing.
  if (ctx_.guard && !ctx_.guard->Begin(peer)) {
    ctx_.log->Show(machine, 2, "Login avvist: " + user + ", adressen er sperret");
    ctx_.log->Event(
        machine,
        "Avvist: " + peer + " er sperret etter for mange feilede p\xE5logginger (" + user + ")",
        true);
    // No End follows a refused Begin. quit_ makes Run close the connection once the 421 has gone
    // out.
    quit_ = true;
    return {421, "Too many failed logins from this address. Try again later."};
  }
  // A machine with a password of its own opens with that one alone, exactly
  // as written; the others with the common one (or any, with Passord off).
  const std::string own = machine > 0 ? FtpMachineSettings::OwnPassword(machine) : std::string();
  bool authenticated = !own.empty() ? SamePassword(arg, own)
                                    : AnsiUpper(arg) == kPassword || !ctx_.settings.checkPassword;
  bool ok = authenticated && machine > 0;
  // End is reached for every Begin that succeeded, whether the login succeeds or not, so the
  // pending count always returns to zero.
  bool locked = ctx_.guard && ctx_.guard->End(peer, ok);
  if (ok) {
    machine_ = machine;
    ms_ = FtpMachineSettings::Read(machine);
    if (!HostFs::DirectoryExists(ms_.root)) HostFs::ForceDirectories(ms_.root);
    // Every login starts at the machine root.
    cwd_ = FtpPath();
    loggedIn_ = true;
    Show(2, "Maskin p\xE5logget");
    ctx_.log->Event(machine, "Maskin p\xE5logget: " + user + " fra " + peer, false);
    return {230, "User logged in."};
  }
  // The password never reaches the grid or the logs.
  ctx_.log->Show(
      machine, 2,
      "Login feilet: " + user + (arg.empty() ? std::string(", passord mangler") : "/*****"));
  // The reason for the failure goes only to the event log; the client always gets the same 530.
  const char* why = machine == 0  ? "ukjent bruker"
                    : arg.empty() ? "passord mangler"
                                  : "feil passord";
  ctx_.log->Event(machine, "Login feilet: " + user + " fra " + peer + " (" + why + ")", true);
  if (locked) {
    // The lock time is shown in whole minutes, rounded down but never below 1. lockMs 90000 shows
    // as 1 min, and so does 30000.
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(
        std::chrono::milliseconds(ctx_.settings.lockMs));
    ctx_.log->Event(machine,
                    "Sperret: " + peer + " i " +
                        std::to_string(std::max<long>(1, minutes.count())) + " min etter " +
                        std::to_string(ctx_.settings.maxFailedLogins) + " feilede p\xE5logginger",
                    true);
  }
  // A wrong guess costs time.
  FailedLoginPause();
  return {530, "Login incorrect."};
}

void FtpSession::FailedLoginPause() {
  constexpr int kSliceMs = 50;
  // Sleeps in slices of 50 ms so that a server stop ends the pause early. For example,
  // loginDelayMs 120 sleeps 50, 50 and then 20.
  for (int waited = 0; waited < ctx_.settings.loginDelayMs && !ctx_.stop->load();
       waited += kSliceMs)
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min(kSliceMs, ctx_.settings.loginDelayMs - waited)));
}

FtpReply FtpSession::Quit(const std::string&) {
  quit_ = true;
  return {221, "Goodbye."};
}

FtpReply FtpSession::Noop(const std::string&) {
  return {200, "NOOP command successful."};
}

FtpReply FtpSession::Syst(const std::string&) {
  return {215, "WIN32"};
}

FtpReply FtpSession::Feat(const std::string&) {
  // These lines are sent indented between "211-Features:" and "211 End".
  return {211, "Features:", {"SIZE", "MDTM", "REST STREAM", "PASV", "EPSV", "EPRT"}};
}

FtpReply FtpSession::Opts(const std::string&) {
  return {501, "Option not supported."};
}

FtpReply FtpSession::Help(const std::string&) {
  FtpReply r{214, "The following commands are recognized:"};
  std::string row;
  // HELP lists every verb on one line, including those that need a login.
  for (const Verb& v : kVerbs)
    row += std::string(v.name) + " ";
  r.lines.push_back(row);
  return r;
}

FtpReply FtpSession::Type(const std::string& arg) {
  // ASCII and image transfers carry the same bytes: programs keep their
  // line ends exactly as stored.
  std::string t = AnsiUpper(arg);
  // The argument is compared after upper-casing, so "i" and "a n" are accepted, while "E" or "L 7"
  // get 504.
  if (t == "A" || t == "A N" || t == "I" || t == "L 8") return {200, "Type set to " + t + "."};
  return {504, "Type not supported."};
}

FtpReply FtpSession::Mode(const std::string& arg) {
  if (AnsiUpper(arg) == "S") return {200, "Mode set to S."};
  return {504, "Only stream mode is supported."};
}

FtpReply FtpSession::Stru(const std::string& arg) {
  if (AnsiUpper(arg) == "F") return {200, "Structure set to F."};
  return {504, "Only file structure is supported."};
}

FtpReply FtpSession::Allo(const std::string&) {
  return {202, "No storage allocation necessary."};
}

FtpReply FtpSession::Stat(const std::string&) {
  return {211, "RTavo FTP Server status: logged in as " + AnsiUpper(user_) + "."};
}

FtpReply FtpSession::Site(const std::string&) {
  return {500, "Invalid SITE command."};
}

FtpReply FtpSession::Abor(const std::string&) {
  return {226, "No transfer to abort."};
}

// Directories.

FtpReply FtpSession::Pwd(const std::string&) {
  return {257, "\"" + cwd_.Text() + "\" is current directory."};
}

FtpReply FtpSession::Cwd(const std::string& arg) {
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, false, p, host, refusal)) return refusal;
  // cwd_ changes only when the host directory exists. Cdup calls Cwd(".."), so CDUP at the root
  // stays at the root and still replies 250.
  if (!HostFs::DirectoryExists(host)) return {550, "Directory not found."};
  cwd_ = p;
  return {250, "Directory changed to " + cwd_.Text() + "."};
}

FtpReply FtpSession::Cdup(const std::string&) {
  return Cwd("..");
}

FtpReply FtpSession::Mkd(const std::string& arg) {
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, false, p, host, refusal)) return refusal;
  if (p.IsRoot()) return {550, "Directory exists."};
  const std::string quoted = "\"" + p.Text() + "\"";
  // With directory backups on, MKD on an existing directory takes a backup and replies 257.
  // Without them it is a 550.
  if (HostFs::DirectoryExists(host)) {
    if (ms_.backupDirs > 0 && ms_.makeDirBackup) {
      Show(2, "Tar backup av katalog " + p.Name());
      std::string error;
      if (!FtpDirectoryBackup(host, ms_.backupDirs, error)) {
        Show(2, "Backup av katalog " + host + " feilet");
        Show(3, error);
        return {550, "Directory backup failed."};
      }
      return {257, quoted + " backed up."};
    }
    return {550, "Directory exists."};
  }
  if (!HostFs::ForceDirectories(host)) {
    Show(2, "Kunne ikke opprette katalog " + host);
    Show(3, LastErrorText());
    return {550, "Cannot create directory."};
  }
  Show(2, "Opprettet katalog " + p.Name());
  return {257, quoted + " created."};
}

FtpReply FtpSession::Rmd(const std::string& arg) {
  FtpPath p;
  std::string host, rootHost;
  FtpReply refusal;
  if (!MapPath(arg, false, p, host, refusal)) return refusal;
  // The confined host path of the root is compared too, so a path that reaches the root some other
  // way is also refused. A root that cannot be confined is refused as well.
  if (p.IsRoot() || !FtpConfine(ms_.root, ms_.root, rootHost) || host == rootHost)
    return {550, "Cannot remove the root directory."};
  if (!HostFs::RemoveDirectory(host)) {
    Show(2, "Kunne ikke slette katalog " + host);
    Show(3, LastErrorText());
    return {550, "Cannot remove directory."};
  }
  Show(2, "Slettet katalog " + p.Name());
  return {250, "Directory removed."};
}

// Data connections.

FtpReply FtpSession::PassiveOpen(bool extended) {
  // Each PASV, EPSV, PORT or EPRT drops any earlier setup, so only the latest one is used.
  passive_.reset();
  active_.reset();
  asio::error_code ec;
  tcp::endpoint local = control_.local_endpoint(ec);
  if (ec) return {425, "Cannot open data connection."};
  asio::ip::address address = PlainAddress(local.address());
  // A 227 reply can carry only an IPv4 address, so PASV on an IPv6 control connection gets 522.
  if (!extended && !address.is_v4()) return {522, "Use EPSV."};
  int lo = ctx_.settings.pasvPortMin, hi = ctx_.settings.pasvPortMax;
  // A missing or invalid range becomes a single bind to port 0, and the system picks the port. A
  // range of 50000..50010 is tried port by port until one binds.
  if (lo <= 0 || hi < lo || hi > 65535) lo = hi = 0;
  auto acceptor = std::make_unique<tcp::acceptor>(control_.get_executor());
  tcp::endpoint ep(local.address(), 0);
  acceptor->open(ep.protocol(), ec);
  if (ec) return {425, "Cannot open data connection."};
  bool bound = false;
  for (int port = lo; port <= hi && !bound; ++port) {
    ep.port(static_cast<unsigned short>(port));
    acceptor->bind(ep, ec);
    bound = !ec;
  }
  if (!bound) return {425, "No free port for a data connection."};
  acceptor->listen(1, ec);
  acceptor->non_blocking(true, ec);
  unsigned port = acceptor->local_endpoint(ec).port();
  passive_ = std::move(acceptor);
  if (extended) return {229, "Entering Extended Passive Mode (|||" + std::to_string(port) + "|)"};
  // A configured routerIp replaces the local address in the 227 reply and in the log line. EPSV
  // replies carry only the port.
  std::string shown = ctx_.settings.routerIp.empty() ? address.to_string() : ctx_.settings.routerIp;
  ctx_.log->Note(machine_, "PASVReply, " + shown + ":" + std::to_string(port));
  std::replace(shown.begin(), shown.end(), '.', ',');
  // The port is split into a high byte and a low byte: 50001 gives 195,81, since 195 * 256 + 81 =
  // 50001.
  return {227, "Entering Passive Mode (" + shown + "," + std::to_string(port / 256) + "," +
                   std::to_string(port % 256) + ")."};
}

FtpReply FtpSession::Pasv(const std::string&) {
  return PassiveOpen(false);
}

FtpReply FtpSession::Epsv(const std::string& arg) {
  if (AnsiUpper(arg) == "ALL") return {200, "EPSV ALL ok."};
  return PassiveOpen(true);
}

FtpReply FtpSession::ActiveTarget(const asio::ip::address& address, unsigned port) {
  // Data goes only to the client itself, never to a third host or to a
  // privileged port (no bounces).
  if (PlainAddress(address) != peer_ || port < 1024 || port > 65535)
    return {500, "Illegal PORT command."};
  passive_.reset();
  active_ = tcp::endpoint(PlainAddress(address), static_cast<unsigned short>(port));
  return {200, "PORT command successful."};
}

FtpReply FtpSession::Port(const std::string& arg) {
  unsigned v[6];
  size_t start = 0;
  for (int i = 0; i < 6; ++i) {
    size_t end = i < 5 ? arg.find(',', start) : arg.size();
    std::uint64_t n = 0;
    if (end == std::string::npos ||
        !ParseU64(std::string_view(arg).substr(start, end - start), n) || n > 255)
      return {501, "Syntax error in parameters."};
    v[i] = static_cast<unsigned>(n);
    start = end + 1;
  }
  asio::ip::address_v4::bytes_type b{
      static_cast<unsigned char>(v[0]), static_cast<unsigned char>(v[1]),
      static_cast<unsigned char>(v[2]), static_cast<unsigned char>(v[3])};
  return ActiveTarget(asio::ip::make_address_v4(b), v[4] * 256 + v[5]);
}

FtpReply FtpSession::Eprt(const std::string& arg) {
  // The first character is the delimiter for three fields, as in "|2|::1|50001|". "|1|a|1|" is the
  // shortest possible form, at seven characters.
  if (arg.size() < 7) return {501, "Syntax error in parameters."};
  char d = arg[0];
  std::vector<std::string> f;
  size_t start = 1;
  for (int i = 0; i < 3; ++i) {
    size_t end = arg.find(d, start);
    if (end == std::string::npos) return {501, "Syntax error in parameters."};
    f.push_back(arg.substr(start, end - start));
    start = end + 1;
  }
  asio::error_code ec;
  asio::ip::address a = asio::ip::make_address(f[1], ec);
  std::uint64_t port = 0;
  if (ec || !ParseU64(f[2], port) || (f[0] != "1" && f[0] != "2"))
    return {522, "Network protocol not supported, use (1,2)"};
  return ActiveTarget(a, static_cast<unsigned>(port));
}

bool FtpSession::OpenData(tcp::socket& data, FtpReply& refusal) {
  asio::error_code ec;
  if (passive_) {
    // The acceptor is moved out of passive_, so each passive setup serves a single connection and
    // closes when this function returns.
    auto acceptor = std::move(passive_);
    // One 30-second deadline covers the whole wait, including the connections from other addresses
    // that are rejected along the way.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      data = acceptor->accept(ec);
      if (!ec) {
        // Only the client that asked may connect.
        if (PlainAddress(data.remote_endpoint(ec).address()) == peer_ && !ec) break;
        data.close(ec);
        continue;
      }
      // The acceptor is non-blocking, so would_block means nobody has connected yet; the code then
      // polls for the time that is left.
      if (ec != asio::error::would_block && ec != asio::error::try_again) {
        refusal = {425, "Cannot open data connection."};
        return false;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      end - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0 ||
          WaitFd(acceptor->native_handle(), POLLIN, left, *ctx_.stop) != WaitResult::kReady) {
        refusal = {425, "Cannot open data connection."};
        return false;
      }
    }
  } else if (active_) {
    tcp::endpoint ep = *active_;
    active_.reset();
    data.open(ep.protocol(), ec);
    data.non_blocking(true, ec);
    data.connect(ep, ec);
    // A non-blocking connect that is still in progress is given 30 seconds to become writable, and
    // SO_ERROR then tells whether it succeeded.
    if (ec == asio::error::in_progress || ec == asio::error::would_block) {
      int err = 0;
      socklen_t len = sizeof err;
      if (WaitFd(data.native_handle(), POLLOUT, 30000, *ctx_.stop) != WaitResult::kReady ||
          ::getsockopt(data.native_handle(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        refusal = {425, "Cannot open data connection."};
        return false;
      }
    } else if (ec) {
      refusal = {425, "Cannot open data connection."};
      return false;
    }
  } else {
    refusal = {425, "Use PORT or PASV first."};
    return false;
  }
  // Transfers block in the kernel (the fastest way through loopback and
  // sendfile) but never for longer than a second at a time, so a stop or a
  // stalled peer is seen.
  data.non_blocking(false, ec);
  // With these one-second timeouts, sendfile and recv return EAGAIN after each idle second, and
  // the callers count those seconds with KeepWaiting.
  timeval tv{1, 0};
  ::setsockopt(data.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  ::setsockopt(data.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return true;
}

bool FtpSession::KeepWaiting(int& waitedMs) {
  // Each call counts one idle second, and the callers reset waitedMs to 0 whenever data moves. A
  // transfer therefore fails once kDataTimeoutMs passes with no progress.
  waitedMs += 1000;
  return waitedMs < kDataTimeoutMs && !ctx_.stop->load();
}

bool FtpSession::ControlClosed() {
  // A client that dies in the middle of an upload closes its data and its
  // control connection together; a data connection that ended while the
  // control connection is gone is a broken upload, not a complete one.
  pollfd p{fd_, static_cast<short>(POLLIN | POLLRDHUP), 0};
  // No event within 50 ms means the control connection is still open.
  if (::poll(&p, 1, 50) <= 0) return false;
  if (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) return true;
  char c;
  // A readable socket whose peek returns 0 bytes has been closed by the peer. Pending command
  // bytes mean it is still open.
  return ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Transfers.

void FtpSession::BeginTransfer() {
  // Cleared so that the journal text of this transfer carries nothing over from an earlier one.
  rowStatus_.clear();
  rowMessage_.clear();
  transferStart_ = std::chrono::steady_clock::now();
}

void FtpSession::RecordTransfer(TransferDirection direction, TransferResult result,
                                const std::string& program, std::uint64_t size,
                                const std::string& sha256) {
  if (!ctx_.journal) return;
  TransferRecord r;
  r.time = std::chrono::system_clock::now();
  r.machine = machine_;
  // A row outside names leaves the machine name empty.
  if (machine_ > 0 && static_cast<size_t>(machine_) < ctx_.names.size())
    r.machineName = ctx_.names[static_cast<size_t>(machine_)];
  r.direction = direction;
  r.protocol = "FTP";
  r.program = program;
  r.size = size;
  r.sha256 = sha256;
  r.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - transferStart_)
                     .count();
  r.result = result;
  // A status "Lagring feilet" with a message "x" gives "Lagring feilet: x". When either is empty,
  // the other stands alone.
  r.text = rowStatus_.empty() || rowMessage_.empty() ? rowStatus_ + rowMessage_
                                                     : rowStatus_ + ": " + rowMessage_;
  ctx_.journal->Record(std::move(r));
}

FtpReply FtpSession::Rest(const std::string& arg) {
  std::uint64_t n = 0;
  if (!ParseU64(arg, n)) return {501, "Syntax error in parameters."};
  // The offset applies only to the next RETR or store, each of which takes it and resets it to 0.
  // APPE takes it too but ignores it.
  rest_ = n;
  return {350, "Restarting at " + arg + "."};
}

FtpReply FtpSession::Retr(const std::string& arg) {
  std::uint64_t offset = std::exchange(rest_, 0);
  BeginTransfer();
  constexpr auto kOut = TransferDirection::kOut;
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) {
    RecordTransfer(kOut, TransferResult::kRefused, Shown(arg));
    return refusal;
  }
  Show(1, p.Name());
  Show(2, "Henter fil");
  int fd = HostFs::OpenFd(host, O_RDONLY);
  FdGuard guard{fd};
  std::uint64_t size = 0;
  if (fd < 0 || !HostFs::FileExists(host) || !HostFs::FileSize(host, size)) {
    Show(2, "Henting feilet");
    Show(3, "Finner ikke " + p.Text());
    RecordTransfer(kOut, TransferResult::kRefused, HostFs::ShownPath(host));
    return {550, "File not found."};
  }
  // An offset equal to the size is allowed; it sends nothing and still replies 226.
  if (offset > size) {
    RecordTransfer(kOut, TransferResult::kRefused, HostFs::ShownPath(host));
    return {554, "Restart position beyond the end of the file."};
  }
  // The journal keeps the whole file that was fetched, as it lay; hashed
  // once the data has gone (the data itself leaves without passing through
  // this process).
  auto record = [&](TransferResult result) {
    // The hash always covers the whole file from byte 0, whatever the REST offset. The recorded
    // size is the number of bytes hashed, or 0 when hashing failed.
    if (!ctx_.journal) return;
    std::string digest;
    std::uint64_t hashed = 0;
    if (!Sha256OfFd(fd, 0, digest, hashed)) digest.clear();
    RecordTransfer(kOut, result, HostFs::ShownPath(host), digest.empty() ? 0 : hashed, digest);
  };
  // 150 goes out before the data connection is opened. When OpenData fails, the client gets a
  // second reply, the 425.
  Send({150, "Opening data connection for " + p.Name() + "."});
  tcp::socket data(control_.get_executor());
  if (!OpenData(data, refusal)) {
    Show(2, "Henting feilet");
    record(TransferResult::kCut);
    return refusal;
  }
  const int dfd = data.native_handle();
  bool ok = true;
  std::uint64_t sent = 0;
  if (ms_.cutChars.empty()) {
    off_t pos = static_cast<off_t>(offset);
    int waited = 0;
    while (ok && static_cast<std::uint64_t>(pos) < size) {
      // The kernel advances pos, in steps of up to 16 MiB per call, so the file's own offset is
      // never used on this path.
      ssize_t n = ::sendfile(dfd, fd, &pos, 1 << 24);
      if (n > 0) {
        waited = 0;
        continue;
      }
      if (n == 0) break;  // the file got shorter
      if (errno == EINTR) continue;
      ok = (errno == EAGAIN || errno == EWOULDBLOCK) && KeepWaiting(waited);
    }
    // sent excludes the restart offset.
    sent = static_cast<std::uint64_t>(pos) - offset;
  } else {
    // From a cut character up to and including the line end after it,
    // nothing of a line goes out.
    ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    std::vector<char> in(1 << 16);
    std::string out;
    bool cutting = false, sawEnd = false;
    for (;;) {
      ssize_t n = ::read(fd, in.data(), in.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // End of file is success, and a read error is failure.
        ok = n == 0;
        break;
      }
      out.clear();
      for (ssize_t i = 0; i < n; ++i) {
        char c = in[static_cast<size_t>(i)];
        bool lineEnd = c == '\r' || c == '\n';
        if (cutting) {
          if (lineEnd) {
            sawEnd = true;
            continue;
          }
          if (!sawEnd) continue;
          cutting = sawEnd = false;
        }
        if (ms_.cutChars.find(c) != std::string::npos) {
          cutting = true;
          continue;
        }
        out += c;
      }
      if (!WriteAll(dfd, out, kDataTimeoutMs, *ctx_.stop)) {
        ok = false;
        break;
      }
      sent += out.size();
    }
  }
  asio::error_code ec;
  // Shutting down the send side signals end of file to the client, which is how stream mode marks
  // that a transfer is complete.
  data.shutdown(tcp::socket::shutdown_send, ec);
  data.close(ec);
  if (!ok) {
    Show(2, "Henting feilet");
    Show(3, "Overf\xF8ringen ble brutt");
    record(TransferResult::kCut);
    return {426, "Connection closed; transfer aborted."};
  }
  Show(2, "Fil hentet");
  Show(4, std::to_string(sent));
  record(TransferResult::kFetched);
  return {226, "Transfer complete."};
}

FtpReply FtpSession::Stor(const std::string& arg) {
  return Store(arg, false);
}

FtpReply FtpSession::Appe(const std::string& arg) {
  return Store(arg, true);
}

FtpReply FtpSession::Store(const std::string& arg, bool append) {
  std::uint64_t offset = std::exchange(rest_, 0);
  BeginTransfer();
  constexpr auto kIn = TransferDirection::kIn;
  // A user "machine:target" sends its uploads on to the machine's own FTP
  // server as the user target; the machine's directory is not touched.
  const size_t colon = user_.find(':');
  const bool forward = colon != std::string::npos;
  // Forwarding with no FtpServer set is refused before any path is looked at.
  if (forward && ms_.ftpServer.empty()) {
    Show(2, "Videresending, FtpServer mangler");
    RecordTransfer(kIn, TransferResult::kRefused, Shown(arg));
    return {550, "Forwarding target not configured."};
  }
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) {
    RecordTransfer(kIn, TransferResult::kRefused, Shown(arg));
    return refusal;
  }
  // The root and existing directories cannot be stored to.
  if (p.IsRoot() || HostFs::DirectoryExists(host)) {
    RecordTransfer(kIn, TransferResult::kRefused, HostFs::ShownPath(host));
    return {553, "Not a plain file name."};
  }
  const std::string shownHost = HostFs::ShownPath(host);
  Show(1, p.Name());
  Show(2, forward ? "Videresending av fil" : "Lagrer fil");

  // Where the bytes go: over the program itself, or into the temporary
  // directory when the upload is post-processed or forwarded.
  std::string target = host;
  const bool post = forward || ms_.PostProcessing();
  if (post) {
    std::string dir = HostFs::ToHost(ctx_.settings.tempDir + ms_.section);
    if (!HostFs::DirectoryExists(dir)) HostFs::ForceDirectories(dir);
    // The serial is shared by every session. Together with the process id it gives concurrent
    // uploads of the same name distinct temporary files, such as "4711-7-P1.NC".
    static std::atomic<std::uint64_t> serial{0};
    target =
        dir + "/" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-" + p.Name();
    // Post-processed and forwarded uploads always start empty, ignoring REST and APPE.
    offset = 0;
    append = false;
  }
  // A resumed or appended upload starts from what the file holds; the new
  // version replaces the old one only once it is complete.
  std::uint64_t existing = 0;
  bool hasOld = HostFs::FileSize(host, existing) && HostFs::FileExists(host);
  // APPE over a 1000-byte file keeps 1000 bytes. REST 400 before STOR keeps 400. REST 5000 over a
  // 1000-byte file keeps 1000. With no old file, nothing is kept.
  std::uint64_t keep = append ? existing : std::min(offset, hasOld ? existing : 0);
  // The new version collects here. It takes the target name only on Commit, either directly or
  // through the program store, and Abort discards it.
  AtomicFile file;
  if (!file.Open(target)) {
    Show(2, "Lagring feilet");
    Show(3, LastErrorText());
    RecordTransfer(kIn, TransferResult::kRefused, shownHost);
    return {550, "Cannot create file."};
  }
  if (keep > 0) {
    int in = HostFs::OpenFd(host, O_RDONLY);
    FdGuard guard{in};
    std::vector<char> buf(1 << 16);
    std::uint64_t left = keep;
    while (left > 0 && in >= 0) {
      ssize_t n =
          ::read(in, buf.data(), static_cast<size_t>(std::min<std::uint64_t>(left, buf.size())));
      if (n <= 0 || !file.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) break;
      left -= static_cast<std::uint64_t>(n);
    }
    // Failing to copy the kept bytes answers 550 before the data connection is opened.
    if (left > 0 || in < 0) {
      Show(2, "Lagring feilet");
      Show(3, LastErrorText());
      RecordTransfer(kIn, TransferResult::kRefused, shownHost);
      return {550, "Cannot read the existing file."};
    }
  }
  Send({150, "Opening data connection for " + p.Name() + "."});
  tcp::socket data(control_.get_executor());
  if (!OpenData(data, refusal)) {
    Show(2, "Lagring feilet");
    RecordTransfer(kIn, TransferResult::kCut, shownHost);
    return refusal;
  }
  const int dfd = data.native_handle();
  std::vector<char> buf(1 << 18);
  std::uint64_t received = 0;
  bool ok = true, complete = false;
  int waited = 0;
  // The file must be on disk before it replaces the program. Writing back
  // what has arrived while the rest is still coming leaves little for the
  // final sync, instead of a whole large upload's worth of dirty pages.
  constexpr std::uint64_t kWritebackStep = 8u << 20;
  std::uint64_t writtenBack = 0;
  // The bytes go from the socket through a pipe into the file without
  // passing through this process; where the kernel cannot do that for the
  // file (or no pipe is to be had) they are read into the buffer instead.
  int pipeFds[2] = {-1, -1};
  bool splicing = ::pipe2(pipeFds, O_CLOEXEC) == 0;
  FdGuard pipeIn{pipeFds[0]}, pipeOut{pipeFds[1]};
  // Asks for a 1 MiB pipe to match the splice size. If the request fails, each splice simply moves
  // less.
  if (splicing) ::fcntl(pipeOut.fd, F_SETPIPE_SZ, 1 << 20);
  while (ok) {
    ssize_t n = splicing ? ::splice(dfd, nullptr, pipeOut.fd, nullptr, 1 << 20, SPLICE_F_MOVE)
                         : ::recv(dfd, buf.data(), buf.size(), 0);
    // A socket that takes no splice switches the rest of the upload to recv.
    if (n < 0 && splicing && errno == EINVAL) {
      splicing = false;
      continue;
    }
    if (n > 0) {
      ok = splicing ? DrainPipe(pipeIn.fd, static_cast<size_t>(n), file, buf, splicing)
                    : file.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
      received += static_cast<std::uint64_t>(n);
      waited = 0;
      if (ok && received - writtenBack >= kWritebackStep) {
        ::sync_file_range(file.Fd(), static_cast<off_t>(keep + writtenBack),
                          static_cast<off_t>(received - writtenBack), SYNC_FILE_RANGE_WRITE);
        writtenBack = received;
      }
      continue;
    }
    // An orderly close of the data connection is the only way a transfer completes.
    if (n == 0) {
      complete = true;
      break;
    }
    if (errno == EINTR) continue;
    ok = (errno == EAGAIN || errno == EWOULDBLOCK) && KeepWaiting(waited);
  }
  asio::error_code ec;
  data.close(ec);
  // A complete transfer whose control connection is gone still counts as broken. The file is
  // aborted, so the old program stays.
  if (!complete || ControlClosed()) {
    file.Abort();
    Show(2, "Lagring feilet");
    Show(3, "Overf\xF8ringen ble brutt - " + p.Name() + " er uendret");
    RecordTransfer(kIn, TransferResult::kCut, shownHost, keep + received);
    return {426, "Connection closed; transfer aborted."};
  }
  if (!ok) {
    file.Abort();
    Show(2, "Lagring feilet");
    Show(3, LastErrorText());
    RecordTransfer(kIn, TransferResult::kCut, shownHost, keep + received);
    return {452, "Cannot write the file."};
  }
  // The new version as it will lie, for the journal: hashed from the
  // temporary file before it takes the name (the bytes came in without
  // passing through this process).
  std::string digest;
  std::uint64_t stored = 0;
  // The new version is hashed only when a journal exists. Without a hash, keep + received stands
  // in as the size.
  if (ctx_.journal && !Sha256OfFd(file.Fd(), 0, digest, stored)) digest.clear();
  auto record = [&](TransferResult result) {
    RecordTransfer(kIn, result, shownHost, digest.empty() ? keep + received : stored, digest);
  };
  // The temporary file is committed under its temporary name and then queued. The 226 means the
  // file was received, not that it was processed.
  if (post) {
    if (!file.Commit()) {
      Show(2, forward ? "Videresending feilet" : "Lagring feilet");
      Show(3, LastErrorText());
      record(TransferResult::kCut);
      return {452, "Cannot write the file."};
    }
    FtpPostEntry e;
    e.machine = machine_;
    e.type = forward ? "FORWARD" : ms_.postType;
    e.tempFile = target;
    e.fileName = p.Name();
    // For forwarding, the directory is the user name after its colon: "M1:/prog" gives "/prog".
    // Otherwise it is the host directory of the target.
    e.directory = forward ? user_.substr(colon + 1) : host.substr(0, host.rfind('/'));
    ctx_.queue->Add(std::move(e));
    Show(2, forward ? "Venter p\xE5 ettersending" : "Venter p\xE5 etterbehandling");
    record(TransferResult::kUploaded);
    return {226, "Transfer complete."};
  }
  // The program store puts the new version in place, as FtpExchangeStore does for channel stores.
  if (!FtpProgramStore(ms_, host).Commit(file)) {
    Show(2, "Lagring feilet");
    Show(3, LastErrorText());
    record(TransferResult::kCut);
    return {452, "Cannot store the file."};
  }
  // The counter lives in the shared context, so it counts the programs stored by every session.
  int count = ++ctx_.stored;
  Show(2, append && hasOld ? std::string("Lagret fil utvidet")
                           : "Fil lagret - " + std::to_string(count));
  Show(4, std::to_string(keep + received));
  record(TransferResult::kUploaded);
  return {226, "Transfer complete."};
}

FtpReply FtpSession::List(const std::string& arg) {
  return Listing(arg, false);
}

FtpReply FtpSession::Nlst(const std::string& arg) {
  return Listing(arg, true);
}

FtpReply FtpSession::Listing(const std::string& arg, bool namesOnly) {
  // Options ("-la") are dropped; a wildcard in the last component is a mask.
  std::string path;
  size_t pos = 0;
  while (pos < arg.size()) {
    size_t end = arg.find(' ', pos);
    if (end == std::string::npos) end = arg.size();
    std::string word = arg.substr(pos, end - pos);
    // Options are skipped. The first other word starts the path, which runs to the end, spaces
    // included: "-la my dir" gives "my dir".
    if (!word.empty() && word[0] != '-') path = arg.substr(pos);
    if (!path.empty()) break;
    pos = end + 1;
  }
  std::string mask = "*";
  if (path.find_first_of("*?") != std::string::npos) {
    size_t slash = path.find_last_of("/\\");
    mask = slash == std::string::npos ? path : path.substr(slash + 1);
    path = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    if (mask.find_first_of("/\\") != std::string::npos) return {553, "File name not allowed."};
    for (unsigned char c : mask)
      if (c < 32 || c == 127) return {553, "File name not allowed."};
  }
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(path, false, p, host, refusal)) return refusal;
  std::vector<FtpListEntry> entries;
  auto entry = [&](const std::string& name, const std::string& full) {
    FtpListEntry e;
    e.directory = HostFs::DirectoryExists(full);
    // Directories appear only with listSubdirs on. Files appear only when ms_.Listed accepts them,
    // and they are shown under ShownName.
    if (e.directory ? !ms_.listSubdirs : !ms_.Listed(name)) return;
    e.name = e.directory ? name : ms_.ShownName(name);
    if (!e.directory) HostFs::FileSize(full, e.size);
    HostFs::FileTime(full, e.time);
    entries.push_back(std::move(e));
  };
  if (HostFs::DirectoryExists(host)) {
    std::vector<std::string> names;
    HostFs::FindFiles(host + "/" + mask, names, false);
    for (const std::string& n : names)
      if (!n.empty() && n[0] != '.') entry(n, host + "/" + n);
  } else if (HostFs::FileExists(host)) {
    entry(p.Name(), host);
  } else if (!path.empty()) {
    return {550, "Directory not found."};
  }
  Send({150, "Opening data connection for directory list."});
  tcp::socket data(control_.get_executor());
  if (!OpenData(data, refusal)) return refusal;
  std::string out;
  const auto now = std::chrono::system_clock::now();
  for (const FtpListEntry& e : entries) {
    if (namesOnly)
      out += e.name;
    else
      out += ctx_.settings.dirFormat == FtpDirFormat::kUnix ? FtpUnixLine(e, now) : FtpDosLine(e);
    out += "\r\n";
  }
  // The whole listing is built in memory and sent in one go.
  bool ok = WriteAll(data.native_handle(), out, kDataTimeoutMs, *ctx_.stop);
  asio::error_code ec;
  data.shutdown(tcp::socket::shutdown_send, ec);
  data.close(ec);
  // The log line and the count are written even when sending failed.
  ctx_.log->Note(machine_, "Katalog listet (" + host + "/" + mask + ")");
  Show(4, std::to_string(entries.size()));
  if (!ok) return {426, "Connection closed; transfer aborted."};
  return {226, "Transfer complete."};
}

// Files.

FtpReply FtpSession::Size(const std::string& arg) {
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) return refusal;
  std::uint64_t size = 0;
  // SIZE reports the bytes on disk. With cut characters set, RETR may send fewer.
  if (!HostFs::FileExists(host) || !HostFs::FileSize(host, size)) return {550, "File not found."};
  return {213, std::to_string(size)};
}

FtpReply FtpSession::Mdtm(const std::string& arg) {
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) return refusal;
  std::chrono::system_clock::time_point t;
  if (!HostFs::FileExists(host) || !HostFs::FileTime(host, t)) return {550, "File not found."};
  return {213, FtpMdtm(t)};
}

FtpReply FtpSession::Dele(const std::string& arg) {
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) return refusal;
  // The name is checked before the permission, so a bad name gets its own refusal first.
  if (!ms_.mayDelete) {
    Show(2, "Ikke lov \xE5 slette " + p.Text());
    return {550, "Delete not allowed."};
  }
  if (!HostFs::FileExists(host)) return {550, "File not found."};
  Show(1, p.Name());
  Show(2, "Sletter fil");
  // When backups apply, the file is moved away by Retire. If that fails, it is deleted instead.
  if (FtpBackupApplies(ms_, host) && FtpProgramStore(ms_, host).Retire(host)) {
    Show(2, "Fil slettet (flyttet)");
  } else if (HostFs::DeleteFile(host)) {
    Show(2, "Fil slettet");
  } else {
    Show(2, "Kunne ikke slette " + p.Text());
    Show(3, LastErrorText());
    return {550, "Cannot delete the file."};
  }
  return {250, "File deleted."};
}

FtpReply FtpSession::Rnfr(const std::string& arg) {
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) return refusal;
  if (p.IsRoot() || !HostFs::Exists(host)) return {550, "File not found."};
  // The host path is kept for RNTO. Dispatch clears it when any other verb comes in between.
  renameFrom_ = host;
  renameFromName_ = p.Text();
  return {350, "File exists, ready for destination name."};
}

FtpReply FtpSession::Rnto(const std::string& arg) {
  if (!renameFrom_) return {503, "Bad sequence of commands."};
  // The pending rename is used up even when RNTO fails, so a retry needs a new RNFR.
  std::string from = *std::exchange(renameFrom_, std::nullopt);
  FtpPath p;
  std::string host;
  FtpReply refusal;
  if (!MapPath(arg, true, p, host, refusal)) return refusal;
  if (p.IsRoot()) return {553, "File name not allowed."};
  // A program that the rename replaces goes to the backups once the renamed
  // file has its name.
  if (!FtpProgramStore(ms_, host).MoveIn(from)) {
    Show(2, "Kunne ikke rename " + renameFromName_ + " til " + p.Text());
    Show(3, LastErrorText());
    return {550, "Rename failed."};
  }
  Show(2, "Renamet " + renameFromName_ + " til " + p.Text());
  return {250, "Rename successful."};
}

}  // namespace tavo
