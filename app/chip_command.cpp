// tavo [FILE.ini] chip read|write: what a shop uses when a tool-holder chip
// is in doubt: the chip station of a machine reads the chip in front of its
// head and the record is printed, or writes a tool of the machine's tool
// register onto it. The machine's channel runs on its own for the one
// request, so the server must not hold the same port meanwhile.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "channels/base/channel_links.h"
#include "channels/base/channel_slot.h"
#include "command_args.h"
#include "commands.h"
#include "core/config.h"
#include "core/derived_settings.h"
#include "core/operator.h"
#include "core/text_format.h"
#include "core/win1252.h"
#include "protocols/chip/balluff_data.h"
#include "protocols/protocol_registry.h"
#include "tools/chip_tool_buffer.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo::app {
namespace {

constexpr char kUsage[] =
    "Bruk: tavo [FIL.ini] chip read [--machine N]\n"
    "      tavo [FIL.ini] chip write --tool T [--machine N]\n"
    "\n"
    "read    leser brikken foran lesehodet til maskin N (standard 1) og skriver\n"
    "        verktøydataene, ett felt per linje som navn=verdi (med\n"
    "        BalluffVariabel=2: oppspenningens tre tall).\n"
    "write   skriver verktøy T fra maskinens verktøyregister (ToolReg) til brikken;\n"
    "        lengder og radier kommer fra registeret, resten fra det brikken\n"
    "        allerede har.\n"
    "\n"
    "Maskinen må ha en brikkestasjon som protokoll (BALLUFF). Stopp maskinens\n"
    "kanal i serveren først: kommandoen åpner porten selv.\n";

// Bounds how long RunRequest waits for an answer. The deadline is fixed once before the loop runs
// and is only checked by the 50 ms poll, so a timeout shows up at most one poll after it passes.
constexpr auto kLimit = std::chrono::seconds(60);

// The channel's messages for the operator are the command's output.
class QuietOperator : public StderrOperator {
 public:
  // Drops the channel's operator messages so that standard output holds only the record. The
  // failure text is taken from the status grid and from the channel's last request error instead.
  void ShowChannelMessage(int, const std::string&, bool) override {}
};

// Text is kept in Windows-1252 inside the program (hence the \xF8 literals below) and converted to
// UTF-8 only here, at output.
void Fail(const std::string& message) {
  std::fprintf(stderr, "tavo: %s\n", AnsiToUtf8(message).c_str());
}

void Print(const std::string& line) {
  std::printf("%s\n", AnsiToUtf8(line).c_str());
}

// Three decimals, fixed point: 12.5 prints as "12.500". Every edge value, LengthMax and RadiusMax
// use this format.
std::string Real(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Pads to two digits, so 7 prints as "07". A value of 100 or more keeps all its digits.
std::string Two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", v);
  return buf;
}

// Prints the record as name=value lines in a fixed order. The description is wrapped in quotes
// without escaping, so a quote inside it appears as is.
void PrintTool(const ChipToolData& d) {
  auto field = [](const char* name, long value) {
    Print(std::string(name) + "=" + std::to_string(value));
  };
  field("TNo", d.toolNumber);
  field("Edges", d.edges);
  field("ToolSizeLeft", d.sizeLeft);
  field("ToolSizeRight", d.sizeRight);
  field("MagLocType", d.magLocType);
  field("ToolStatus", d.toolStatus);
  field("ToolMonitoring", d.toolMonitoring);
  field("ToolStatusUser", d.toolStatusUser);
  field("SpeedLimit", d.speedLimit);
  field("TorqueLimit", d.torqueLimit);
  field("HeadGearRatio1", d.gearRatio1);
  field("HeadGearRatio2", d.gearRatio2);
  field("ProbeCode", d.probeCode);
  field("RemainingLifeMinutes", d.lifeMinutes);
  field("RemainingLifeChanges", d.lifeChanges);
  field("NominalLifeTimeMinutes", d.nominalMinutes);
  field("NominalLifeTimeChanges", d.nominalChanges);
  field("Reserved", d.reserved);
  field("NominalHolderLifeTime", d.holderLife);
  Print("Description=\"" + d.description + "\"");
  // Labels for the 13 entries of an edge's values array, in array order: kValues[v] names
  // values[v].
  static const char* const kValues[13] = {
      "Length1",     "Length2",     "Length3",       "Radius1", "CornerRadius",
      "Length4",     "Length5",     "Angle1",        "Angle2",  "BaseLength1",
      "BaseLength2", "BaseLength3", "ClearanceAngle"};
  // Exactly two edges, Edge1 and Edge2, are printed whatever d.edges says.
  for (int i = 0; i < 2; ++i) {
    const ChipEdge& e = d.edge[static_cast<size_t>(i)];
    const std::string edge = "Edge" + std::to_string(i + 1) + ".";
    Print(edge + "ToolType=" + std::to_string(e.toolType));
    Print(edge + "NosePosition=" + std::to_string(e.nosePosition));
    for (size_t v = 0; v < 13; ++v)
      Print(edge + kValues[v] + "=" + Real(e.values[v]));
    Print(edge + "ProfileNumber=" + std::to_string(e.profileNumber));
    Print(edge + "DresserNumber=" + std::to_string(e.dresserNumber));
  }
  // A record without a time prints "Time=ingen" instead of a timestamp.
  if (d.time)
    Print("Time=" + std::to_string(d.time->year) + "-" + Two(d.time->month) + "-" +
          Two(d.time->day) + " " + Two(d.time->hour) + ":" + Two(d.time->minute));
  else
    Print("Time=ingen");
  field("DiameterCategory", d.diameterCategory);
  field("LengthCategory", d.lengthCategory);
  field("WeightCategory", d.weightCategory);
  Print("LengthMax=" + Real(d.lengthMax));
  Print("RadiusMax=" + Real(d.radiusMax));
}

// done is set once by the poll when it decides. ok needs both an answer and kResultDone. entry is
// a copy of the machine's record at that moment, so its buffers outlive the channel.
struct Outcome {
  bool done = false, ok = false;
  std::string message;
  MesgType entry;
};

// Runs the machine's chip channel for one request (set by ask) and waits
// for its result.
Outcome RunRequest(int machine, const std::function<void(MesgType&)>& ask) {
  // ui.Run's return value is read below as the signal that ended the loop.
  HeadlessUiThread::BlockStopSignals();
  // The channel holds pointers to these locals through links, so they must outlive it. The channel
  // is stopped and reset before this function returns.
  HeadlessUiThread ui;
  StatusGrid grid;
  ConsoleModel console;
  ActiveLabel label;
  MachineTable records;
  QuietOperator op;
  ChannelLinks links;
  links.ui = &ui;
  links.grid = &grid;
  links.console = &console;
  links.label = &label;
  links.records = &records;
  links.services.op = &op;
  // The channel reads its machine's section through the Balluff row's tables.
  links.settingsTables = kBalluffProtocolKeys.tables;
  ChannelSlot<BalluffChipChannel> channel;
  Outcome outcome;
  // Fixed before Run starts, so time spent setting up the channel counts against the limit.
  const auto end = std::chrono::steady_clock::now() + kLimit;
  // Setup runs on the UI thread once Run starts the loop, as does every later access to records
  // and the channel.
  ui.Post([&] {
    // machine indexes records directly; MachineOption limits it to 1..100.
    MesgType& e = records[static_cast<size_t>(machine)];
    // Both buffers are allocated before the request is set and the channel is created, so the read
    // data has somewhere to go. RunChip later reads the tool record from presetterBuffer and a
    // fixture from chipBuffer.
    e.AllocatePresetterBuffer();
    e.AllocateChipBuffer();
    ask(e);
    channel = std::make_unique<BalluffChipChannel>(machine, links);
    channel->SetMessageWindow(false);
    channel.Start();
    // A repeating 50 ms poll that ends the loop on the first of three events: an answer, the
    // channel stopping, or the deadline passing.
    ui.StartTimer(std::chrono::milliseconds(50), true, [&] {
      // Ignores any tick that arrives after the outcome is decided, before Stop has ended the
      // loop.
      if (outcome.done) return;
      const MesgType& entry = records[static_cast<size_t>(machine)];
      const bool answered = entry.resultCode != kResultPending;
      const bool gone = !channel->Running();
      const bool late = std::chrono::steady_clock::now() > end;
      // Precedence: the grid's message first, replaced by the timeout text when late, else by the
      // status cell when the channel is gone with no message. A late, stopped channel therefore
      // reports the timeout.
      if (!answered && !gone && !late) return;
      outcome.done = true;
      outcome.ok = answered && entry.resultCode == kResultDone;
      outcome.message = grid.Cell(machine, StatusGrid::kMessage);
      if (!answered && late) outcome.message = "Tidsavbrudd: brikkestasjonen svarte ikke";
      if (!answered && gone && outcome.message.empty())
        outcome.message = "Kanalen stoppet: " + grid.Cell(machine, StatusGrid::kStatus);
      // Copied so the buffers can still be read after channel.Reset.
      outcome.entry = entry;
      ui.Stop();
    });
  });
  // A nonzero return counts as an interruption ("Avbrutt") if the poll never decided.
  int signal = ui.Run();
  // The slot is empty if the loop ended before the posted setup ran.
  if (channel) {
    channel.Stop();
    // The row may have moved on (a line that went away after the answer);
    // the request's own text is the one to show.
    if (outcome.done && outcome.entry.resultCode != kResultPending)
      outcome.message = channel->LastRequestError();
    channel.Reset();
  }
  // Reached only when the loop ended without the poll deciding, i.e. by a signal or with the
  // channel already stopped.
  if (!outcome.done) outcome.message = signal ? "Avbrutt" : "Kanalen stoppet";
  return outcome;
}

}  // namespace

