#pragma once
// Nominal data: the import of a shop's nominal tool list (a ".SDV" file of
// semicolon-separated lines beside the mill nominal register) and the
// tolerance check of a measured tool against its nominal record.

#include <string>
#include <string_view>

namespace tavo {

// Imports F's ".SDV" file into the mill and lathe nominal registers named
// after F, if there is one. The file is deleted only when every line was
// stored; otherwise it stays for the next attempt and the result is false
// with kToolStoreFailed in message. True when there is no file.
bool ImportNominalFile(const std::string& millNominalFile, std::string* message = nullptr);

struct NomCheck {
  bool ok = true;
  bool nominalExists = true;
};

// The check level of a presetter system: key "NomSjekk" + system in the
// channel's section; 0 (no check) unless 1..3.
int NomCheckLevel(std::string_view section, int system);

// Checks a measured milling tool (length, radius) against the tool's mill
// nominal record, after importing the nominal list. The measured radius is
// then adjusted by the record's radius rule: rule 1 zeroes it, rule 2
// subtracts the radius correction (halved when radiusIsRadius: the
// correction is a diameter). With secondBand the second tolerance band is
// used and only rule 1 applies.
NomCheck CheckMillNominal(int level, int tool, double length, double& radius, bool radiusIsRadius,
                          const std::string& nominalFile, bool secondBand = false);

// Checks a measured turning tool (X, Z) against the tool's lathe nominal
// record: both within the record's tolerance of the nominal lengths (the
// second lengths with secondLengths).
NomCheck CheckLatheNominal(int level, int tool, double x, double z, const std::string& nominalFile,
                           bool secondLengths = false);

}  // namespace tavo
