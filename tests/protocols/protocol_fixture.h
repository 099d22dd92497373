#pragma once

// What the protocol suites share: a protocol channel as machine 1 with its
// row, drive D: in the test directory (with D:\NC\ and D:\TEMP\), and for
// channels on a serial line a simulated line whose other end the test plays.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "channels/channel_fixture.h"
#include "core/host_fs.h"
#include "platform/sim_line.h"
#include "protocols/protocol_row.h"

namespace tavo::test {

template <class Channel>
class ProtocolFixture : public ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    HostFs::SetDriveMap({{"D", dir / "d"}});
    dir.Write("d/NC/.keep", "");
    dir.Write("d/TEMP/.keep", "");
    // Channels made here get their row's settings tables, as from the registry.
    links.settingsTables = RowSettingsTables<Channel>();
  }
  void TearDown() override {
    Stop();
    HostFs::SetDriveMap({});
    ChannelFixture::TearDown();
  }

  // Makes the channel (of class T) on the UI thread, starts it and waits
  // until its status says it runs.
  template <class T = Channel>
  void StartAs(const std::string& running = "Kj\xF8rer kommunikasjon") {
    OnUi([&] {
      ChannelLinks own = links;
      own.settingsTables = RowSettingsTables<T>();
      channel = std::make_unique<T>(1, own);
    });
    channel.Start();
    ASSERT_TRUE(WaitFor([&] { return Cell(StatusGrid::kStatus) == running; }))
        << Cell(StatusGrid::kStatus);
  }
  void Stop() {
    if (!channel) return;
    channel.Stop();
    OnUi([&] { channel.Reset(); });
  }
  // Polls done every 10 ms until it holds or the limit has passed.
  static bool WaitFor(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  ChannelSlot<Channel> channel;
};

// A channel whose port COM3 is the simulated line lineName.
template <class Channel>
class LineChannelFixture : public ProtocolFixture<Channel> {
 protected:
  void SetUp() override {
    ProtocolFixture<Channel>::SetUp();
    static int serial = 0;
    lineName = "protocol-test-" + std::to_string(++serial);
    pair = SimLine::CreatePair(lineName, lineName + "-peer");
    ASSERT_NE(pair, nullptr);
    peer = pair->b();
  }
  void TearDown() override {
    this->Stop();
    SimLine::Unregister(lineName);
    SimLine::Unregister(lineName + "-peer");
    ProtocolFixture<Channel>::TearDown();
  }
  void PeerSend(std::string_view bytes) {
    ASSERT_EQ(peer->Write(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          std::chrono::seconds(1)),
              static_cast<long>(bytes.size()));
  }
  // What the machine reads until the line has been quiet for a while.
  std::string PeerRead(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
    std::string out;
    unsigned char b;
    while (peer->ReadByte(b, quiet) == SerialLine::Read::kByte)
      out.push_back(static_cast<char>(b));
    return out;
  }

  // Reads what the PC sends until text has come (or the limit passed);
  // everything read is kept in wire.
  bool Expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(3)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (wire.size() >= mark + text.size() &&
          wire.compare(wire.size() - text.size(), text.size(), text) == 0) {
        mark = wire.size();
        return true;
      }
      unsigned char b;
      if (peer->ReadByte(b, std::chrono::milliseconds(100)) == SerialLine::Read::kByte)
        wire.push_back(static_cast<char>(b));
    }
    return false;
  }

  std::string lineName;
  std::shared_ptr<SimLine> pair;
  std::shared_ptr<SimLineEnd> peer;
  std::string wire;  // what the PC sent, as Expect read it
  size_t mark = 0;   // where the next expected text may begin
};

}  // namespace tavo::test
