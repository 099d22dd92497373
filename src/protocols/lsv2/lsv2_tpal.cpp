/*
 * Runs a tool pallet beside an LSV2 magazine with Bilz chips, building on Lsv2MagazineChannel.
 * When the control reports the pallet's arrival ("R DT I1"), PalletCycle reads and releases the
 * magazine, reads each pallet place's chip, then plans the exchanges between pockets and places
 * and carries them out. After each stage it hands the cell state over to the machine table. table_
 * holds the pockets and the pallet, and slots_ holds the chip data from the pallet; ExchangeTool
 * relies on both being filled by ReadPallet. The channel also starts programs, follows program end
 * through operating messages and appends tool-wear reports to a file per machine.
 */
#include "protocols/lsv2/lsv2_tpal.h"

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/notation.h"
#include "core/path_text.h"
#include "core/text_format.h"
#include "links/bilz_telegram.h"
#include "tools/magazine_records.h"
#include "tools/tool_wear_log.h"

namespace tavo {

namespace {

std::string Two(int n) {
  // Two-digit, zero-padded text for places and pockets in telegrams, e.g. 7 gives "07".
  return ZeroPadInt(n, 2);
}

// The number after a six-character telegram code; -1 when there is none.
int NumberAfterCode(const std::string& telegram) {
  // Blanks on both sides are trimmed, e.g. "R NT  05 " gives 5; a code-only or non-numeric answer
  // gives -1.
  std::string field = telegram.size() > 6 ? telegram.substr(6) : std::string();
  while (!field.empty() && field.back() == ' ')
    field.pop_back();
  while (!field.empty() && field.front() == ' ')
    field.erase(0, 1);
  int n = 0;
  return !field.empty() && ParseIntText(field, n) ? n : -1;
}

}  // namespace

Lsv2PalletChannel::Lsv2PalletChannel(int machine, ChannelLinks links, std::string section)
    : Lsv2MagazineChannel(machine, std::move(links), std::move(section)) {
  bilz_.format = ReadBilzFormat(ctx_.SectionName(), "", BilzFormat::kMsupv);
  wearDir_ = ctx_.Settings().Upper("IPGKatalog");
  // Unlike the magazine channel, the magazine is not read after each program sent; PalletCycle
  // reads it instead.
  loadAfterSend_ = false;
  resetAtStart_ = true;
  // The pallet's arrival and departure may come while the channel waits
  // for a reply; they wait in the queue like the other reports.
  moreReports_.push_back("R DT I");
}

void Lsv2PalletChannel::HandOverState(State state) {
  // The state goes into the machine's copy and is posted at once, so each stage of the pallet
  // cycle is seen as it is reached.
  ctx_.Copy().cellState = state;
  ctx_.PostResults();
}

// ---- the pocket list ----

bool Lsv2PalletChannel::StoreRecordsC(const std::string& telegram) {
  // Nothing but blanks after the six-character code ends the list (false); one telegram can carry
  // several record C entries.
  if (telegram.size() <= 6 || telegram.find_first_not_of(' ', 6) == std::string::npos) return false;
  for (const ReportedPocket& r : ReadRecordsC(telegram))
    if (StoreReport(table_, r, true) == ReportOutcome::kInvalid) InvalidPocket(r.pocket);
  return true;
}

bool Lsv2PalletChannel::ReadPocketList() {
  table_.ClearPockets();
  // The list comes back as "R TD G" telegrams of record C entries.
  if (!Lsv2Send("T TD G")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Magasinlasting feilet");
    return false;
  }
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Leser verkt\xF8ylommer");
  bool complete = false;
  std::string telegram;
  // Each telegram gets up to 10 s of receive attempts; otherwise the stop conditions are those of
  // the magazine channel's list.
  for (int n = 0; n < kMaxListTelegrams && !Terminated() && Lsv2ReceiveWithin(10, telegram) &&
                  telegram.starts_with("R TD G");
       ++n) {
    if (!StoreRecordsC(telegram)) {
      complete = true;
      break;
    }
  }
  PublishTable();
  ctx_.ReportStatus(StatusGrid::kMessage, complete ? "Magasin lastet" : "Magasinlasting avbrutt");
  return complete;
}

bool Lsv2PalletChannel::ReleaseMagazine() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Frigir magasin");
  std::string reply;
  // The magazine counts as released only when the answer is exactly "M MS E"; the 1 s pause
  // follows either way.
  bool ok = Lsv2Send("M MS  ") && Lsv2Receive(reply) && reply == "M MS E";
  ctx_.ReportStatus(StatusGrid::kMessage, ok ? "Magasin frigitt" : "Magasinfrigiving feilet");
  ctx_.SleepWhileRunning(1000);
  return ok;
}

