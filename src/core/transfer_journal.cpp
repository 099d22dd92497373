/*
 * Maps the transfer enums to the words the journal stores and back, and derives the name a
 * record's history is looked up by.
 */
#include "core/transfer_journal.h"

#include "core/win1252.h"

namespace tavo {
namespace {

// The order must match TransferResult's enumerators, because ResultWord indexes and ResultFromWord
// casts by position.
constexpr const char* kResultWords[] = {"mottatt",       "sendt",   "hentet", "lastet opp",
                                        "lagt til side", "avbrutt", "avvist"};

}  // namespace

const char* DirectionWord(TransferDirection direction) {
  return direction == TransferDirection::kIn ? "inn" : "ut";
}

const char* ResultWord(TransferResult result) {
  return kResultWords[static_cast<int>(result)];
}

std::optional<TransferDirection> DirectionFromWord(std::string_view word) {
  if (word == "inn") return TransferDirection::kIn;
  if (word == "ut") return TransferDirection::kOut;
  // The comparison is exact: "Inn" gives no direction.
  return std::nullopt;
}

std::optional<TransferResult> ResultFromWord(std::string_view word) {
  for (int i = 0; i < static_cast<int>(std::size(kResultWords)); ++i)
    if (word == kResultWords[i]) return static_cast<TransferResult>(i);
  return std::nullopt;
}

std::string TransferRecord::Name() const {
  // Both separators are accepted, so "C:\\Prog\\a1.nc" and "/x/a1.nc" both give "A1.NC".
  size_t slash = program.find_last_of("/\\");
  return AnsiUpper(slash == std::string::npos ? program : program.substr(slash + 1));
}

}  // namespace tavo
