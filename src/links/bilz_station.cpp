#include "links/bilz_station.h"

#include <chrono>
#include <thread>

#include "core/config.h"
#include "links/link_3964r.h"
#include "links/raw_port.h"

namespace tavo {

bool BilzStation::Read(char block, BilzAnswer& answer, std::string& error) {
  return Exchange(block, false, {}, answer, error);
}

bool BilzStation::Write(char block, std::string_view text, BilzAnswer& answer, std::string& error) {
  // A text longer than the block would lose its tail on the chip.
  const size_t room = BilzBlockLength(block);
  if (room > 0 && text.size() > room) {
    answer = BilzAnswer{};
    error = "Teksten (" + std::to_string(text.size()) + " tegn) f\xE5r ikke plass i Bilz-blokk " +
            block + " (" + std::to_string(room) + " tegn)";
    return false;
  }
  return Exchange(block, true, text, answer, error);
}

bool BilzStation::ReadTool(char block, BilzChipData& data, int& status, std::string& error) {
  data = BilzChipData{};
  BilzAnswer answer;
  bool ok = Read(block, answer, error);
  status = answer.status;
  if (ok && BilzStatusOk(status)) data = BilzChipTextToRecords(format, answer.data);
  return ok;
}

long BilzStation::ReadToolNumber(int& status, std::string& error) {
  BilzChipData data;
  if (!ReadTool('0', data, status, error) || !BilzStatusOk(status)) return 0;
  return data.tool.number;
}

bool BilzStation::WriteTool(char block, const MillToolRecord& tool,
                            const MillNominalRecord& nominal, int life, int argument, int& status,
                            std::string& error) {
  status = 0;
  std::string text;
  if (block == '0') {
    if (!BilzChipText(format, tool, nominal, life, argument, text, error)) return false;
  } else if (block == '1') {
    text = nominal.name;
  }
  BilzAnswer answer;
  bool ok = Write(block, text, answer, error);
  status = answer.status;
  return ok;
}

BilzFormat ReadBilzFormat(std::string_view section, std::string_view suffix, BilzFormat current) {
  std::string key = "BilzFormat" + std::string(suffix);
  BilzFormat f = current;
  BilzFormatFromName(ReadIniUpper(section, key, BilzFormatName(current)), f);
  return f;
}

bool BilzStation::Open(ComPort& port, std::string& error) {
  for (int attempt = 0; attempt < 4 && !channel_.Terminated(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(openPauseMs));
    std::string warning;
    if (OpenRawPort(channel_, portName_, port, warning)) {
      port.pending.reset();
      return true;
    }
  }
  error = "Kan ikke \xE5pne " + portName_ + (port.openError.empty() ? "" : ": " + port.openError);
  return false;
}

bool BilzStation::Exchange(char block, bool write, std::string_view text, BilzAnswer& answer,
                           std::string& error) {
  answer = BilzAnswer{};
  std::string request = BilzRequest('0', block, write, text);
  if (request.empty()) {
    error = std::string("Ukjent Bilz-blokk: ") + block;
    return false;
  }
  ComPort port;
  if (!Open(port, error)) return false;
  Link3964R link(channel_, /*highPriority=*/false);
  bool ok = false;
  std::string telegram;
  Result3964R r = link.Send(port, request);
  if (r == Result3964R::kOk) r = link.Receive(port, telegram);
  bool reaction = r == Result3964R::kOk && telegram == kBilzReaction;
  // The station may announce its answer with a reaction telegram first.
  if (reaction) r = link.Receive(port, telegram);
  if (r != Result3964R::kOk)
    error = ResultText3964R(r);
  else
    ok = ParseBilzAnswer(telegram, answer, error);
  if (reaction && r == Result3964R::kOk) link.Send(port, kBilzReaction);
  channel_.ClosePort(port);
  channel_.ConsoleEndLine();
  return ok;
}

}  // namespace tavo
