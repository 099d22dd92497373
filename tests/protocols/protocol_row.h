#pragma once
// The registry row of a protocol class, for tests that make the channel
// themselves rather than through the registry: its links must carry the
// row's settings tables, as the registry's CreateChannel gives them.
// A test's own subclass of a protocol class finds the row of its base.

#include <span>
#include <string_view>

#include "protocols/btr/btr.h"
#include "protocols/chip/balluff_data.h"
#include "protocols/ftp_temp/ftp_temp.h"
#include "protocols/grinding/blohm.h"
#include "protocols/grinding/elb.h"
#include "protocols/heidenhain/heidenhain.h"
#include "protocols/heidenhain/hh_lsv2.h"
#include "protocols/heidenhain/linje.h"
#include "protocols/hybrid/hybrid.h"
#include "protocols/lsv2/lsv2.h"
#include "protocols/lsv2/lsv2_okuma.h"
#include "protocols/lsv2/lsv2_tool.h"
#include "protocols/lsv2/lsv2_tpal.h"
#include "protocols/presetter/for_inst.h"
#include "protocols/presetter/for_inst_fd.h"
#include "protocols/presetter/for_inst_kartotek.h"
#include "protocols/presetter/for_inst_term.h"
#include "protocols/protocol_registry.h"
#include "protocols/raskin/raskin.h"
#include "protocols/standard/standard.h"
#include "protocols/tape/dc2.h"
#include "protocols/tape/echo.h"
#include "protocols/tape/okuma.h"

namespace tavo::test {

// The class name a row selects; overload resolution picks the most derived
// class a test's channel is.
#define TAVO_PROTOCOL_CLASS(Class)                \
  inline const char* RowClassName(const Class*) { \
    return #Class;                                \
  }
TAVO_PROTOCOL_CLASS(TapeChannel)
TAVO_PROTOCOL_CLASS(TapeReaderChannel)
TAVO_PROTOCOL_CLASS(Lsv2Channel)
TAVO_PROTOCOL_CLASS(OkumaTapeChannel)
TAVO_PROTOCOL_CLASS(EchoCheckChannel)
TAVO_PROTOCOL_CLASS(PresetterChannel)
TAVO_PROTOCOL_CLASS(LineProtocolChannel)
TAVO_PROTOCOL_CLASS(Lsv2MagazineChannel)
TAVO_PROTOCOL_CLASS(MillPresetterChannel)
TAVO_PROTOCOL_CLASS(LathePresetterChannel)
TAVO_PROTOCOL_CLASS(HeidenhainChannel)
TAVO_PROTOCOL_CLASS(Dc2TapeChannel)
TAVO_PROTOCOL_CLASS(Lsv2PalletChannel)
TAVO_PROTOCOL_CLASS(PartNumberDialogChannel)
TAVO_PROTOCOL_CLASS(BlohmChannel)
TAVO_PROTOCOL_CLASS(TerminalPresetterChannel)
TAVO_PROTOCOL_CLASS(ElbChannel)
TAVO_PROTOCOL_CLASS(HeidenhainLsv2Channel)
TAVO_PROTOCOL_CLASS(OkumaLsv2Channel)
TAVO_PROTOCOL_CLASS(ExchangeDirectoryChannel)
TAVO_PROTOCOL_CLASS(BalluffChipChannel)
TAVO_PROTOCOL_CLASS(DatabasePresetterChannel)
TAVO_PROTOCOL_CLASS(RaskinChannel)
#undef TAVO_PROTOCOL_CLASS
// A channel below every protocol class (a bare Channel of a test) has no row.
inline const char* RowClassName(const void*) {
  return "";
}

// The settings tables of the row whose class Channel is (or is built on).
template <class Channel>
std::span<const SettingsTable* const> RowSettingsTables() {
  const std::string_view name = RowClassName(static_cast<const Channel*>(nullptr));
  for (int n = 0; n < ProtocolCount(); ++n) {
    const ProtocolEntry* e = Protocol(n);
    if (e->keys && name == e->className) return e->keys->tables;
  }
  return {};
}

}  // namespace tavo::test
