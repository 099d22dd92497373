/*
 * Sends a measurement report file to the grinding machine over 3964R, then moves the measuring
 * station's measurement files into their stages' directories. Execute starts a send on an operator
 * request or, with AutoSend, when the report file's time differs from fileTime_. SendReport reads
 * the file twice: first through ElbReportHeadReader for stage, side, operator and material, then
 * for the measurement lines. Each measurement goes as its own telegram between a start and an end
 * telegram, and every telegram passes through SendValues. SortMeasurementFiles runs only after the
 * end telegram is acknowledged.
 */
#include "protocols/grinding/elb.h"

#include "core/config.h"
#include "core/host_fs.h"
#include "core/notation.h"
#include "core/text_util.h"
#include "protocols/grinding/elb_codec.h"

namespace tavo {
namespace {

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

ElbChannel::ElbChannel(int machine, ChannelLinks links)
    : GrindingChannel(machine, std::move(links), "ELB", kElbAck) {
  // The report defaults to ActData.Dat in the directory ResolveDirectory gives. A FilNavn setting
  // that comes back empty also falls back to it.
  std::string fallback = files_.ResolveDirectory(true, "ActData.Dat") + "ActData.Dat";
  fileName_ = ctx_.Settings().Upper("FilNavn", fallback);
  if (fileName_.empty()) fileName_ = fallback;
  // A side_ of 0 accepts reports of any side. Otherwise only reports of that side are sent.
  side_ = ctx_.Settings().Int("Side");
  autoSend_ = ctx_.Settings().Bool("AutoSend");
}

std::chrono::system_clock::time_point ElbChannel::ReportTime() const {
  std::chrono::system_clock::time_point time{};
  // An unreadable file time gives the zero time point, so a report file that appears later differs
  // from it and triggers AutoSend.
  if (!HostFs::FileTime(fileName_, time)) return {};
  return time;
}

void ElbChannel::Execute() {
  // Taking the time at start keeps AutoSend from sending the report already there when the channel
  // starts.
  fileTime_ = ReportTime();
  ctx_.ReportStatusNow(StatusGrid::kFileName, BaseName(fileName_));
  RunLoop([this] {
    ctx_.FetchRequests();
    bool requested = ctx_.Copy().sendRequest;
    if (!requested && !(autoSend_ && ReportTime() != fileTime_)) return;
    files_.ResetAnalysis();
    bool ok = SendReport();
    // Only an operator request is cleared and answered with PostDone. After a failed automatic
    // send fileTime_ is not renewed, so a later pass tries again.
    if (requested) {
      ctx_.Copy().sendRequest = false;
      PostDone(ok);
    }
  });
}

void ElbChannel::SortMeasurementFiles() {
  std::string base = ReadIniUpper("Slipe", "Katalog", "C:\\WTUTOR\\MEAS\\");
  // An empty directory setting turns sorting off.
  if (base.empty()) return;
  if (base.back() != '\\' && base.back() != '/') base += '\\';
  std::vector<std::string> entries;
  if (!HostFs::FindFiles(base + "*.*", entries, false)) return;
  for (const std::string& sub : entries) {
    // Only the base's subdirectories are searched for *.Mea files, one level deep.
    if (sub == "." || sub == ".." || !HostFs::DirectoryExists(base + sub)) continue;
    const std::string dir = base + sub + "\\";
    std::vector<std::string> files;
    if (!HostFs::FindFiles(dir + "*.Mea", files, true)) continue;
    for (const std::string& name : files) {
      const std::string from = dir + name;
      TextFile file;
      bool ok = true;
      OpenTextRead(from, file, ok);
      if (!ok) continue;
      MeasurementKeys keys;
      std::string line;
      // Reading stops once all four keys are found. A file that lacks any of them stays where it
      // is.
      for (bool more = true; more && !keys.Complete();) {
        ReadTextLine(file, line, more);
        if (more) keys.Line(line);
      }
      file.Close();
      if (!keys.Complete()) continue;
      // The words come from the file: each must be a plain part of a name,
      // and the target must stay in its stage's directory.
      const std::string &stage = *keys.stage, &rekv = *keys.rekv, &serial = *keys.serial,
                        &side = *keys.side;
      if (!PlainNamePart(stage) || !PlainNamePart(rekv) || !PlainNamePart(serial) ||
          !PlainNamePart(side)) {
        ctx_.LogNotice("M\xE5lefil " + from + " har ugyldige navnedeler; blir liggende");
        continue;
      }
      // Example: with the prefix C:\T\2_ and Rekv. No. 123, serial 45 and side 1, the target is
      // C:\T\2_123_45_s1.Mea and its root is C:\T\.
      std::string prefix = ReadIniUpper("Slipe", "Stage" + stage, "C:\\Tavo\\Temp\\" + stage + "_");
      std::string target = prefix + rekv + "_" + serial + "_s" + side + ".Mea";
      size_t cut = prefix.find_last_of("\\/");
      std::string root = cut == std::string::npos ? prefix : prefix.substr(0, cut + 1);
      std::string host;
      // A target outside the root, or one that already exists, is skipped and the source stays.
      // The source is deleted only after a successful copy.
      if (!HostFs::Confine(target, {root}, host) || HostFs::Exists(target)) continue;
      if (HostFs::CopyFile(from, target, true)) HostFs::DeleteFile(from);
    }
  }
}

bool ElbChannel::ReceiveAck() {
  std::string reply;
  Result3964R r = link_.Receive(MachineLine(), reply);
  if (r != Result3964R::kOk) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Feil respons: " + ResultText3964R(r));
    return false;
  }
  // The reply must be exactly the six bytes of kElbAck. Anything else is shown as visible text and
  // fails the send.
  if (reply != kElbAck) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Feil respons: " + VisibleText(reply));
    return false;
  }
  return true;
}

