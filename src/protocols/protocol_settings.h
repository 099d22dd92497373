#pragma once
// The settings keys each protocol family reads from its machine's section,
// one table per family. A protocol's registry row lists the tables of its
// channel class and the classes it is built on.

#include <span>

#include "core/settings_table.h"

namespace tavo {

// What a protocol reads from its machine's section beyond the keys every
// machine has, and whether its channel opens the port of key Port.
struct ProtocolKeys {
  std::span<const SettingsTable* const> tables;
  bool usesPort = true;
};

// Every protocol family's table, each once, in the manual's order.
std::span<const SettingsTable* const> ProtocolSettingsTables();

// The tables of classes that give a key of a class below them a meaning of
// their own (they read it through SectionSettings::Within).
const SettingsTable& BtrSettings();
const SettingsTable& OkumaSettings();

extern const ProtocolKeys kStandardProtocolKeys, kBtrProtocolKeys, kLsv2ProtocolKeys,
    kOkumaProtocolKeys, kEchoProtocolKeys, kDc2ProtocolKeys, kHybridProtocolKeys,
    kForInstProtocolKeys, kForInstFdProtocolKeys, kForInstTermProtocolKeys,
    kForInstKartotekProtocolKeys, kLinjeProtocolKeys, kLsv2ToolProtocolKeys, kLsv2TPalProtocolKeys,
    kLsv2OkumaProtocolKeys, kHeidenhainProtocolKeys, kHhLsv2ProtocolKeys, kBlohmProtocolKeys,
    kElbProtocolKeys, kFtpTempProtocolKeys, kBalluffProtocolKeys;

}  // namespace tavo
