/*
 * Serves a Balluff chip station through the machine table. The constructor reads the station's
 * settings, and ChannelStarted attaches the display and the head either to their own ports or to
 * the machine's line, which it switches to raw bytes for the head. IdlePass takes the table's
 * magazine (read) and unload-tool (write) requests; each runs as one transfer through ServeRead or
 * ServeWrite and ends in Finish, which sets lastError_, the status row, the result code and the
 * display message. BalluffVariabel picks whether the chip carries tool data (presetter buffer) or
 * a fixture (chip buffer).
 */
#include "protocols/chip/balluff_data.h"

#include "channels/line/raw_port.h"
#include "core/config.h"
#include "core/path_text.h"
#include "tools/chip_tool_buffer.h"
#include "tools/chip_tool_register.h"

namespace tavo {
namespace {

// Returned by ReadChip and WriteChip when BalluffVariabel is neither kToolData nor kFixture, so
// Finish reports the request as failed.
const char kBadVariant[] = "Ugyldig BalluffVariabel";

}  // namespace

// Fields are built in the header's declaration order: balluffPort_ comes before headLine_, and
// display_ before displayLine_, which takes display_'s port; reordering those fields would hand
// the lines unset values. Neither line is opened here.
BalluffChipChannel::BalluffChipChannel(int machine, ChannelLinks links)
    : TapeChannel(machine, std::move(links)),
      balluffPort_(ctx_.Settings().Upper("BalluffPort")),
      headLine_(ports_, balluffPort_, PortLineIo::Opening::kRaw),
      head_(MachineLine()),
      display_(MachineLine(), DisplaySettings::Read(ctx_.SectionName())),
      displayLine_(ports_, display_.Settings().port, PortLineIo::Opening::kText) {
  const SectionSettings& set = ctx_.Settings();
  startAddress_ = set.Int("StartAddress");
  numberOfBytes_ = set.Int("NumberOfBytes");
  variant_ = set.Int("BalluffVariabel");
  toolReg_ = set.Upper("ToolReg");
}

// With no DisplayPort the display shares the machine line; otherwise a failed open is reported,
// but display_ is still started on displayLine_.
void BalluffChipChannel::ChannelStarted() {
  TapeChannel::ChannelStarted();
  if (display_.Settings().port.empty()) {
    display_.Start(&MachineLine());
  } else {
    std::string error;
    bool open = displayLine_.Open(error);
    ports_.ReportOpenFailure(open, displayLine_.Name(), error);
    display_.Start(&displayLine_);
  }
  if (balluffPort_.empty()) {
    // The head shares the machine's line: its block checks may be any
    // byte, so the line carries bytes as they are.
    std::string warning;
    // When the switch fails, the head is still started on the machine line, and the row says the
    // port is not open.
    bool raw = SwitchToRaw(ports_, portName_, MachinePort(), warning);
    if (!warning.empty()) {
      ctx_.ReportStatusNow(StatusGrid::kMessage, warning);
      ctx_.LogNotice(warning);
    }
    if (!raw) ctx_.ReportStatusNow(StatusGrid::kMessage, "Com-port ikke \xE5pen");
    head_.Start(&MachineLine(), false);
  } else {
    std::string error;
    bool open = headLine_.Open(error);
    ports_.ReportOpenFailure(open, balluffPort_, error);
    if (!headLine_.Warning().empty())
      ctx_.ReportStatusNow(StatusGrid::kMessage, headLine_.Warning());
    head_.Start(&headLine_, open);
  }
}

void BalluffChipChannel::ChannelStopped() {
  head_.Stop();
  headLine_.Close();
  display_.Stop();
  displayLine_.Close();
  TapeChannel::ChannelStopped();
}

// Run before each request, so a machine line that was reopened in text mode (binary false) is
// switched back to raw and the head restarted before it is used.
bool BalluffChipChannel::HeadReady() {
  ComPort& port = MachinePort();
  if (balluffPort_.empty() && port.IsOpen() && !port.binary) {
    std::string warning;
    SwitchToRaw(ports_, portName_, port, warning);
    head_.Start(&MachineLine(), false);
  }
  return head_.Usable();
}

void BalluffChipChannel::SendRequested() {
  if (!HeadReady()) {
    ctx_.ReportStatusNow(StatusGrid::kMessage, "Com-port ikke \xE5pen");
    return;
  }
  ctx_.ReportStatus(StatusGrid::kStatus, "Tester Balluff");
  ctx_.ReportStatusNow(StatusGrid::kMessage, "");
  std::string text;
  std::string error = head_.Test(text);
  ctx_.ReportStatus(StatusGrid::kStatus, error.empty() ? text : "Feilet");
  ctx_.ReportStatusNow(StatusGrid::kMessage, error);
}

void BalluffChipChannel::IdlePass() {
  MesgType& c = ctx_.Copy();
  // Called once, even when a read and a write come in the same pass.
  if (c.magazineRequest || c.unloadTool > 0) HeadReady();
  // Both may come in one pass; the read goes first.
  if (c.magazineRequest) {
    c.magazineRequest = false;
    ServeRead();
  }
  if (c.unloadTool > 0) {
    // The tool is copied before the request fields are zeroed, so a request is served once;
    // unloadPocket is only cleared.
    std::int32_t tool = c.unloadTool;
    c.unloadTool = 0;
    c.unloadPocket = 0;
    ServeWrite(tool);
  }
}

void BalluffChipChannel::ServeRead() {
  ctx_.TransferStart();
  files_.ResetAnalysis();
  ctx_.ReportStatus(StatusGrid::kStatus, "Leser Balluff");
  ctx_.ReportStatus(StatusGrid::kMessage, "");
  std::string error = ReadChip();
  Finish("Lese Balluff ferdig", error, true);
  ctx_.ConsoleFlush();
  ctx_.TransferEnd();
}

void BalluffChipChannel::ServeWrite(std::int32_t tool) {
  ctx_.TransferStart();
  files_.ResetAnalysis();
  ctx_.ReportStatus(StatusGrid::kStatus, "Skriver Balluff");
  ctx_.ReportStatus(StatusGrid::kMessage, "");
  std::string error = WriteChip(tool);
  Finish("Skrive Balluff ferdig", error, false);
  ctx_.ConsoleFlush();
  ctx_.TransferEnd();
}

// After a failed read, magazineReady stays unset and only resultCode (kResultFailed) tells the
// asker. With the message window off and display mode 1 or 3, nothing goes to the display; any
// other mode always gets the text.
void BalluffChipChannel::Finish(const std::string& done, const std::string& error, bool read) {
  // The row says how it went before the result is handed over, so whoever
  // waits for the result finds the text with it.
  lastError_ = error;
  ctx_.ReportStatus(StatusGrid::kStatus, done);
  ctx_.ReportStatusNow(StatusGrid::kMessage, error);
  if (!error.empty()) ctx_.LogNotice(done + ": " + error);
  MesgType& c = ctx_.Copy();
  // A failed read is a result too: whoever asked is not left waiting.
  if (read && error.empty()) c.magazineReady = true;
  c.resultCode = error.empty() ? kResultDone : kResultFailed;
  ctx_.PostResults();
  const int mode = display_.Settings().mode;
  if (messageWindow_ || (mode != 1 && mode != 3))
    display_.Message(!error.empty(), error.empty() ? done : error, "Balluff");
}

std::string BalluffChipChannel::ReadToolChip(ChipToolData& data) {
  std::string text;
  // data is assigned only on success, so on error it keeps whatever the caller passed in.
  std::string error = head_.Read(startAddress_, numberOfBytes_, text);
  if (error.empty()) data = ChipTextToToolData(text);
  return error;
}

std::string BalluffChipChannel::WriteToolChip(const ChipToolData& data) {
  std::string text, error;
  // A record that cannot be turned into chip text fails before the head is touched.
  if (!ToolDataToChipText(data, text, error)) return error;
  return head_.Write(startAddress_, text);
}

std::string BalluffChipChannel::ReadChip() {
  if (variant_ == kToolData) {
    ChipToolData data;
    std::string error = ReadToolChip(data);
    std::vector<std::uint8_t> buffer(kChipToolBufferSize, 0);
    // Even after a good read, a record that does not fit the buffer leaves it all zeros while
    // error carries the reason.
    if (error.empty() && !PutChipToolBuffer(data, buffer, error)) buffer.assign(buffer.size(), 0);
    // After a failed read the buffer holds no tool: what an earlier chip
    // carried is never taken for this one's.
    ctx_.WithEntry([&](MesgType& e) { e.presetterBuffer = buffer; });
    return error;
  }
  if (variant_ == kFixture) {
    std::string text;
    std::string error = head_.Read(startAddress_, numberOfBytes_, text);
    ChipFixture fixture;
    // On a failed read the fixture keeps its defaults and is still written, so chipBuffer is
    // replaced every time.
    if (error.empty())
      ChipTextToFixture(text, fixture.identity, fixture.individual, fixture.status);
    std::vector<std::uint8_t> buffer;
    PutFixtureBuffer(fixture, buffer);
    ctx_.WithEntry([&](MesgType& e) { e.chipBuffer = buffer; });
    return error;
  }
  return kBadVariant;
}

std::string BalluffChipChannel::WriteChip(std::int32_t tool) {
  if (variant_ == kToolData) {
    ChipToolData data;
    std::string error = ToolDataFor(tool, data);
    return error.empty() ? WriteToolChip(data) : error;
  }
  if (variant_ == kFixture) {
    std::vector<std::uint8_t> buffer;
    ctx_.WithEntry([&](MesgType& e) {
      // Without a chip buffer in the entry, GetFixtureBuffer gets an empty vector.
      if (e.chipBuffer) buffer = *e.chipBuffer;
    });
    ChipFixture f = GetFixtureBuffer(buffer);
    std::string text, error;
    if (!FixtureToChipText(f.identity, f.individual, f.status, text, error)) return error;
    return head_.Write(startAddress_, text);
  }
  return kBadVariant;
}

std::string BalluffChipChannel::ToolDataFor(std::int32_t tool, ChipToolData& data) {
  std::vector<std::uint8_t> buffer;
  ctx_.WithEntry([&](MesgType& e) {
    if (e.presetterBuffer) buffer = *e.presetterBuffer;
  });
  ChipToolData given = GetChipToolBuffer(buffer);
  // Example: the presetter buffer holds tool 12; a request for 12 writes that record as is, while
  // a request for 7 goes on to the register.
  if (given.toolNumber == tool) {
    data = given;
    return {};
  }
  const std::string noData =
      "Ingen verkt\xF8ydata for verkt\xF8y " + std::to_string(tool) + " \xE5 skrive";
  // When ExtPos of ToolReg is 0, no register is consulted and the request fails with noData.
  if (ExtPos(toolReg_) == 0) return noData;
  // The register holds only lengths and radii: the rest comes from this
  // holder's own chip, and when that cannot be read nothing is written.
  ChipToolData own;
  std::string error = ReadToolChip(own);
  if (!error.empty()) return "Brikken kunne ikke leses f\xF8r skriving: " + error;
  if (!ApplyRegisterTool(toolReg_, tool, own, error)) return error;
  data = own;
  return {};
}

}  // namespace tavo
