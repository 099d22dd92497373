/*
 * Shared harness for the Qt window tests. EnsureApplication makes one QApplication for the whole
 * process. TestWindow answers the window's own send/fetch and OK/Cancel questions from scripted
 * queues, records them, and records program launches instead of starting them. WindowFixture
 * prepares a temporary drive D, a ScriptedOperator, a Configuration and a QtUiThread before each
 * test. A test then calls WriteIni, optionally Line for simulated serial lines, and Open to build
 * a Server and its window; WaitFor, Pump and PeerRead keep the Qt event loop running while they
 * wait, so calls queued for the UI thread get served. TearDown stops the channels, destroys
 * window, server and UI thread in that order, and undoes the global registrations.
 */
#include "window_fixture.h"

#include <QThread>
#include <chrono>
#include <thread>

#include "core/host_fs.h"
#include "ui/qt/qt_operator.h"
#include "ui/qt/status_table_model.h"

// Under LeakSanitizer: fontconfig's process-long caches are not leaks of ours
// (the same list as lsan.supp, which the program under test gets).
extern "C" const char* __lsan_default_suppressions() {
  // The suppression list handed to LeakSanitizer, one rule per line.
  return "leak:libfontconfig\n";
}

namespace tavo::test {

using namespace std::chrono_literals;

void EnsureApplication() {
  // Only the first call creates the application; later calls reuse it.
  if (QApplication::instance()) return;
  // Static because QApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "tavo_qt_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: at exit Qt's own globals may already be gone.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

TestWindow::SendChoice TestWindow::AskSendOrFetch(const std::string& caption,
                                                  const std::string& text) {
  // Every question is recorded, including unscripted ones.
  asked.push_back({caption, text});
  if (sendAnswers.empty()) {
    ADD_FAILURE() << "unscripted question: " << caption;
    // An unscripted question fails the test and is answered Cancel.
    return SendChoice::kCancel;
  }
  SendChoice c = sendAnswers.front();
  sendAnswers.pop_front();
  return c;
}

bool TestWindow::AskOkCancel(const std::string& caption, const std::string& text) {
  asked.push_back({caption, text});
  if (okAnswers.empty()) {
    ADD_FAILURE() << "unscripted question: " << caption;
    return false;
  }
  bool ok = okAnswers.front();
  okAnswers.pop_front();
  return ok;
}

bool TestWindow::StartProgram(const QString& program, const QStringList& arguments) {
  // Records the launch instead of starting a process, and reports success.
  started.emplace_back(program, arguments);
  return true;
}

void WindowFixture::SetUp() {
  EnsureApplication();
  setenv("TAVO_REGISTRY_DIR", (dir / "registry").c_str(), 1);
  op = std::make_shared<ScriptedOperator>();
  SetOperator(op);
  HostFs::SetDriveMap({{"D", dir / "d"}});
  dir.Write("d/NC/.keep", "");
  dir.Write("d/TEMP/.keep", "");
  dir.Write("log/.keep", "");
  // Twenty checks a second apart would outlast any test; these give a
  // channel a second to end.
  options.timing.restartStep = 50ms;
  ui = std::make_unique<QtUiThread>();
  WriteIni("");
}

void WindowFixture::TearDown() {
  // The channels are stopped before anything is destroyed. The window goes before the server it
  // presents, and the server before the UI thread it was made with.
  if (window && !window->Finished()) CloseAndWait();
  window.reset();
  server.reset();
  ui.reset();
  // Both ends of each simulated pair are unregistered, under name and name-peer.
  for (auto& [name, pair] : lines) {
    SimLine::Unregister(name);
    SimLine::Unregister(name + "-peer");
  }
  HostFs::SetDriveMap({});
  SetOperator(nullptr);
  unsetenv("TAVO_REGISTRY_DIR");
}

void WindowFixture::WriteIni(const std::string& text) {
  Configuration c;
  // A fresh Configuration; only these fields are set, and the ini path is the one dir.Write
  // returns.
  c.iniFileName = dir.Write("Tavo.ini", text);
  c.logDir = dir.path() + "/log/";
  c.dataDir = dir.path() + "/";
  c.exeDir = dir.path() + "/bin/";
  c.companyName = "TESTFIRMA";
  SetConf(c);
}

std::shared_ptr<SimLineEnd> WindowFixture::Line(const std::string& name, int pacingBaud) {
  // The pair is registered under name and name-peer; the test keeps the b end. A pacingBaud of 0
  // or less leaves the line unpaced.
  auto pair = SimLine::CreatePair(name, name + "-peer");
  EXPECT_NE(pair, nullptr) << name;
  if (!pair) return nullptr;
  if (pacingBaud > 0) pair->SetPacing(pacingBaud);
  lines.emplace_back(name, pair);
  return pair->b();
}

void WindowFixture::Open() {
  // A window presents the server made with it; an earlier pair goes first.
  window.reset();
  server = std::make_unique<Server>(*ui, options);
  window = std::make_unique<TestWindow>(*server, *ui);
  window->show();
}

void WindowFixture::CloseAndWait() {
  // RequestStop only asks the channels to stop; Finished becomes true after they have ended, so
  // events are pumped until then.
  window->RequestStop();
  EXPECT_TRUE(WaitFor([&] { return window->Finished(); })) << "the channels did not stop";
}

bool WindowFixture::WaitFor(const std::function<bool()>& fn, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fn()) return true;
    // Each pass processes events for up to 10 ms, then sleeps 2 ms.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return fn();
}

void WindowFixture::Pump(std::chrono::milliseconds duration) {
  // Since fn is always false, this processes events for the whole duration.
  WaitFor([] { return false; }, duration);
}

std::string WindowFixture::Shown(int machine, int column) const {
  // Machines are numbered from 1 and model rows from 0, so machine 1 is row 0.
  return FromQt(window->Model()
                    ->data(window->Model()->index(machine - 1, column), Qt::DisplayRole)
                    .toString());
}

std::string WindowFixture::PeerRead(SimLineEnd& peer, std::chrono::milliseconds quiet,
                                    size_t atMost) {
  std::string out;
  auto last = std::chrono::steady_clock::now();
  // Stops after atMost bytes, or once no byte has arrived for quiet; each byte restarts the quiet
  // clock. With quiet 3s and atMost 600, it returns after 600 bytes or after a three-second
  // silence.
  while (out.size() < atMost && std::chrono::steady_clock::now() - last < quiet) {
    unsigned char b;
    if (peer.ReadByte(b, 2ms) == SerialLine::Read::kByte) {
      out.push_back(static_cast<char>(b));
      last = std::chrono::steady_clock::now();
      continue;
    }
    // Events are processed only when no byte came within 2 ms, so the UI thread keeps serving the
    // channel while the line is idle.
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return out;
}

}  // namespace tavo::test
