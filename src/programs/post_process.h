#pragma once
// Post-processing: a received program rewritten while it is stored. The
// machine key EtterBehandling picks the kind.

#include <string_view>

namespace tavo {

enum class PostProcess {
  kNone = 0,
  kProsjektor = 1,  // "PROSJEKTOR": every two lines joined into one
};

// The kind of an upper-cased EtterBehandling value: "PROSJEKTOR", or none
// for "INGEN" and the empty text. False (and kNone) for any other value.
bool ParsePostProcess(std::string_view value, PostProcess& kind);

// Reads EtterBehandling of the section (upper-cased, default "Ingen"). An
// unknown value gives kNone and a warning box captioned with the section name:
// "Ugyldig etterbehandling: " + value.
PostProcess ReadPostProcess(std::string_view section);

// Writes target (created or truncated) from the receive buffer source.
// PROSJEKTOR joins line 1 with line 2, 3 with 4 and so on; an odd last line
// is written on its own. True on success; false when no line came out, a
// read or write failed, or a line exceeds this layer's line limit. kNone
// writes nothing and gives false: the caller stores the buffer itself.
bool PostProcessFile(PostProcess kind, std::string_view source, std::string_view target);

}  // namespace tavo
