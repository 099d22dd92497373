/*
 * Takes one presetter text per tool and stores the measured values in the machine's mill or lathe
 * tool register. Receive reads a text, and Parse turns it into a reading, with the site layout
 * test when the profile asks for it. Handle validates the tool and system numbers and shifts the
 * tool number by the system's offset. It checks the values against the tool's nominal record when
 * there is one, and may read further texts for a second reading or a second data set before
 * storing. ReadAgain reuses ReadText and Parse but waits for a first byte, so each extra text must
 * start within kSecondTextReads polls.
 */
#include "protocols/presetter/for_inst_fd.h"

#include <limits>

#include "channels/base/status_grid.h"
#include "core/derived_settings.h"
#include "core/host_fs.h"
#include "tools/nominal_data.h"
#include "tools/presetter_system.h"
#include "tools/record_fields.h"
#include "tools/tool_register.h"

namespace tavo {
namespace {

// Reads without a byte before a second text counts as not sent.
constexpr int kSecondTextReads = 60;
// Where a lathe tool record keeps the values of its second data set.
constexpr std::size_t kSecondZOffset = 16, kSecondXOffset = 22;

// Both bounds are inclusive: 5 lies in 5..10.
bool InRange(double v, double lo, double hi) {
  return v >= lo && v <= hi;
}

// The characters a numeric field of a site text may hold; any other character fails the layout.
bool NumberLike(char c) {
  return c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

}  // namespace

bool SiteLayoutFits(const std::string& raw, bool diameter) {
  // Maps a 1-based position to its character, giving NUL past the end.
  auto at = [&](std::size_t pos) { return pos <= raw.size() ? raw[pos - 1] : '\0'; };
  // The length test guarantees position 65, read for a diameter, lies inside the text.
  if (raw.size() <= 64 || at(32) != 'M' || at(45) != '.' || at(60) != '.') return false;
  if (diameter && at(65) != 'D') return false;
  // Each pair is an inclusive range of 1-based positions; one character outside NumberLike
  // anywhere in them rejects the whole text.
  for (auto [from, to] : {std::pair{3, 6}, {34, 35}, {41, 48}, {56, 63}})
    for (int p = from; p <= to; ++p)
      if (!NumberLike(at(static_cast<std::size_t>(p)))) return false;
  return true;
}

ToolKindPresetterChannel::ToolKindPresetterChannel(int machine, ChannelLinks links, bool milling,
                                                   std::string section)
    : TapeChannel(machine, std::move(links), std::move(section)), milling_(milling) {
  // The presetter type comes from the channel's section and selects how ParsePresetterText reads
  // each text.
  type_ = ReadPresetterType(ctx_.SectionName());
}

bool ToolKindPresetterChannel::ReadText(bool waitForFirst, const std::string& prompt,
                                        std::string& raw) {
  raw.clear();
  unsigned char b = 0;
  if (waitForFirst) {
    int idle = 0;
    // Each ReadChar that returns nothing counts as one idle poll; stopping the channel or
    // kSecondTextReads of them ends the wait with false and an empty text.
    while (!ports_.ReadChar(MachinePort(), false, b))
      if (Terminated() || ++idle >= kSecondTextReads) return false;
    raw.push_back(static_cast<char>(b));
  }
  // When waiting, the prompt appears only after the first byte, so a text that never starts leaves
  // the window unchanged.
  ctx_.ShowMessageWindow(false, prompt, false);
  // One short text per tool; what goes beyond the bound is not kept.
  while (!Terminated() && ports_.ReadChar(MachinePort(), false, b))
    if (raw.size() < static_cast<std::size_t>(files_.kMaxHead)) raw.push_back(static_cast<char>(b));
  // An empty text counts as nothing read; a text cut at kMaxHead still counts.
  return !raw.empty();
}

PresetterReading ToolKindPresetterChannel::Parse(const std::string& raw) {
  PresetterReading r =
      ParsePresetterText(type_, PresetterText(raw, files_.HeadLimit(ctx_.SectionName())));
  // The layout test runs only on a reading the parser accepted and can only turn valid into
  // invalid.
  if (r.valid && IsSiteProfile() && !SiteLayoutFits(raw, r.diameter)) r.valid = false;
  return r;
}

bool ToolKindPresetterChannel::ReadAgain(const std::string& prompt, int system, double& x,
                                         double& z) {
  std::string raw;
  if (!ReadText(true, prompt, raw)) return false;
  const PresetterReading r = Parse(raw);
  if (!r.valid) return false;
  // The further reading goes through the same system settings as the first, so its x and z carry
  // the same adjustment.
  const PresetterSystem sys = ReadSystemSettings(ctx_.SectionName(), system, r.diameter, r.x, r.z);
  x = sys.x;
  z = sys.z;
  return true;
}

void ToolKindPresetterChannel::Refuse(const std::string& text) {
  ctx_.ReportStatus(StatusGrid::kMessage, text);
  ctx_.ShowMessageWindow(true, text, false);
}

ReceptionReply ToolKindPresetterChannel::Receive() {
  ReceptionReply reply;
  ++receptions_;
  // The counter rises on each call, so the status shows how many texts this channel has taken.
  ctx_.ReportStatus(StatusGrid::kStatus, "Mottar verkt\xF8ydata - " + std::to_string(receptions_));
  ctx_.ReportStatus(StatusGrid::kMessage, "");
  std::string raw;
  // The result of ReadText is not used here; Handle decides from the parsed reading alone.
  ReadText(false, "Leser data", raw);
  Handle(Parse(raw));
  ctx_.ConsoleFlush();
  Sleep(2000);
  return reply;
}

void ToolKindPresetterChannel::Handle(const PresetterReading& reading) {
  // Tool and system numbers are wide integers in the reading; both must fit a 32-bit int before
  // the casts below.
  constexpr long long kMaxKey = std::numeric_limits<std::int32_t>::max();
  if (reading.tool <= 0 || !reading.valid || reading.tool > kMaxKey || reading.system < 0 ||
      reading.system > kMaxKey) {
    ctx_.ReportStatus(StatusGrid::kMessage, "Fikk ikke tak i verkt\xF8ynummeret");
    ctx_.ShowMessageWindow(true, "Mangler toolnummer", false);
    return;
  }
  const int system = static_cast<int>(reading.system);
  const PresetterSystem sys =
      ReadSystemSettings(ctx_.SectionName(), system, reading.diameter, reading.x, reading.z);
  // Tool 12 on a system with offset 100 is stored as tool 112; the sum is kept in long long so it
  // can be range-checked before the cast.
  const long long number = reading.tool + sys.offset;
  // A system with invalid settings, or set for the other tool kind, is refused, followed by a
  // three-second pause.
  if (!sys.valid || sys.milling != milling_) {
    Refuse("Ugyldige data for system");
    Sleep(3000);
    return;
  }
  if (number <= 0 || number > kMaxKey) {
    Refuse("Ugyldig verkt\xF8ynummer");
    return;
  }
  const int tool = static_cast<int>(number);
  const std::string toolText = "Verkt\xF8ydata for verkt\xF8y " + std::to_string(tool) + " mottatt";
  std::string registerFile, nominalFile;
  // An empty register name means there is nowhere to store the tool.
  files_.ToolFileNames(!milling_, false, registerFile, nominalFile);
  if (registerFile.empty()) {
    Refuse(kToolStoreFailed);
    return;
  }
  double x = sys.x, z = sys.z;

  // The nominal record decides what is checked and whether more readings
  // follow.
  const bool nominalExists = !nominalFile.empty() && HostFs::FileExists(nominalFile);
  MillNominalRecord millNominal;
  LatheNominalRecord latheNominal;
  bool haveNominal = false;
  if (nominalExists) {
    if (milling_) ImportNominalFile(nominalFile);
    // A nominal file that exists but has no record for this tool refuses the tool rather than
    // storing it unchecked.
    haveNominal = milling_ ? GetToolRecord(nominalFile, tool, millNominal)
                           : GetToolRecord(nominalFile, tool, latheNominal);
    if (!haveNominal) {
      Refuse("Mangler nominelle data");
      ctx_.ReportStatus(StatusGrid::kStatus, toolText);
      return;
    }
  } else if (IsSiteProfile()) {
    bool known = false;
    if (milling_) {
      MillToolRecord existing;
      known = GetToolRecord(registerFile, tool, existing);
    } else {
      LatheToolRecord existing;
      known = GetToolRecord(registerFile, tool, existing);
    }
    if (!known) {
      Refuse("Mangler eksisterende data");
      ctx_.ReportStatus(StatusGrid::kStatus, toolText);
      return;
    }
  }

  // A milling tool read twice: the second reading gives the length when it
  // lies in the length band (or the bands overlap and cannot tell them
  // apart), else the radius.
  auto readTwice = [&](double lMin, double lMax, double rMin, double rMax, double& rx, double& rz) {
    ctx_.ShowMessageWindow(false, "Venter p\xE5 2. record", false);
    ctx_.ReportStatus(StatusGrid::kMessage, "Venter p\xE5 2. record");
    double x2 = 0, z2 = 0;
    if (!ReadAgain("Leser 2. record", system, x2, z2)) {
      ctx_.ReportStatus(StatusGrid::kMessage, "2. verkt\xF8yrecord ikke mottatt");
      ctx_.ShowMessageWindow(true, "2. innlesing feilet", false);
      Sleep(3000);
      return false;
    }
    // Example: length band 50..200 and radius band 0..20 do not overlap, so z2 = 120 replaces the
    // length while z2 = 10 makes x2 replace the radius.
    if (InRange(z2, lMin, lMax) || (lMin <= rMax && rMin <= lMax))
      rz = z2;
    else
      rx = x2;
    return true;
  };
  // Only a milling tool whose nominal record sets readTwice waits for this; a failed second
  // reading ends handling without storing.
  if (milling_ && haveNominal && millNominal.readTwice &&
      !readTwice(millNominal.lengthMin, millNominal.lengthMax, millNominal.radiusMin,
                 millNominal.radiusMax, x, z))
    return;

  if (haveNominal) {
    // The mill check takes length before radius, the lathe check x before z.
    const NomCheck check = milling_ ? CheckMillNominal(3, tool, z, x, sys.radius, nominalFile)
                                    : CheckLatheNominal(3, tool, x, z, nominalFile);
    if (!check.ok) {
      // A failed check whose nominal record was not found is reported as missing data, otherwise
      // as out of tolerance.
      Refuse(check.nominalExists ? "Utenfor toleranser" : "Mangler nominelle data");
      ctx_.ReportStatus(StatusGrid::kStatus, toolText);
      return;
    }
  }

  RegisterRecord bytes;
  MillToolRecord mill;
  LatheToolRecord lathe;
  if (milling_) {
    mill.number = tool;
    mill.radius = x;
    mill.length = z;
  } else {
    // Loading the lathe record first keeps fields this handler does not set; only number, x and z
    // are replaced.
    GetToolRecord(registerFile, tool, lathe);  // the tool's other fields stay
    lathe.number = tool;
    lathe.x = x;
    lathe.z = z;
  }

  // The second data set, against the second band.
  const bool secondSet =
      haveNominal && (milling_ ? millNominal.HasSecondBand() : latheNominal.HasSecondLengths());
  double x2 = 0, z2 = 0;
  if (secondSet) {
    ctx_.ShowMessageWindow(false, "Venter p\xE5 datasett 2", false);
    ctx_.ReportStatus(StatusGrid::kStatus, "Venter p\xE5 datasett 2");
    ctx_.ReportStatus(StatusGrid::kMessage, "");
    // Failure here ends handling with nothing stored, not even the first set.
    if (!ReadAgain("Leser 2. datasett", system, x2, z2)) {
      ctx_.ReportStatus(StatusGrid::kStatus, "Innlesing av 2. datasett feilet");
      ctx_.ShowMessageWindow(true, "Mangler 2. datasett", false);
      return;
    }
    // For a readTwice milling tool the second set is itself read twice against the second bands,
    // updating x2 or z2.
    if (milling_ && millNominal.readTwice &&
        !readTwice(millNominal.lengthMin2, millNominal.lengthMax2, millNominal.radiusMin2,
                   millNominal.radiusMax2, x2, z2))
      return;
    const NomCheck check = milling_
                               ? CheckMillNominal(3, tool, z2, x2, sys.radius, nominalFile, true)
                               : CheckLatheNominal(3, tool, x2, z2, nominalFile, true);
    if (!check.ok) {
      Refuse("Utenfor toleranser");
      ctx_.ReportStatus(StatusGrid::kStatus, toolText);
      return;
    }
  }

  bool stored = false;
  if (milling_) {
    if (secondSet) {
      mill.radius2 = x2;
      mill.length2 = z2;
    }
    stored = StoreToolRecord(registerFile, mill);
  } else {
    // Lathe second-set values are patched into the encoded bytes by PutReal48, z at offset 16 and
    // x at offset 22; any encode or write failure counts as not stored.
    stored = lathe.Encode(bytes) && (!secondSet || (PutReal48(bytes, kSecondZOffset, z2) &&
                                                    PutReal48(bytes, kSecondXOffset, x2)));
    if (stored) {
      FilBesk d = SetupRegister(RegisterKind::kLatheTool, registerFile);
      stored = StoreRecord(d, bytes);
    }
  }
  if (stored) {
    ctx_.PostResultLine(registerFile, std::to_string(tool));
    // With a nominal record the message reports the tool within tolerance, otherwise the register
    // it went to.
    ctx_.ReportStatus(StatusGrid::kMessage, haveNominal
                                                ? "Verkt\xF8yet er innenfor tolleransene"
                                                : "Verkt\xF8ydata ble lagret i " + registerFile);
    ctx_.ShowMessageWindow(false, "OK", false);
  } else {
    ctx_.ReportStatus(StatusGrid::kMessage, kToolStoreFailed);
    ctx_.ShowMessageWindow(true, "Lagring feilet", false);
  }
  ctx_.ReportStatus(StatusGrid::kStatus, toolText);
}

}  // namespace tavo
