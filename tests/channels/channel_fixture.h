#pragma once
// A UI thread running in the background, the operator window's models, a
// manual clock, a scripted operator, an ini file in a temporary directory,
// and a channel whose loop is a test's lambda.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>

#include <gtest/gtest.h>

#include "channels/base/channel.h"
#include "channels/base/channel_slot.h"
#include "channels/line/line_channel.h"
#include "core/clock.h"
#include "core/config.h"
#include "platform/sim_line.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"
#include "ui/headless/headless_ui_thread.h"

namespace tavo::test {

// Counts the calls handed to the UI thread, waited for or posted.
class CountingUi : public UiThread {
 public:
  explicit CountingUi(UiThread& inner) : inner_(inner) {}
  bool Sync(std::function<void()> fn) override {
    ++trips;
    return inner_.Sync(std::move(fn));
  }
  bool Post(std::function<void()> fn) override {
    ++trips;
    return inner_.Post(std::move(fn));
  }
  TimerId StartTimer(std::chrono::milliseconds interval, bool repeat,
                     std::function<void()> fn) override {
    return inner_.StartTimer(interval, repeat, std::move(fn));
  }
  void StopTimer(TimerId id) override { inner_.StopTimer(id); }
  bool IsUiThread() const override { return inner_.IsUiThread(); }
  std::atomic<long> trips{0};

 private:
  UiThread& inner_;
};

// A channel of the given level whose loop is given by the test.
template <class Base>
class ScriptChannelOf : public Base {
 public:
  ScriptChannelOf(int machine, ChannelLinks links, std::function<void(ScriptChannelOf&)> script)
      : Base(machine, std::move(links)), script_(std::move(script)) {}

 protected:
  void Execute() override {
    if (script_) script_(*this);
  }

 private:
  std::function<void(ScriptChannelOf&)> script_;
};
using ScriptChannel = ScriptChannelOf<Channel>;

class ChannelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("TAVO_REGISTRY_DIR", (dir / "registry").c_str(), 1);
    clock = std::make_shared<ManualClock>();
    SetClock(clock);
    op = std::make_shared<ScriptedOperator>();
    SetOperator(op);
    dir.Write("log/.keep", "");
    WriteIni("");
    loop = std::thread([this] { ui.Run(); });
    links.ui = &counting;
    links.grid = &grid;
    links.console = &console;
    links.counts = &counts;
    links.label = &label;
    links.records = &records;
    // The channels get the fixture's operator and clock through their links;
    // the process defaults are set too for the plain functions that read them.
    links.services.op = op.get();
    links.services.clock = clock.get();
  }
  void TearDown() override {
    ui.Stop();
    loop.join();
    SetClock(nullptr);
    SetOperator(nullptr);
    unsetenv("TAVO_REGISTRY_DIR");
  }

  // The ini file: [Program] settings first, then whatever the test adds.
  void WriteIni(const std::string& text) {
    Configuration c;
    c.iniFileName = dir.Write("Tavo.ini", text);
    c.logDir = dir.path() + "/log/";
    c.dataDir = dir.path() + "/";
    c.testMode = text.find("TestModus=True") != std::string::npos;
    SetConf(c);
  }

  // Runs fn on the UI thread.
  void OnUi(const std::function<void()>& fn) { ASSERT_TRUE(ui.Sync(fn)); }

  // Machine 1's cell in the given column, read on the UI thread.
  std::string Cell(int column) {
    std::string text;
    OnUi([&] { text = grid.Cell(1, column); });
    return text;
  }

  // Creates a channel on the UI thread, as the factory does, runs its script
  // on its own thread and waits for the end.
  template <class Base = Channel>
  ChannelSlot<ScriptChannelOf<Base>> Run(
      int machine, std::type_identity_t<std::function<void(ScriptChannelOf<Base>&)>> script) {
    ChannelSlot<ScriptChannelOf<Base>> channel;
    OnUi([&] {
      channel = std::make_unique<ScriptChannelOf<Base>>(machine, links, std::move(script));
    });
    channel.Start();
    channel.Join();
    return channel;
  }

  TempDir dir;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<ScriptedOperator> op;
  HeadlessUiThread ui;
  CountingUi counting{ui};
  std::thread loop;
  StatusGrid grid;
  ConsoleModel console;
  CountBoard counts{counting, grid};
  ActiveLabel label;
  MachineTable records;
  ChannelLinks links;
};

// A channel fixture with a simulated line pair: lineName is the end a port
// section names ("Enhet=sim:" + lineName), pair->b() the end the test plays.
class SimLineFixture : public ChannelFixture {
 protected:
  void SetUp() override {
    ChannelFixture::SetUp();
    static std::atomic<int> serial = 0;
    lineName = "sim-line-" + std::to_string(++serial);
    pair = SimLine::CreatePair(lineName, lineName + "-peer");
    ASSERT_NE(pair, nullptr);
  }
  void TearDown() override {
    SimLine::Unregister(lineName);
    SimLine::Unregister(lineName + "-peer");
    ChannelFixture::TearDown();
  }

  std::string lineName;
  std::shared_ptr<SimLine> pair;
};

}  // namespace tavo::test