bool Lsv2PalletChannel::LoadMagazine(int) {
  // Both steps run even when the read fails, so the magazine is released whatever the list gave;
  // the result needs both.
  bool read = ReadPocketList();
  bool released = ReleaseMagazine();
  return read && released;
}

bool Lsv2PalletChannel::ReadChanges() {
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Laster magasinendring");
  // The changes come like the pocket list, as record C telegrams, and afterwards "T TP  " must be
  // answered with "R TP  ".
  if (!Lsv2Send("T TD Q")) return false;
  std::string reply;
  bool done = false;
  for (int n = 0;
       n < kMaxListTelegrams && !Terminated() && Lsv2Receive(reply) && reply.starts_with("R TD");
       ++n) {
    if (!StoreRecordsC(reply)) {
      done = true;
      break;
    }
  }
  PublishTable();
  // A list that breaks off before its blank end telegram is a failure, though what arrived has
  // been published.
  if (!done) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lesing av magasinendring");
    return false;
  }
  if (!Lsv2Send("T TP  ") || !Lsv2Receive(reply) || !reply.starts_with("R TP  ")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Feil med lesing av magasinendring");
    return false;
  }
  return true;
}

// ---- the pallet ----

bool Lsv2PalletChannel::ReadPallet() {
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Laster verkt\xF8ypalett");
  // Pallet and slots_ are emptied first, so a read that breaks off leaves no stale chips.
  table_.ClearPallet();
  slots_ = PalletSlots{};
  bool ok = true;
  // place starts at the top place; before, one above it, holds the last place the PLC reported, so
  // the first answer may be any place up to kPalletPlaces.
  int place = kPalletPlaces, before = kPalletPlaces + 1;
  while (!Terminated()) {
    std::string answer;
    // "T NT  nn" asks for place nn; the answer gives the place that was reached.
    if (!Lsv2Send("T NT  " + Two(place))) {
      ok = false;
      break;
    }
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Venter p\xE5 verkt\xF8yposisjonering");
    if (!Lsv2ReceiveWithin(30, answer) || !answer.starts_with("R NT  ")) {
      ctx_.ReportStatus(StatusGrid::kMessage, "Posisjoneringsfeil i PLS");
      ok = false;
      break;
    }
    int n = NumberAfterCode(answer);
    // An answer outside 0..kPalletPlaces, or one with no number, counts as 0: no chip is read and
    // the walk ends.
    if (n >= kPalletPlaces + 1 || n < 0) n = 0;
    // The PLC goes down the places; one that does not is a fault.
    if (n >= before) {
      ctx_.ReportStatus(StatusGrid::kMessage, "Posisjoneringsfeil i PLS");
      ok = false;
      break;
    }
    before = n;
    if (n >= 1) {
      const std::string at = std::to_string(n);
      ctx_.ReportStatusNow(StatusGrid::kMessage, "Laster lomme " + at + ", leser Bilz");
      Chip chip = ReadChip();
      if (chip.Good()) {
        PalletSlot slot{chip.data.tool, chip.data.nominal, chip.data.count};
        // The good chip's tool, nominal data and count go to place n in both table_ and slots_.
        StorePalletChip(table_, slots_, n, ChipRead::kGood, slot);
        // A tool number below 1 is stored but not announced.
        if (chip.data.tool.number >= 1)
          ctx_.ReportStatus(
              StatusGrid::kMessage,
              "Lomme " + at + ", verkt\xF8y " + std::to_string(chip.data.tool.number) + " lest");
      } else {
        ctx_.ReportStatus(StatusGrid::kMessage,
                          chip.read ? "Palett-bilzfeil: " + BilzStatusMessage(chip.status)
                                    : "Feil med lesing av Bilz");
        // A failed chip is shown for 2 s and stored as failed, so the place is known but its data
        // are not.
        ctx_.SleepWhileRunning(2000);
        StorePalletChip(table_, slots_, n, ChipRead::kFailed, {});
      }
    }
    // Place 1 or 0 ends the walk; otherwise the next request is one below the place reached, e.g.
    // 6 after 7.
    if (n <= 1) break;
    place = n - 1;
  }
  // Sent on every exit from the loop, faults included; its outcome is not checked.
  Lsv2Send("T NT  99");
  PublishTable();
  ctx_.ReportStatus(StatusGrid::kMessage, ok ? "Palett lastet" : "Palettlasting avbrutt");
  return ok;
}