// Checks the arguments before reading any configuration, so usage faults need no ini file. Then
// verifies the machine has a Balluff chip station, runs one request and prints the result. Exit 0
// on success, 1 on failure, 2 on bad usage.
int RunChip(const std::string& programFile, const std::string& firstArg, const Args& args) {
  if (args.empty()) return UsageError("underkommando mangler", kUsage);
  const std::string verb = args.front();
  if (verb == "--help" || verb == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (verb != "read" && verb != "write")
    return UsageError("ukjent underkommando: " + AnsiToUtf8(verb), kUsage);
  // tool stays 0 unless --tool is given; toolOption rejects values below 1, so 0 means the option
  // is missing.
  int machine = 1;
  long tool = 0;
  ValueOption toolOption{"--tool", [&tool](const std::string& value) {
                           int v = 0;
                           if (!ParseIntText(value, v) || v < 1)
                             return "ugyldig verktøynummer: " + AnsiToUtf8(value);
                           tool = v;
                           return std::string();
                         }};
  // maxPositional 0 makes any non-option argument after the verb an error.
  CommandArgs command{.usage = kUsage,
                      .unknown = "ukjent eller ufullstendig argument: ",
                      .maxPositional = 0,
                      .options = {MachineOption(machine)}};
  // --tool is known only to write; given to read, ReadArgs reports it as an unknown argument.
  if (verb == "write") command.options.push_back(toolOption);
  Args positional;
  if (auto exitCode = ReadArgs(Args(args.begin() + 1, args.end()), command, positional))
    return *exitCode;
  if (verb == "write" && tool == 0) return UsageError("--tool mangler", kUsage);
  StartCommandConfiguration(programFile, firstArg);

  const std::string section = MachineSection(machine);
  const std::string protocol = ReadIniUpper(section, "Protokoll", "STANDARD");
  // Compared by protocol number rather than by name, so any name that maps to BALLUFF's number
  // passes.
  if (ProtocolNumber(protocol) != ProtocolNumber("BALLUFF")) {
    Fail(section + " har ingen brikkestasjon (Protokoll=" + protocol + ")");
    return 1;
  }
  const int variant = ReadIniInt(section, "BalluffVariabel", BalluffChipChannel::kToolData);
  // Writing supports only the tool-data variant; a fixture-variant station is refused before the
  // port is opened.
  if (verb == "write" && variant != BalluffChipChannel::kToolData) {
    Fail("chip write skriver verkt\xF8ydata; " + section +
         " har BalluffVariabel=" + std::to_string(variant));
    return 1;
  }

  // read asks via magazineRequest; write names the tool to write through unloadTool.
  Outcome outcome = RunRequest(machine, [&](MesgType& e) {
    if (verb == "read")
      e.magazineRequest = true;
    else
      e.unloadTool = static_cast<std::int32_t>(tool);
  });
  if (!outcome.ok) {
    Fail(outcome.message.empty() ? std::string("Brikken kunne ikke leses") : outcome.message);
    return 1;
  }
  if (verb == "write") {
    Print("Verkt\xF8y " + std::to_string(tool) + " skrevet til brikken");
    return 0;
  }
  // Fixture stations put their data in chipBuffer; a missing buffer is decoded as an empty vector.
  if (variant == BalluffChipChannel::kFixture) {
    ChipFixture f =
        GetFixtureBuffer(outcome.entry.chipBuffer.value_or(std::vector<std::uint8_t>{}));
    Print("Identnummer=" + std::to_string(f.identity));
    Print("Individnummer=" + std::to_string(f.individual));
    Print("Status=" + std::to_string(f.status));
    return 0;
  }
  // Tool data is decoded from presetterBuffer, not chipBuffer; a missing buffer is decoded as an
  // empty vector.
  PrintTool(GetChipToolBuffer(outcome.entry.presetterBuffer.value_or(std::vector<std::uint8_t>{})));
  return 0;
}

}  // namespace tavo::app
