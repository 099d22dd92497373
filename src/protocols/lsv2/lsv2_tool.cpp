/*
 * Adds the magazine of an LSV2 control with Bilz-chipped tools to Lsv2Channel. table_ is the
 * channel's own copy of the pockets: LoadMagazine fills it from the control's "R TD" list, and
 * PublishTable copies it into the machine table's magazine blocks. Telegrams the base class does
 * not know come to HandleSlaveTelegram: "M MB" makes ToolIn read the chip and send the tool's
 * record B, and "M ME" makes ToolOut write the reported life to the chip. UnloadTool asks the
 * control to hand out a tool and finishes through ToolOut. All chip work goes through bilz_ on its
 * own port, bilzLine_.
 */
#include "protocols/lsv2/lsv2_tool.h"

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/notation.h"
#include "links/bilz_telegram.h"
#include "tools/magazine_records.h"

namespace tavo {

namespace {

// What follows the telegram code (its first six characters).
std::string AfterCode(const std::string& telegram) {
  // A code-only or shorter telegram gives an empty text.
  return telegram.size() > 6 ? telegram.substr(6) : std::string();
}

// A pocket-list telegram with nothing but blanks after its code ends the
// list.
bool CarriesData(const std::string& telegram) {
  // An empty text also counts as no data, so a bare code ends the list.
  return AfterCode(telegram).find_first_not_of(' ') != std::string::npos;
}

}  // namespace

Lsv2MagazineChannel::Lsv2MagazineChannel(int machine, ChannelLinks links, std::string section)
    : Lsv2Channel(machine, std::move(links), std::move(section)),
      table_(ctx_.Settings().Int("Lommer")),
      bilzLine_(ports_, ctx_.Settings().Upper("BilzPort", "COM" + std::to_string(machine + 1)),
                PortLineIo::Opening::kRaw),
      bilz_(bilzLine_, MachineLine()) {
  bilz_.format = ReadBilzFormat(ctx_.SectionName(), "", BilzFormat::kXcase);
  // The magazine is read again after each program sent.
  loadAfterSend_ = true;
}

bool Lsv2MagazineChannel::Chip::Good() const {
  // Needs both an answer and a status that BilzStatusOk accepts; the data mean something only
  // then.
  return read && BilzStatusOk(status);
}

Lsv2MagazineChannel::Chip Lsv2MagazineChannel::ReadChip() {
  Chip chip;
  std::string error;
  chip.read = bilz_.ReadTool('0', chip.data, chip.status, error);
  // A failed read is logged with the station's error text; status and data keep their defaults.
  if (!chip.read) ctx_.LogNote(true, "Bilz: " + error);
  return chip;
}

bool Lsv2MagazineChannel::WriteChip(const Chip& chip, const MillNominalRecord& nominal, int life,
                                    std::string& message) {
  int status = 0;
  std::string error;
  // Column 9 of the layouts that have it stays "1", as the chips carry it.
  if (!bilz_.WriteTool('0', chip.data.tool, nominal, life, 1, status, error)) {
    ctx_.LogNote(true, "Bilz: " + error);
    message = "Utlast: Feil med skriving til Bilz";
    return false;
  }
  // The write can go through while the station still reports an error status; that is a separate
  // failure with its own text.
  if (!BilzStatusOk(status)) {
    message = "Utlast-bilzfeil: " + BilzStatusMessage(status);
    return false;
  }
  return true;
}

void Lsv2MagazineChannel::PublishTable() {
  std::vector<PocketBytes> blocks;
  std::string error;
  // An encoding error is shown, and the machine table stays as it was.
  if (!table_.Encode(blocks, error)) {
    ctx_.ReportStatus(StatusGrid::kMessage, error);
    return;
  }
  ctx_.WithEntry([&](MesgType& e) {
    // A machine table without a magazine is left alone.
    if (!e.magazine) return;
    // The table holds the pockets of the setting and the pallet behind
    // them; the entries past it stay as they are.
    for (size_t i = 0; i < blocks.size() && i < e.magazine->size(); ++i)
      (*e.magazine)[i] = blocks[i];
  });
}

void Lsv2MagazineChannel::InvalidPocket(int pocket) {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Ugyldig lomme: " + std::to_string(pocket));
  // The message is shown at once and held for 800 ms before the caller goes on.
  ctx_.SleepWhileRunning(800);
}

// ---- the magazine's pocket list ----

bool Lsv2MagazineChannel::LoadMagazine(int) {
  // Pockets are cleared first, so a list that breaks off publishes only what arrived.
  table_.ClearPockets();
  if (!Lsv2Send("T TD  ")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Magasinlasting feilet");
    return false;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Leser verkt\xF8ylommer");
  bool complete = false;
  std::string telegram;
  // Reads until a code-only telegram ends the list, a receive fails, a telegram is not "R TD  ",
  // the channel stops, or kMaxListTelegrams have come; only the first of these counts as complete.
  for (int n = 0; n < kMaxListTelegrams && !Terminated() && Lsv2Receive(telegram) &&
                  telegram.starts_with("R TD  ");
       ++n) {
    if (!CarriesData(telegram)) {
      complete = true;
      break;
    }
    ReportedPocket r = ReadRecordA(AfterCode(telegram));
    // Any outcome other than stored shows the pocket as invalid and pauses, and the list goes on.
    if (StoreReport(table_, r, false) != ReportOutcome::kStored) InvalidPocket(r.pocket);
  }
  // Published even when the list is incomplete.
  PublishTable();
  ctx_.ReportStatus(StatusGrid::kMessage, complete ? "Magasin lastet" : "Magasinlasting avbrutt");
  return complete;
}

// ---- the control's telegrams ----

bool Lsv2MagazineChannel::HandleSlaveTelegram(const std::string& telegram, bool& ok) {
  // Base-class telegrams come first; only what the base class does not know is tried here.
  if (Lsv2Channel::HandleSlaveTelegram(telegram, ok)) return true;
  if (telegram.starts_with("M MB")) {
    ok = ToolIn();
    return true;
  }
  if (telegram.starts_with("M ME")) {
    ok = ToolOut(telegram, "R TD  ");
    return true;
  }
  return false;
}

bool Lsv2MagazineChannel::ToolIn() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Laster inn verkt\xF8y - leser Bilz");
  Chip chip = ReadChip();
  // A tool is taken only when its chip reads well and carries a nonzero life; otherwise the
  // branches below name the reason.
  if (chip.Good() && chip.data.nominal.lifeTime != 0) {
    const std::string number = std::to_string(chip.data.tool.number);
    std::string record, error;
    // WriteRecordB refuses data that record B cannot hold, and the tool is then refused with that
    // error.
    if (WriteRecordB(chip.data.tool, chip.data.nominal, record, error)) {
      bool sent = Lsv2Send("R TD  " + record);
      ctx_.ReportStatus(StatusGrid::kMessage, sent ? "Verkt\xF8y " + number + " ble lastet inn"
                                                   : "Feil med innlasting av verkt\xF8y " + number);
      return sent;
    }
    // Data the control's record cannot carry: the tool is refused.
    ctx_.ReportStatus(StatusGrid::kMessage, error);
  } else if (!chip.read) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lesing av Bilz");
  } else if (!chip.Good()) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Innlast-bilzfeil: " + BilzStatusMessage(chip.status));
  } else {
    ctx_.ReportStatus(StatusGrid::kStatus, "Verkt\xF8yet mangler levetid");
  }
  // Every refusal ends with "M MBF "; when even that send fails, it waits 5 s and then shows the
  // error.
  if (!Lsv2Send("M MBF ")) {
    ctx_.SleepWhileRunning(5000);
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med magasinfeilmelding");
  }
  return false;
}

