#pragma once
// The main window for tests: a QApplication on the test's thread (the GUI
// thread), a QtUiThread, an ini file in a temporary directory with drive D
// mapped into it, a scripted operator, a server, and a window over it whose
// own questions (OK and Cancel, Send/Hent/Avbryt) and editor starts are
// answered and recorded by the test. Waits keep Qt's event loop running, so
// channel threads are served meanwhile.

#include <QApplication>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channels/base/machine_records.h"
#include "core/config.h"
#include "engine/server.h"
#include "platform/sim_line.h"
#include "support/scripted_operator.h"
#include "support/temp_dir.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_ui_thread.h"

namespace tavo::test {

// The suite's QApplication, made once on the first call.
void EnsureApplication();

class TestWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  using MainWindow::SendChoice;

  struct Question {
    std::string caption, text;
    bool operator==(const Question&) const = default;
  };
  std::vector<Question> asked;
  std::deque<bool> okAnswers;
  std::deque<SendChoice> sendAnswers;
  std::vector<std::pair<QString, QStringList>> started;

  SendChoice AskSendOrFetch(const std::string& caption, const std::string& text) override;
  bool AskOkCancel(const std::string& caption, const std::string& text) override;
  bool StartProgram(const QString& program, const QStringList& arguments) override;
  std::vector<std::string> opened;
  bool OpenAddress(const std::string& target) override {
    opened.push_back(target);
    return true;
  }
  // The window's own send question, as the operator answers it.
  SendChoice BaseAskSendOrFetch(const std::string& caption, const std::string& text) {
    return MainWindow::AskSendOrFetch(caption, text);
  }
};

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The ini file, with the data directory, log directory and program
  // directory inside the temporary directory.
  void WriteIni(const std::string& text);
  // A simulated line; the far end is returned, the near end is "sim:" + name.
  std::shared_ptr<SimLineEnd> Line(const std::string& name, int pacingBaud = 0);
  void Open();
  // Closes the window without a question and waits for the channels.
  void CloseAndWait();

  // Runs the event loop until fn holds; false after the limit.
  static bool WaitFor(const std::function<bool()>& fn,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  static void Pump(std::chrono::milliseconds duration);
  // What the table shows in a cell (Windows-1252).
  std::string Shown(int machine, int column) const;
  // What the machine reads until the line has been quiet for a while,
  // serving the UI thread meanwhile.
  static std::string PeerRead(SimLineEnd& peer, std::chrono::milliseconds quiet,
                              size_t atMost = SIZE_MAX);

  TempDir dir;
  std::shared_ptr<ScriptedOperator> op;
  std::unique_ptr<QtUiThread> ui;
  ServerOptions options;
  std::unique_ptr<Server> server;
  std::unique_ptr<TestWindow> window;
  std::vector<std::pair<std::string, std::shared_ptr<SimLine>>> lines;
};

}  // namespace tavo::test
