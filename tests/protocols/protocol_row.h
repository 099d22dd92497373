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
TAVO_PROTOCOL_CLASS(TTavo)
TAVO_PROTOCOL_CLASS(TBtr)
TAVO_PROTOCOL_CLASS(TLSV2)
TAVO_PROTOCOL_CLASS(TOkuma)
TAVO_PROTOCOL_CLASS(TEcho)
TAVO_PROTOCOL_CLASS(TForInst)
TAVO_PROTOCOL_CLASS(TLinje)
TAVO_PROTOCOL_CLASS(TLSV2Tool)
TAVO_PROTOCOL_CLASS(TForInstF)
TAVO_PROTOCOL_CLASS(TForInstD)
TAVO_PROTOCOL_CLASS(THeidenHain)
TAVO_PROTOCOL_CLASS(TDC2)
TAVO_PROTOCOL_CLASS(TLSV2TPal)
TAVO_PROTOCOL_CLASS(THybrid)
TAVO_PROTOCOL_CLASS(TBlohm)
TAVO_PROTOCOL_CLASS(TForInstTerm)
TAVO_PROTOCOL_CLASS(TELB)
TAVO_PROTOCOL_CLASS(THHLsv2)
TAVO_PROTOCOL_CLASS(TLSV2Okuma)
TAVO_PROTOCOL_CLASS(TFtpTemp)
TAVO_PROTOCOL_CLASS(TBalluffData)
TAVO_PROTOCOL_CLASS(TForInstKartotek)
#undef TAVO_PROTOCOL_CLASS
// A channel below every protocol class (a bare ChannelContext of a test) has no row.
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
