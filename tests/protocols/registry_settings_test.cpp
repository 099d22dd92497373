// Every protocol's channel, made as the registry makes it, reads its
// machine's section through its row's tables: a key its constructor asks
// for that the tables lack stops a debug build at once.

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "protocols/protocol_fixture.h"
#include "protocols/protocol_registry.h"

namespace tavo {
namespace {

class RegistrySettings : public test::ProtocolFixture<TapeChannel> {};

TEST_F(RegistrySettings, EveryChannelReadsItsSectionThroughItsRowsTables) {
  // Settings that send the constructors down their other branches too.
  WriteIni("[Maskin1]\r\nPort=COM9\r\nStartKode=%\r\nSluttKode=[ETX]\r\nLagreKoder=True\r\n");
  for (int n = 0; n < ProtocolCount(); ++n) {
    const ProtocolEntry* e = Protocol(n);
    if (!e->create) continue;
    SCOPED_TRACE(e->names[0]);
    std::unique_ptr<Channel> made;
    OnUi([&] { made = CreateChannel(n, 1, links); });
    ASSERT_NE(made, nullptr);
    const ChannelContext* logg = &made->Context();
    EXPECT_EQ(logg->Settings().Section(), "Maskin1");
    ASSERT_EQ(logg->Settings().Tables().size(), e->keys->tables.size());
    for (size_t i = 0; i < e->keys->tables.size(); ++i)
      EXPECT_EQ(logg->Settings().Tables()[i], e->keys->tables[i]);
    OnUi([&] { made.reset(); });
  }
}

}  // namespace
}  // namespace tavo