bool ElbChannel::SendValues(const std::string& data) {
  std::string telegram = ElbTelegram(data);
  ComPort& port = MachinePort();
  // In test mode the telegram goes byte by byte to the port without 3964R, and no acknowledgement
  // is awaited.
  if (Conf().testMode) {
    for (char c : telegram)
      if (!ports_.WriteChar(port, true, static_cast<unsigned char>(c))) return false;
    bool ok = ports_.FlushOutput(port);
    ctx_.ConsoleEndLine();
    return ok;
  }
  Result3964R r = link_.Send(MachineLine(), telegram);
  if (r != Result3964R::kOk) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, ResultText3964R(r));
    return false;
  }
  return ReceiveAck();
}

bool ElbChannel::SendReport() {
  // The counter rises on every attempt, rejected ones included, and tags that attempt's status
  // lines.
  const std::string counter = std::to_string(++sendCounter_);
  ctx_.ReportStatusNow(StatusGrid::kFileName, BaseName(fileName_));
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Sender data til ELB - " + counter);
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");

  TextFile file;
  bool ok = true;
  OpenTextRead(fileName_, file, ok);
  if (!ok) {
    ctx_.ReportStatus(StatusGrid::kStatus,
                      "Sending avbrutt - " + counter + ": " + std::to_string(file.Error()));
    return false;
  }
  ElbReportHeadReader reader;
  std::string line;
  for (bool more = true; more;) {
    ReadTextLine(file, line, more);
    if (more) reader.Line(line);
  }
  file.Close();
  const ElbReportHead& head = reader.Head();
  // A stage of 0 means the head held no valid stage number.
  if (head.stage <= 0 || (side_ > 0 && head.side != side_)) {
    // Remembered, so that AutoSend does not offer the same report again.
    fileTime_ = ReportTime();
    ctx_.ReportStatus(StatusGrid::kStatus,
                      (head.stage <= 0 ? "Feil stage - " : "Feil side - ") + counter);
    return false;
  }

  ctx_.TransferStart();
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender start-telegram");
  bool sent = SendValues(ElbStartData(head.stage, head.side));
  if (sent) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender m\xE5ledata");
    ok = true;
    // The file is read again from its start, now for the measurement lines.
    OpenTextRead(fileName_, file, ok);
    sent = ok;
    for (bool more = ok; more && sent && !Terminated();) {
      ReadTextLine(file, line, more);
      // A measurement is the line after a line that starts with '#', read whatever it holds. Its
      // five values go as 5 × 4 = 20 data bytes in one telegram.
      if (!more || line.empty() || line[0] != '#') continue;
      ReadTextLine(file, line, more);
      if (!more) break;
      std::string data;
      for (double v : ElbMeasurement(line)) {
        auto bytes = ElbFloat(v);
        data.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
      sent = SendValues(data);
    }
    file.Close();
    // A stop during the measurements fails the send even if the last telegram went through.
    if (Terminated()) sent = false;
  }
  if (sent) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Sender slutt-telegram");
    sent = SendValues(ElbEndData(head.stage, head.side, head.material));
    if (sent) {
      fileTime_ = ReportTime();
      ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending ferdig - " + counter);
      SortMeasurementFiles();
    }
  }
  if (!sent) ctx_.ReportStatusNow(StatusGrid::kStatus, "Sending feilet");
  // Stage, side, operator and material are shown whether the send succeeded or not.
  ctx_.ReportStatusNow(StatusGrid::kMessage, std::to_string(head.stage) + ". steg, side " +
                                                 std::to_string(head.side) + ": " +
                                                 head.operatorName + "_" + head.material);
  ctx_.ConsoleFlush();
  ctx_.TransferEnd();
  return sent;
}

}  // namespace tavo