bool Lsv2PalletChannel::WriteOutgoingChip(int place) {
  std::string reply;
  // The control must answer "M BZ E" within 30 s of receive attempts before the chip at that place
  // is read.
  if (!Lsv2Send("M BZ  " + Two(place)) || !Lsv2ReceiveWithin(30, reply) ||
      !reply.starts_with("M BZ E")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Brikkeleseren ble ikke klar");
    return false;
  }
  // The life written to the chip comes from the table's pallet entry at place.
  const PocketEntry& out = *table_.Pallet(place);
  ctx_.ReportStatusNow(StatusGrid::kMessage, "NC avleverer verkt\xF8y  - leser bilz");
  Chip chip = ReadChip();
  std::string message;
  if (!chip.read)
    message = "Utlast: Feil med lesing av Bilz";
  else if (!chip.Good())
    message = "Utlast-bilzfeil: " + BilzStatusMessage(chip.status);
  else if (chip.data.nominal.lifeTime == 0)
    WriteChip(chip, chip.data.nominal, out.life, message);
  if (!message.empty()) {
    ctx_.ReportStatus(StatusGrid::kMessage, message);
    return false;
  }
  ctx_.ReportStatus(StatusGrid::kMessage,
                    "Verkt\xF8y " + std::to_string(chip.data.tool.number) + " ble lastet ut");
  return true;
}

bool Lsv2PalletChannel::ExchangeTool(int kind, int pocket, int place) {
  const std::string text = ExchangeText(kind);
  const ExchangeAction action{kind, pocket, place};
  // Kind must lie between kExchangeIn and kExchangeOutAndIn, the pocket must exist and the place
  // must have a pallet entry; otherwise nothing is sent and the magazine is not released either.
  bool ok = kind >= kExchangeIn && kind <= kExchangeOutAndIn && table_.IsPocket(pocket) &&
            table_.Pallet(place) != nullptr;
  if (!ok) ctx_.ReportStatus(StatusGrid::kMessage, "Ugyldig verkt\xF8yveksling: " + text);
  // The magazine's changes are read before each exchange, so table_ is current when
  // CompleteExchange runs.
  ok = ok && ReadChanges();
  if (ok) {
    // Out gives "M ME A", out-and-in gives "M MU A", and any other valid kind gives "M MB A"; e.g.
    // out of pocket 3 to place 12 sends "M ME A0312".
    const char* code = kind == kExchangeOut        ? "M ME A"
                       : kind == kExchangeOutAndIn ? "M MU A"
                                                   : "M MB A";
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Verkt\xF8yveksling " + text + ", lomme M" +
                                                   Two(pocket) + " og P" + Two(place));
    std::string reply;
    // The control must confirm with "TDTD  " within 60 s of receive attempts.
    ok = Lsv2Send(code + Two(pocket) + Two(place)) && Lsv2ReceiveWithin(60, reply) &&
         reply.starts_with("TDTD  ");
  }
  std::string recordD, error;
  // CompleteExchange updates table_ and slots_ for the action and gives record D for the control.
  if (ok && !CompleteExchange(table_, slots_, action, recordD, error)) {
    ctx_.ReportStatus(StatusGrid::kMessage, error);
    ok = false;
  }
  if (ok) {
    PublishTable();
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Oppdaterer CNC-magasintabell");
    ctx_.SleepWhileRunning(1000);
    std::string reply;
    // Record D goes out after a 1 s pause, and the control must answer "R TD E".
    ok = Lsv2Send("R TD G" + recordD) && Lsv2Receive(reply) && reply.starts_with("R TD E");
  }
  ok = ok && ReleaseMagazine();
  // A tool that left the magazine has its chip written at the pallet place after the release;
  // "TDBZ" follows whether the write worked or not.
  if (ok && (kind == kExchangeOut || kind == kExchangeOutAndIn)) {
    ok = WriteOutgoingChip(place);
    Lsv2Send("TDBZ");
  }
  ctx_.ReportStatus(StatusGrid::kMessage,
                    ok ? "Verkt\xF8y ble lastet " + text : "Feil med lasting " + text);
  return ok;
}

