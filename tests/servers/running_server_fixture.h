#pragma once
// A channel fixture whose engine runs: the Server made on the UI thread with
// its channels and network servers started from the ini file the test
// wrote, and stopped as the program stops them (once the UI loop has
// ended).

#include <memory>
#include <thread>

#include "channels/channel_fixture.h"
#include "engine/server.h"

namespace tavo::test {

class RunningServerFixture : public ChannelFixture {
 protected:
  // Makes and starts the server on the ini file written last.
  void StartServer() {
    OnUi([&] {
      server = std::make_unique<Server>(ui);
      server->StartAll();
      server->StartNetworkServers();
    });
  }
  void TearDown() override {
    ui.Stop();
    loop.join();
    if (server) server->StopNetworkServers();
    server.reset();
    loop = std::thread([] {});
    ChannelFixture::TearDown();
  }

  std::unique_ptr<Server> server;
};

}  // namespace tavo::test
