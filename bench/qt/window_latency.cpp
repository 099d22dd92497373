// How the operator window keeps up while many channels stream console text.
// Twenty channels (ChannelMessages objects on threads of their own, as in the server)
// hand their console text to the window through the synchronised calls a
// transfer makes: claim the console, queue text, flush, release. Meanwhile a
// timer on the GUI thread asks to run every 10 ms and records how late it
// runs, which is how long an operator's click or a repaint would wait.
//
//   tavo_window_latency_bench [--seconds N] [--channels N] [--grab FILE] [--bare 1]
//                             [--prioritet P]
//
// The window is the main window (machine table, label and console) with the
// streaming channels in place of the real channel classes; with --bare 1 it
// is the console alone. --prioritet gives every machine that thread
// priority (the machine key Prioritet, 0..6; 2 is "lower").
//
// Prints the latency distribution of the GUI thread, the bytes of console text
// handed over per second and the frames the console painted. Runs offscreen
// unless QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "channels/base/channel.h"
#include "channels/base/channel_links.h"
#include "channels/base/channel_slot.h"
#include "core/config.h"
#include "core/host_fs.h"
#include "engine/channel_manager.h"
#include "engine/server.h"
#include "ui/qt/console_view.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_ui_thread.h"

namespace tavo {
namespace {

using Clock = std::chrono::steady_clock;

// A channel that does nothing but transfers: 200 program lines each, sent
// on the primary port and echoed back, as fast as the window takes them.
class StreamingChannel : public Channel {
 public:
  StreamingChannel(int machine, ChannelLinks links, const std::atomic<bool>& go)
      : Channel(machine, std::move(links)), go_(go) {}
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<std::uint64_t> transfers{0};

 protected:
  void Execute() override {
    std::int64_t count = 0;
    char line[64];
    while (!go_ && !Terminated())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!Terminated()) {
      ctx_.TransferStart();
      for (int n = 1; n <= 200 && !Terminated(); ++n) {
        int size = std::snprintf(line, sizeof line, "N%04d G01 X%d.5 Y-%d.25 F200\r\n", n * 10,
                                 n % 97, n % 13);
        std::string_view text(line, static_cast<size_t>(size));
        count += size;
        ctx_.ConsoleText(true, n % 8 != 0, count, text);
        bytes += static_cast<std::uint64_t>(size);
      }
      ctx_.ConsoleFlush();
      ctx_.TransferEnd();
      ++transfers;
    }
  }

 private:
  const std::atomic<bool>& go_;
};

// A temporary directory with an ini file of defaults and a log directory,
// removed again at the end.
class Installation {
 public:
  Installation(int machines, int prioritet) {
    const char* env = std::getenv("TMPDIR");
    std::string dir = std::string(env && *env == '/' ? env : "/tmp") + "/tavo-latency-XXXXXX";
    if (!mkdtemp(dir.data())) return;
    root_ = dir;
    Configuration c;
    c.iniFileName = root_ + "/Tavo.ini";
    c.logDir = root_ + "/log/";
    c.dataDir = root_ + "/";
    std::FILE* f = HostFs::OpenFile(c.iniFileName, "wb");
    if (!f || !HostFs::ForceDirectories(c.logDir)) return;
    const std::string ini = "[Program]\r\nVis=True\r\nMaskiner=" + std::to_string(machines) +
                            "\r\nVisMaskiner=" + std::to_string(machines) + "\r\n";
    std::string text = ini;
    for (int m = 1; m <= machines; ++m)
      text +=
          "[Maskin" + std::to_string(m) + "]\r\nPrioritet=" + std::to_string(prioritet) + "\r\n";
    ok_ = std::fputs(text.c_str(), f) >= 0;
    ok_ = std::fclose(f) == 0 && ok_;
    SetConf(c);
  }
  ~Installation() {
    if (root_.empty()) return;
    std::vector<std::string> names;
    if (HostFs::FindFiles(root_ + "/log/*.*", names, true))
      for (const auto& name : names)
        HostFs::DeleteFile(root_ + "/log/" + name);
    HostFs::DeleteFile(root_ + "/Tavo.ini");
    ::rmdir(HostFs::ToHost(root_ + "/log").c_str());
    ::rmdir(HostFs::ToHost(root_).c_str());
  }
  bool Ok() const { return ok_; }

