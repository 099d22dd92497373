#pragma once
// A presetter channel whose nominal data comes from the shop's tool
// database: before a measured tool is checked, the system's nominal register
// is written anew from the tools the database lists for the system's
// machine.

#include <string>

#include "protocols/presetter/for_inst.h"

namespace tavo {

class DatabasePresetterChannel : public PresetterChannel {
 public:
  DatabasePresetterChannel(int machine, ChannelLinks links, std::string section = {});

 protected:
  void PrepareNominal(bool milling, int system, const std::string& nominalFile) override;
};

// The tools of a database machine key, read from the tool database of the
// main ini file (section ADO), written as the whole nominal register
// `nominalFile` (mill records when milling, else lathe records). The register
// is replaced only when every row could be read and held; otherwise it stays
// as it was and the result is false with the reason in `message`.
bool RewriteNominalRegister(const std::string& machineKey, bool milling,
                            const std::string& nominalFile, std::string& message);

}  // namespace tavo