bool Lsv2PalletChannel::PlanAndExchange() {
  // The plan is made from table_ and the machine's request byte; its messages are logged and shown
  // before any exchange.
  MagazinePlan plan = PlanExchanges(table_, ctx_.Copy().requestByte);
  for (const PlanMessage& m : plan.messages) {
    ctx_.LogNotice(m.caption + ": " + m.text);
    ctx_.ChannelOperator().ShowMessage(m.caption, m.text);
  }
  // The two lists are done in turn, each from the last place down; empty actions are skipped.
  for (const ExchangeList* list : {&plan.first, &plan.second}) {
    for (int i = kPalletPlaces - 1; i >= 0; --i) {
      const ExchangeAction& a = (*list)[static_cast<size_t>(i)];
      if (a.Empty()) continue;
      // The operator took the pallet back: no more exchanges.
      if (ReportQueued("R DT I2") || Terminated()) return false;
      // The first failed exchange ends the plan.
      if (!ExchangeTool(a.kind, a.pocket, a.place)) return false;
    }
  }
  return true;
}

bool Lsv2PalletChannel::PalletCycle() {
  ctx_.ReportStatusNow(StatusGrid::kStatus, "Innlasting, leser magasin");
  ctx_.PostResults();
  // Each stage must succeed before the next; the state handed over shows how far the cycle came,
  // and a failure leaves the last one set.
  if (!LoadMagazine(0)) return false;
  HandOverState(kReading);
  if (!ReadPallet()) return false;
  HandOverState(kExchanging);
  if (!PlanAndExchange()) return false;
  HandOverState(kFinished);
  return true;
}

bool Lsv2PalletChannel::UnloadTool(int tool, int sister) {
  // FindTool gives 0 when no tool with that sister is in the magazine.
  const int pocket = FindTool(table_, tool, sister);
  if (pocket == 0) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Finner ikke verkt\xF8y " + std::to_string(tool) + "/" +
                                                std::to_string(sister) + " i magasinet");
    return false;
  }
  const int place = FreeUnloadPlace(table_);
  if (place == 0) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Finner ikke ledig palettlomme");
    return false;
  }
  return ExchangeTool(kExchangeOut, pocket, place);
}

// ---- programs ----

