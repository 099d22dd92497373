// Cost of a synchronised call: a worker thread hands a procedure to the UI
// thread and waits until it has run, as a machine channel does for every
// update of the operator models.

#include <benchmark/benchmark.h>

#include <thread>

#include "ui/headless/headless_ui_thread.h"

namespace tavo {
namespace {

// One UI thread for the whole run, looping on its own thread.
class RunningUiThread {
 public:
  RunningUiThread() : loop_([this] { ui_.Run(); }) {
    ui_.Sync([] {});
  }
  ~RunningUiThread() {
    ui_.Stop();
    loop_.join();
  }
  HeadlessUiThread& ui() { return ui_; }

 private:
  HeadlessUiThread ui_;
  std::thread loop_;
};

HeadlessUiThread& SharedUiThread() {
  static RunningUiThread running;
  return running.ui();
}

// Round trip of an (almost) empty procedure; with several threads they
// contend for the one UI thread, as several channels do.
void BM_SyncRoundTrip(benchmark::State& state) {
  HeadlessUiThread& ui = SharedUiThread();
  long counter = 0;  // written on the UI thread only, read after the waits
  for (auto _ : state) {
    if (!ui.Sync([&counter] { ++counter; })) state.SkipWithError("UI thread stopped");
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SyncRoundTrip)->UseRealTime();
BENCHMARK(BM_SyncRoundTrip)->Threads(2)->UseRealTime();
BENCHMARK(BM_SyncRoundTrip)->Threads(8)->UseRealTime();

// For comparison: queueing without waiting, then one Sync to drain.
void BM_PostThenDrain(benchmark::State& state) {
  HeadlessUiThread& ui = SharedUiThread();
  constexpr int kBatch = 1000;
  long counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      ui.Post([&counter] { ++counter; });
    ui.Sync([] {});
  }
  benchmark::DoNotOptimize(counter);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostThenDrain)->UseRealTime();

}  // namespace
}  // namespace tavo
