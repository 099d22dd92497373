/*
 * Drives an operator terminal on a second serial port beside the presetter channel. The port opens
 * when the channel starts and closes after it stops. While it is open, EveryPass polls one key a
 * pass and Key steps through three input states: idle, file name or tool number. A finished file
 * name goes to the status grid's file name cell and a finished tool number becomes the requested
 * tool. Input left without keys for kInputPasses passes is dropped.
 */
#include "protocols/presetter/for_inst_term.h"

#include "channels/base/status_grid.h"
#include "core/config.h"
#include "core/path_text.h"
#include "core/text_format.h"

namespace tavo {
namespace {

// Carriage return ends an input; backspace removes the last character.
constexpr unsigned char kCr = 0x0D, kBs = 0x08;
// Written before every four-line screen.
constexpr char kClear[] = "\x1BL\x1BJ";
// Written before the input line so it replaces what stood on that line.
constexpr char kClearLine[] = "\r\x1BK";
// Passes without a key that end an input.
constexpr int kInputPasses = 30;
// Letters keyed in for the digits 0..9 where only digits are wanted.
constexpr std::string_view kDigitLetters = "XHIJMNORST";
// The longest input kept: a file name or a tool number.
constexpr std::size_t kMaxInput = 64;

// Covers '.', '/', the digits and upper-case letters.
bool Keyable(unsigned char c) {
  return (c >= '.' && c <= '9') || (c >= 'A' && c <= 'Z');
}

}  // namespace

TerminalPresetterChannel::TerminalPresetterChannel(int machine, ChannelLinks links,
                                                   std::string section)
    : PresetterChannel(machine, std::move(links), std::move(section)) {
  // Without a TermPort setting, machine 2 uses COM3.
  termPortName_ = ctx_.Settings().Upper("TermPort", "COM" + std::to_string(Machine() + 1));
  digitsOnly_ = ctx_.Settings().Bool("BareTall");
}

void TerminalPresetterChannel::ChannelStarted() {
  // A failed open leaves termOpen_ false, which silences ShowScreen and the key polling; the base
  // channel still starts.
  termOpen_ = ports_.OpenPort(termPortName_, "", false, term_);
  if (!termOpen_)
    ctx_.ReportStatus(StatusGrid::kMessage, "Kan ikke \xE5pne terminalport: " + termPortName_);
  PresetterChannel::ChannelStarted();
  ShowIdleScreen();
}

void TerminalPresetterChannel::ChannelStopped() {
  // The base channel stops before the terminal port closes.
  PresetterChannel::ChannelStopped();
  if (termOpen_) ports_.ClosePort(term_);
  termOpen_ = false;
}

void TerminalPresetterChannel::ShowScreen(const std::string& l1, const std::string& l2,
                                          const std::string& l3, const std::string& l4,
                                          bool error) {
  if (!termOpen_) return;
  std::string text = kClear + l1 + "\r\n" + l2 + "\r\n" + l3 + "\r\n" + l4;
  if (error) text += '\a';
  ports_.WriteString(term_, PlainLetters(text), true);
  ports_.FlushOutput(term_);
}

void TerminalPresetterChannel::ShowIdleScreen() {
  std::string name = ctx_.GetStatusCell(StatusGrid::kFileName);
  // Names longer than 20 characters are cut to their file name part.
  if (name.size() > 20) name = ExtractFileName(name);
  const int tool = RequestedTool();
  ShowScreen("F1:Filnavn:", name, "Verkt\xF8y:", tool > 0 ? std::to_string(tool) : "", false);
}

void TerminalPresetterChannel::ShowPresetterMessage(bool error, int system,
                                                    const std::string& first,
                                                    const std::string& second) {
  // The terminal shows `second` on line one and `first`, or the system's display file name when it
  // is empty, on line three; the base message goes out only when a display width is set.
  ShowScreen(second, "", first.empty() ? DisplayFileName(system) : first, "", error);
  if (DisplayWidth() > 0) PresetterChannel::ShowPresetterMessage(error, system, first, second);
}

void TerminalPresetterChannel::ShowInputLine() {
  ports_.WriteString(term_, kClearLine + typed_, true);
  ports_.FlushOutput(term_);
}

void TerminalPresetterChannel::StartInput(Input mode, const std::string& prompt,
                                          std::string first) {
  input_ = mode;
  typed_ = std::move(first);
  quietPasses_ = 0;
  if (!prompt.empty()) {
    ports_.WriteString(term_, kClearLine + PlainLetters(prompt), true);
    ports_.FlushOutput(term_);
  }
  if (!typed_.empty()) ShowInputLine();
}

void TerminalPresetterChannel::Key(unsigned char byte) {
  // With no input running, byte 17 starts a file name, 18 to 21 a tool number, a keyable character
  // starts a file name with itself, and anything else redraws the idle screen.
  if (input_ == Input::kNone) {
    if (byte == 17)
      StartInput(Input::kFileName, "FilNavn:", "");
    else if (byte >= 18 && byte <= 21)
      StartInput(Input::kTool, "Verkt\xF8y:", "");
    else if (Keyable(byte))
      StartInput(Input::kFileName, "", std::string(1, static_cast<char>(byte)));
    else
      ShowIdleScreen();
    return;
  }
  quietPasses_ = 0;
  if (byte == kCr) {
    const Input mode = input_;
    input_ = Input::kNone;
    // A tool number that does not convert to a positive value leaves the requested tool as it was.
    if (mode == Input::kFileName)
      ctx_.ReportStatusNow(StatusGrid::kFileName, typed_);
    else if (const int tool = DigitsToInt(typed_); tool > 0)
      SetRequestedTool(tool);
    typed_.clear();
    ShowIdleScreen();
    return;
  }
  if (byte == kBs) {
    if (!typed_.empty()) typed_.pop_back();
  } else {
    // Where only digits are wanted, a letter of kDigitLetters stands for its index: 'M' is at
    // index 4 and becomes '4'.
    if ((input_ == Input::kTool || digitsOnly_) &&
        kDigitLetters.find(static_cast<char>(byte)) != std::string_view::npos)
      byte = static_cast<unsigned char>('0' + kDigitLetters.find(static_cast<char>(byte)));
    // Tool input and digits-only mode keep digits only, file names any keyable character; beyond
    // kMaxInput characters further keys are ignored.
    const bool allowed =
        input_ == Input::kTool || digitsOnly_ ? byte >= '0' && byte <= '9' : Keyable(byte);
    if (allowed && typed_.size() < kMaxInput) typed_.push_back(static_cast<char>(byte));
  }
  ShowInputLine();
}

void TerminalPresetterChannel::EveryPass(bool busy) {
  PresetterChannel::EveryPass(busy);
  if (!termOpen_) return;
  unsigned char byte = 0;
  if (ports_.PollChar(term_, byte)) {
    Key(byte);
  } else if (input_ != Input::kNone && ++quietPasses_ >= kInputPasses) {
    input_ = Input::kNone;
    typed_.clear();
    ShowIdleScreen();
  }
}

}  // namespace tavo