bool Lsv2PalletChannel::StartProgram() {
  std::string reply;
  // Three steps, each answered with "R ST": automatic mode ("M AU  "), its reset ("M CN  "), and
  // cycle start ("M CS  " with the program name).
  if (!Lsv2Send("M AU  ") || !Lsv2Receive(reply) || !reply.starts_with("R ST")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Atomatisk modus feilet");
    return false;
  }
  if (!Lsv2Send("M CN  ")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Atomatisk modus reset feilet");
    return false;
  }
  if (!Lsv2Receive(reply) || !reply.starts_with("R ST")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Autoreset-statushenting feilet");
    return false;
  }
  ctx_.SleepWhileRunning(1000);
  // The name is built as Lsv2TelegramName builds it but without the "%" and "00" rules: the file
  // name without extension, cut from the front to the names' maxLength.
  std::string name = ExtractFileName(files_.FileNameField());
  if (size_t dot = ExtPos(name); dot > 0) name.resize(dot - 1);
  const size_t longest = static_cast<size_t>(std::max(1, files_.Names().maxLength));
  if (name.size() > longest) name.erase(0, name.size() - longest);
  if (!Lsv2Send("M CS  " + name)) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Cycle start feilet");
    return false;
  }
  if (!Lsv2Receive(reply) || !reply.starts_with("R ST")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Start-statushenting feilet");
    return false;
  }
  const std::string state = reply.size() > 6 ? reply.substr(6) : std::string();
  // The status after the six-character code needs at least four characters and a '1' first, or
  // automatic mode was not reached.
  if (state.size() < 4 || state[0] != '1') {
    ctx_.ReportStatus(StatusGrid::kMessage, "Klarer ikke \xE5 sette automatisk modus");
    return false;
  }
  // Bit 0x08 of the second status character must be clear and bit 0x01 of the fourth must be set,
  // or the program counts as not started.
  if ((state[1] & 0x08) != 0 || (state[3] & 0x01) == 0) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Program startet ikke");
    return false;
  }
  // Cleared so that the next end report counts.
  programEnd_ = false;
  return true;
}

// ---- the control's reports ----

void Lsv2PalletChannel::OperatingMessage(const std::string& telegram) {
  // Callers reach here only with telegrams that start with the six characters "R BM I", so
  // substr(6) has its start.
  const std::string text = telegram.substr(6);
  if (text.size() >= 17) {
    // Character 17 of the text flags program end; only a change of the flag is reported, so a
    // repeated report of the same flag falls through to the plain message.
    const bool end = text[16] == '1';
    if (end && !programEnd_) {
      ctx_.Copy().programRun = true;
      ctx_.PostResults();
      ctx_.ReportStatus(StatusGrid::kMessage, "Program ferdig");
      programEnd_ = true;
      return;
    }
    if (!end && programEnd_) {
      ctx_.ReportStatus(StatusGrid::kMessage, "M29 deaktivert");
      programEnd_ = false;
      return;
    }
  }
  // Any other message, or one too short to carry the flag, is shown as it came.
  ctx_.ReportStatusNow(StatusGrid::kMessage, "Driftsmelding: " + VisibleText(text));
}

void Lsv2PalletChannel::ToolWear(const std::string& telegram) {
  const std::string text = ToolWearText(telegram);
  ctx_.ReportStatus(StatusGrid::kMessage, "IPG: " + VisibleText(text));
  // The file is named after the machine's row.
  const std::string name = ctx_.GetStatusCell(StatusGrid::kName);
  // With no name in the row nothing is written.
  if (name.empty()) return;
  std::string error;
  // A failed append is shown and logged; the report is not tried again.
  if (!AppendToolWear(wearDir_, name, text, error)) {
    ctx_.ReportStatus(StatusGrid::kMessage, error);
    ctx_.LogNotice(error);
  }
}

bool Lsv2PalletChannel::HandleSlaveTelegram(const std::string& telegram, bool& ok) {
  // Magazine and base telegrams first; pallet reports are tried only when neither of those knows
  // the telegram.
  if (Lsv2MagazineChannel::HandleSlaveTelegram(telegram, ok)) return true;
  ok = true;
  if (telegram.starts_with("R DT I1")) {
    // The whole cycle runs while this telegram is handled; reports that come in the meantime wait
    // in the queue.
    ok = PalletCycle();
  } else if (telegram.starts_with("R DT I2")) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Verkt\xF8ypalett i operat\xF8rdomene");
    HandOverState(kOperator);
  } else if (telegram.starts_with("R BM I")) {
    OperatingMessage(telegram);
  } else if (telegram.starts_with("R WD I")) {
    ToolWear(telegram);
  } else {
    // Unknown here as well: ok is false, and false tells the caller that no class knew the
    // telegram.
    ok = false;
    return false;
  }
  return true;
}

}  // namespace tavo