bool Lsv2MagazineChannel::ToolOut(const std::string& data, const std::string& reply) {
  // The life comes from the control's record A, not from the chip.
  ReportedPocket r = ReadRecordA(AfterCode(data));
  const std::string number = std::to_string(r.tool);
  ctx_.ReportStatusNow(StatusGrid::kMessage, "NC avleverer verkt\xF8y " + number + " - leser bilz");
  Chip chip = ReadChip();
  std::string message;
  if (!chip.read)
    message = "Utlast: Feil med lesing av Bilz";
  else if (!chip.Good())
    message = "Utlast-bilzfeil: " + BilzStatusMessage(chip.status);
  else {
    MillNominalRecord nominal = chip.data.nominal;
    // Clamped to 0..65535 for the 16-bit field, e.g. -5 becomes 0 and 70000 becomes 65535;
    // WriteChip still gets the unclamped r.life.
    nominal.lifeTime = static_cast<std::uint16_t>(std::clamp(r.life, 0, 65535));
    WriteChip(chip, nominal, r.life, message);
  }
  // Any message means the chip was not written: the control gets "M MEF " and reply is not sent.
  if (!message.empty()) {
    ctx_.ReportStatus(StatusGrid::kMessage, message);
    Lsv2Send("M MEF ");
    return false;
  }
  bool sent = Lsv2Send(reply);
  ctx_.ReportStatus(StatusGrid::kMessage, sent ? "Verkt\xF8y " + number + " ble lastet ut"
                                               : "Feil med utlasting av verkt\xF8y " + number);
  return sent;
}

// ---- the operator's unload ----

bool Lsv2MagazineChannel::UnloadTool(int tool, int sister) {
  std::string request, error;
  // WriteUnloadRequest builds the request from tool and sister, or gives the error to show.
  if (!WriteUnloadRequest(tool, sister, request, error)) {
    ctx_.ReportStatus(StatusGrid::kMessage, error);
    return false;
  }
  if (!Lsv2Send(request)) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Utlasting feilet");
    return false;
  }
  std::string reply;
  if (!Lsv2ReceiveWithin(60, reply)) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Tilbakemelding feilet");
    return false;
  }
  // An "R TD" answer carries the tool's record A; ToolOut then writes its chip and acknowledges
  // with "TDTD  ".
  if (reply.starts_with("R TD")) return ToolOut(reply, "TDTD  ");
  // The control answered something else: shown, and the request is done.
  ctx_.ReportStatus(StatusGrid::kMessage, "Feil respons: " + VisibleText(reply));
  return true;
}

}  // namespace tavo
