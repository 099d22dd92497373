/*
 * Talks to Okuma controls on the tape-reader protocol. Each send first puts out a name header
 * built by OkumaHeader from settings read once in the constructor, then the inherited send
 * follows. Each reception peeks at the first byte: ESC starts a printout that PrintControlOutput
 * saves to a temporary file, anything else goes to the inherited reception. OkumaHeaderName picks
 * the name by send kind, shortens and prefixes program names, and gives every name a .MIN
 * extension.
 */
#include "protocols/tape/okuma.h"

#include <cstdio>

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "core/pascal_string.h"
#include "core/path_text.h"
#include "core/win1252.h"
#include "protocols/protocol_settings.h"

namespace tavo {
namespace {

constexpr unsigned char kEsc = 0x1B;
constexpr unsigned char kFormFeed = 0x0C;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

std::string OkumaHeaderName(const OkumaHeaderSettings& s, OkumaSendKind kind,
                            const std::string& fileNameField) {
  std::string name;
  switch (kind) {
    case OkumaSendKind::kTool:
      name = "TOOL";
      break;
    case OkumaSendKind::kListing:
      name = "DIR";
      break;
    case OkumaSendKind::kAcknowledgement:
      name = "OK";
      break;
    case OkumaSendKind::kErrorAcknowledgement:
      name = "FEIL";
      break;
    case OkumaSendKind::kProgram: {
      // With names off, a program gets an empty name and so no "$" and no .MIN. The fixed kinds
      // keep their names whatever the setting.
      if (!s.withName) return {};
      name = AnsiUpper(fileNameField);
      // Only the part after the last backslash is kept.
      if (size_t slash = name.rfind('\\'); slash != std::string::npos) name.erase(0, slash + 1);
      // A name starting with a digit gets the prefix: 1234.MIN becomes P1234.MIN with prefix P.
      if (!name.empty() && IsDigit(name[0])) name = s.prefix + name;
      if (name.empty()) name = "A.MIN";
      // An OkumaNavn below 1 counts as 1.
      const size_t maxBase = static_cast<size_t>(std::max(1, s.maxBase));
      size_t dot = ExtPos(name);  // 1-based, 0 without an extension
      if (dot == 0) {
        if (name.size() > maxBase) name.resize(maxBase);
      } else if (dot > maxBase + 1) {
        // Only the base is shortened, and the extension stays. With maxBase 4, PROGRAM.NC has its
        // dot at 8, above 5, so three characters from index 4 go and PROG.NC is left.
        name.erase(maxBase, dot - 1 - maxBase);
      }
      break;
    }
  }
  // The control reads only .MIN programs: the machine's extension becomes
  // MIN, and a name without one gets it.
  const std::string ext = AnsiUpper(s.ext);
  if (!ext.empty() && ext != ".MIN") {
    // The match is cut after its first character and MIN appended: with the extension .NC, P1.NC
    // gives position 3 and becomes P1.MIN.
    if (size_t at = Pos(ext, name); at > 0) name = name.substr(0, at) + "MIN";
  }
  // A name still without an extension gets one: TOOL becomes TOOL.MIN.
  if (ExtPos(name) == 0) name += ".MIN";
  return name;
}

std::string OkumaHeader(const OkumaHeaderSettings& s, OkumaSendKind kind,
                        const std::string& fileNameField) {
  std::string name = OkumaHeaderName(s, kind, fileNameField);
  std::string header = name.empty() ? std::string() : "$" + name;
  // With FeedHoles above 0, three NULs go before the header and nothing after it. Otherwise
  // NullSpace puts three NULs after it, or else four blanks follow: "$P1.MIN" plus four blanks.
  if (s.feedHoles > 0)
    header = std::string(3, '\0') + header;
  else if (s.nullSpace)
    header += std::string(3, '\0');
  else
    header += "    ";
  return header;
}

OkumaTapeChannel::OkumaTapeChannel(int machine, ChannelLinks links, std::string section)
    : TapeReaderChannel(machine, std::move(links), std::move(section)) {
  // FeedHoles counts the NULs before the name header here, apart from the
  // standard protocol's leader.
  const SectionSettings set = ctx_.Settings().Within(OkumaSettings());
  header_.withName = set.Bool("FilNavnUt");
  // NullSpace defaults to on when the end code is one NUL.
  header_.nullSpace = set.Bool("NullSpace", endCode_ == std::string(1, '\0'));
  header_.maxBase = set.Int("OkumaNavn");
  header_.prefix = set.Upper("Prefiks");
  // A prefix that does not start with a letter from A to Z is replaced by P.
  if (header_.prefix.empty() || header_.prefix[0] < 'A' || header_.prefix[0] > 'Z')
    header_.prefix = "P";
  header_.feedHoles = set.Int("FeedHoles");
  header_.ext = ctx_.Extension();
  // Okuma programs carry comments in which the end code may stand, and
  // their name may come in the leader.
  commentTracking_ = true;
  leaderName_ = true;
}

ReceptionReply OkumaTapeChannel::Receive() {
  ReceptionReply reply;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Okuma kommuniserer");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  ComPort& port = MachinePort();
  unsigned char b;
  if (!ports_.ReadChar(port, false, b)) return reply;
  // The byte is pushed back, so the printout and the inherited reception both start from it, ESC
  // included.
  ports_.PushBack(port, b);
  if (b == kEsc)
    PrintControlOutput();
  else
    reply = TapeReaderChannel::Receive();
  return reply;
}

void OkumaTapeChannel::PrintControlOutput() {
  ComPort& port = MachinePort();
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Skriver ut");
  const std::string path = files_.TempPrefix() + kPrintoutName;
  // The file is opened for writing, so each printout replaces the last.
  std::FILE* out = HostFs::OpenFile(path, "wb");
  bool writeOk = out != nullptr;
  // Without the file the printout is still read off the line (it is no
  // program), and lost.
  if (!out)
    ctx_.ReportStatus(StatusGrid::kMessage,
                      "Klarer ikke \xE5 lagre utskriften i " + HostFs::ShownPath(path));
  std::int64_t kept = 0;
  bool cut = false, formFeed = false;
  Bytes span;
  // The printout ends with its form feed (which belongs to it) or when the
  // control falls silent; a stop of the channel ends it too.
  while (!formFeed && !Terminated() && ports_.PeekSpan(port, true, span)) {
    size_t n = span.size();
    for (size_t i = 0; i < span.size(); ++i) {
      if (span[i] == kFormFeed) {
        // The form feed counts as part of the printout and is stored.
        n = i + 1;
        formFeed = true;
        break;
      }
    }
    // Bytes beyond kMaxPrintout are still taken off the line but not stored. With 10 bytes of room
    // and a span of 100, 10 are written and cut is set.
    size_t room = static_cast<size_t>(std::max<std::int64_t>(0, kMaxPrintout - kept));
    size_t keep = std::min(n, room);
    if (keep < n) cut = true;
    // After a failed write nothing more is written, but reading goes on until the printout ends.
    if (writeOk && keep > 0) writeOk = std::fwrite(span.data(), 1, keep, out) == keep;
    kept += static_cast<std::int64_t>(keep);
    ports_.TakeSpan(port, n);
  }
  ctx_.ConsoleFlush();
  if (out && std::fclose(out) != 0) writeOk = false;
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Skriving avsluttet");
  // Without the file, the message given at the start is the only one.
  if (!out) return;
  if (!writeOk)
    ctx_.ReportStatus(StatusGrid::kMessage, "Skrivefeil i utskriften " + HostFs::ShownPath(path));
  else if (cut)
    ctx_.ReportStatus(StatusGrid::kMessage, "Utskriften er for lang - de f\xF8rste " +
                                                std::to_string(kMaxPrintout / 1024 / 1024) +
                                                " MB ligger i " + HostFs::ShownPath(path));
  else
    ctx_.ReportStatus(StatusGrid::kMessage, "Utskrift lagret i " + HostFs::ShownPath(path));
}

void OkumaTapeChannel::Send(bool tool, bool listing, bool errorAcknowledgement,
                            bool acknowledgement) {
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender Okuma-filnavn");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  OkumaSendKind kind = OkumaSendKind::kProgram;
  if (tool)
    kind = OkumaSendKind::kTool;
  else if (listing)
    kind = OkumaSendKind::kListing;
  else if (acknowledgement)
    kind = errorAcknowledgement ? OkumaSendKind::kErrorAcknowledgement
                                : OkumaSendKind::kAcknowledgement;
  // The header is built before any data. If it cannot be sent, the inherited send is never called.
  const std::string header = OkumaHeader(header_, kind, files_.FileNameField());
  ComPort& port = MachinePort();
  bool ok = true;
  for (size_t i = 0; ok && i < header.size(); ++i)
    ok = ports_.WriteData(port, true, static_cast<unsigned char>(header[i]));
  if (ok) ok = ports_.FlushOutput(port);
  ctx_.ConsoleFlush();
  if (!ok) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med sending av filnavn");
    return;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Filnavn sendt");
  TapeReaderChannel::Send(tool, listing, errorAcknowledgement, acknowledgement);
}

}  // namespace tavo