 private:
  std::string root_;
  bool ok_ = false;
};

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Times every event the GUI thread handles and keeps the longest ones, so a
// late tick can be put down to a slow event or to a thread without a core.
class TimedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_++ > 0) {
      bool handled = QApplication::notify(receiver, event);
      --depth_;
      return handled;
    }
    const auto type = event->type();
    const char* cls = receiver->metaObject()->className();
    const auto start = Clock::now();
    const double cpuStart = recording ? ThreadCpuMs() : 0;
    bool handled = QApplication::notify(receiver, event);
    --depth_;
    if (!recording) return handled;
    const double cpu = ThreadCpuMs() - cpuStart;
    if (cpu > longest[kKept - 1].cpu) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      longest[kKept - 1] = {cpu, ms, static_cast<int>(type), cls};
      std::sort(longest.begin(), longest.end(),
                [](const Slow& a, const Slow& b) { return a.cpu > b.cpu; });
    }
    return handled;
  }

  struct Slow {
    double cpu = 0;  // GUI-thread CPU time
    double ms = 0;   // wall time
    int type = 0;
    const char* receiver = "";
  };
  static constexpr size_t kKept = 5;
  std::array<Slow, kKept> longest{};
  bool recording = false;

 private:
  int depth_ = 0;
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

int Run(int argc, char** argv) {
  int seconds = 10, channels = 20;
  const char* grab = nullptr;
  bool bare = false;
  int prioritet = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds"))
      seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (!std::strcmp(argv[i], "--channels"))
      channels = std::clamp(std::atoi(argv[i + 1]), 1, 100);
    else if (!std::strcmp(argv[i], "--prioritet"))
      prioritet = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--bare"))
      bare = std::atoi(argv[i + 1]) != 0;
    else if (!std::strcmp(argv[i], "--grab"))
      grab = argv[i + 1];
  }
  Installation installation(channels, prioritet);
  if (!installation.Ok()) {
    std::fprintf(stderr, "no temporary installation\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  TimedApplication app(qtArgc, argv);

  QtUiThread ui;
  std::atomic<bool> go{false};
  std::vector<StreamingChannel*> streams;
  // The server's table makes the streaming channels; the bare console's
  // channels are made here with the server's links.
  ServerOptions options;
  options.factory = [&](int, int machine, const ChannelLinks& links) {
    auto channel = std::make_unique<StreamingChannel>(machine, links, go);
    streams.push_back(channel.get());
    return std::unique_ptr<Channel>(std::move(channel));
  };
  Server server(ui, std::move(options));
  std::unique_ptr<QWidget> window;
  ConsoleView* view = nullptr;
  std::vector<ChannelSlot<StreamingChannel>> owned;
  if (bare) {
    window = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window.get());
    view = new ConsoleView(server.Console(), window.get());
    layout->addWidget(view);
    for (int m = 1; m <= channels; ++m) {
      owned.emplace_back(std::make_unique<StreamingChannel>(m, server.Links(), go));
      streams.push_back(owned.back().get());
      owned.back()->SetStartHook([prioritet] { ApplyChannelPriority(prioritet); });
      owned.back().Start();
    }
  } else {
    auto main = std::make_unique<MainWindow>(server, ui);
    view = main->findChild<ConsoleView*>();
    window = std::move(main);
  }
  window->show();
  if (!view || streams.size() != static_cast<size_t>(channels)) {
    std::fprintf(stderr, "the window has %zu channels and %s console\n", streams.size(),
                 view ? "a" : "no");
    return 2;
  }

  // The probe: every tick asks for the next one 10 ms on and records how
  // late it came.
  std::vector<double> lateMs;
  Clock::time_point expected;
  // The GUI thread's own CPU time over the tick that came latest: a late
  // tick with little CPU time means the thread was waiting for a core.
  double worstLate = -1, worstCpu = 0, tickCpu = ThreadCpuMs();
  QTimer probe;
  probe.setSingleShot(true);
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    auto now = Clock::now();
    const double late = std::chrono::duration<double, std::milli>(now - expected).count();
    const double cpu = ThreadCpuMs();
    if (late > worstLate) {
      worstLate = late;
      worstCpu = cpu - tickCpu;
    }
    tickCpu = cpu;
    lateMs.push_back(late);
    expected = Clock::now() + std::chrono::milliseconds(10);
    probe.start(10);
  });

  // An idle second first, for the quiet figure.
  std::vector<double> idleMs;
  auto measure = [&](int ms) {
    lateMs.clear();
    worstLate = -1;
    tickCpu = ThreadCpuMs();
    expected = Clock::now() + std::chrono::milliseconds(10);
    probe.start(10);
    // The application's own event loop, as the program runs it.
    QTimer::singleShot(ms, Qt::PreciseTimer, &app, [] { QApplication::exit(0); });
    app.exec();
    probe.stop();
  };
  measure(1000);
  idleMs = lateMs;

  const auto paintsBefore = view->PaintCount();
  auto start = Clock::now();
  const double cpuStart = ThreadCpuMs();
  go = true;
  app.recording = true;
  measure(seconds * 1000);
  app.recording = false;
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double guiBusy = (ThreadCpuMs() - cpuStart) / (elapsed * 1e3);
  std::uint64_t bytes = 0, transfers = 0;
  for (auto* c : streams) {
    bytes += c->bytes;
    transfers += c->transfers;
  }
  const auto paints = view->PaintCount() - paintsBefore;
  if (grab) window->grab().save(grab);
  // What one full repaint of the console costs (every line changed, as after
  // a scroll).
  QElapsedTimer paintTimer;
  paintTimer.start();
  constexpr int kRepaints = 50;
  for (int i = 0; i < kRepaints; ++i)
    view->repaint();
  const double repaintMs = static_cast<double>(paintTimer.nsecsElapsed()) / 1e6 / kRepaints;

  // Release the channels waiting in a synchronised call, then end them.
  ui.Stop();
  streams.clear();
  owned.clear();
  window.reset();

  std::printf("window              %s\n", bare ? "console alone" : "main window");
  std::printf("channels            %d (Prioritet %d)\n", channels, prioritet);
  std::printf("duration            %.2f s\n", elapsed);
  std::printf("idle latency        p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%zu ticks)\n",
              Percentile(idleMs, 50), Percentile(idleMs, 99),
              idleMs.empty() ? 0 : *std::max_element(idleMs.begin(), idleMs.end()), idleMs.size());
  const double maxMs = lateMs.empty() ? 0 : *std::max_element(lateMs.begin(), lateMs.end());
  const double p99 = Percentile(lateMs, 99);
  std::printf("loaded latency      p50 %.2f ms  p99 %.2f ms  max %.2f ms  (%zu ticks)\n",
              Percentile(lateMs, 50), p99, maxMs, lateMs.size());
  std::printf("console text        %.0f bytes/s  (%.2f MB in %llu transfers)\n",
              static_cast<double>(bytes) / elapsed, static_cast<double>(bytes) / 1e6,
              static_cast<unsigned long long>(transfers));
  std::printf("worst tick          %.2f ms late, %.2f ms GUI-thread CPU in it\n", worstLate,
              worstCpu);
  std::printf("GUI thread busy     %.0f %%\n", guiBusy * 100);
  std::printf("console frames      %llu (%.1f per second), full repaint %.2f ms\n",
              static_cast<unsigned long long>(paints), static_cast<double>(paints) / elapsed,
              repaintMs);
  for (const auto& slow : app.longest)
    if (slow.cpu > 0)
      std::printf("long event          %.2f ms CPU (%.2f ms wall)  type %d  to %s\n", slow.cpu,
                  slow.ms, slow.type, slow.receiver);
  const bool ok = maxMs < 50 && bytes > 0;
  std::printf("goal (max < 50 ms)  %s\n", ok ? "met" : "NOT met");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace tavo

int main(int argc, char** argv) {
  return tavo::Run(argc, argv);
}
