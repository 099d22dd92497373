/*
 * Runs one read or write of a Bilz chip block over 3964R. Read and Write check the block and the
 * text, then Exchange builds the request, opens the line, sends the request and takes the answer,
 * waiting past a reaction telegram if one comes first. It then parses the answer and closes the
 * line again. ReadTool, ReadToolNumber and WriteTool convert between the channel's chip layout in
 * format and Read and Write. ReadBilzFormat picks that layout from the configuration.
 */
#include "links/bilz_station.h"

#include <chrono>
#include <thread>

#include "core/config.h"
#include "links/link_3964r.h"

namespace tavo {

bool BilzStation::Read(char block, BilzAnswer& answer, std::string& error) {
  return Exchange(block, false, {}, answer, error);
}

bool BilzStation::Write(char block, std::string_view text, BilzAnswer& answer, std::string& error) {
  // A text longer than the block would lose its tail on the chip.
  const size_t room = BilzBlockLength(block);
  // room is 0 for a block other than '0' or '1', so such a block passes here and is refused by
  // Exchange, where BilzRequest returns "". Example: 70 characters for block '1' (62) are refused.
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
  // The records are decoded only when the exchange worked and the status means no error; otherwise
  // data stays default.
  if (ok && BilzStatusOk(status)) data = BilzChipTextToRecords(format, answer.data);
  return ok;
}

long BilzStation::ReadToolNumber(int& status, std::string& error) {
  BilzChipData data;
  // A failed exchange and an error status both give 0; status and error tell which happened.
  if (!ReadTool('0', data, status, error) || !BilzStatusOk(status)) return 0;
  return data.tool.number;
}

bool BilzStation::WriteTool(char block, const MillToolRecord& tool,
                            const MillNominalRecord& nominal, int life, int argument, int& status,
                            std::string& error) {
  status = 0;
  std::string text;
  // Any other block leaves text empty, and Write passes it on until Exchange refuses it as an
  // unknown block.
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

bool BilzStation::Open(std::string& error) {
  std::string why;
  // Up to four attempts, with openPauseMs before each but the first; a line that never opens costs
  // three pauses (750 ms by default). The loop ends early once the line is told to stop, and why
  // keeps the last failure text.
  for (int attempt = 0; attempt < 4 && !line_.Stopped(); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(openPauseMs));
    if (line_.Open(why)) return true;
  }
  error = "Kan ikke \xE5pne " + line_.Name() + (why.empty() ? "" : ": " + why);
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
  if (!Open(error)) return false;
  Link3964R link(report_, /*highPriority=*/false);
  bool ok = false;
  std::string telegram;
  Result3964R r = link.Send(line_, request);
  if (r == Result3964R::kOk) r = link.Receive(line_, telegram);
  // Only an exact reaction telegram counts; any other telegram is parsed as the answer.
  bool reaction = r == Result3964R::kOk && telegram == kBilzReaction;
  // The station may announce its answer with a reaction telegram first.
  if (reaction) r = link.Receive(line_, telegram);
  if (r != Result3964R::kOk)
    error = ResultText3964R(r);
  else
    ok = ParseBilzAnswer(telegram, answer, error);
  // The reaction is sent back only after the station's answer came in; the result of that send is
  // not used.
  if (reaction && r == Result3964R::kOk) link.Send(line_, kBilzReaction);
  // Every path that got past Open closes the line here, so the next exchange opens it anew.
  line_.Close();
  report_.EndTrafficLine();
  return ok;
}

}  // namespace tavo
